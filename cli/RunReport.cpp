#include "cli/RunReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>

QString Exchange::verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Answered: return QStringLiteral("answered");
    case Verdict::Mismatch: return QStringLiteral("mismatch");
    case Verdict::NotAnswered: return QStringLiteral("not-answered");
    case Verdict::NotSent: return QStringLiteral("not-sent");
    }
    return {};
}

namespace {

QString failureMessage(const Exchange &exchange)
{
    switch (exchange.verdict) {
    case Exchange::Verdict::Mismatch: return QStringLiteral("reply does not match");
    case Exchange::Verdict::NotAnswered: return QStringLiteral("frame not answered");
    case Exchange::Verdict::NotSent: return QStringLiteral("frame not sent");
    case Exchange::Verdict::Answered: break;
    }
    return {};
}

QString seconds(double value)
{
    return QString::number(value, 'f', 6);
}

// XML 1.0 cannot hold most control characters even as references; a reply may bring any.
QString xmlSafe(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            result += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == 0xFFFE || u == 0xFFFF)
            result += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace

RunReport::RunReport(const QString &suiteName)
    : m_suiteName(suiteName)
    , m_timestamp(QDateTime::currentDateTime())
    , m_startMs(QDateTime::currentMSecsSinceEpoch())
{
}

RunReport::~RunReport() = default;

QString RunReport::open(const std::optional<QString> &junitPath, const std::optional<QString> &resultsPath)
{
    const auto openOne = [](const QString &path, const QString &option, std::unique_ptr<QFile> &file) -> QString {
        file = std::make_unique<QFile>(path);
        if (file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        const QString reason = QStringLiteral("%1: cannot write '%2': %3").arg(option, path, file->errorString());
        file.reset();
        return reason;
    };
    if (junitPath) {
        if (QString problem = openOne(*junitPath, QStringLiteral("--junit"), m_junit); !problem.isEmpty())
            return problem;
    }
    if (resultsPath)
        return openOne(*resultsPath, QStringLiteral("--results"), m_results);
    return {};
}

void RunReport::add(const Exchange &exchange)
{
    if (exchange.verdict == Exchange::Verdict::Mismatch)
        ++m_mismatches;
    if (m_results) {
        m_results->write(jsonLine(exchange));
        // Handed to the system at most once a second: a write of its own for every exchange
        // would cost a fair part of the exchange rate, and a reader following the file sees
        // it grow all the same.
        if (!m_sinceFlush.isValid() || m_sinceFlush.hasExpired(1000)) {
            m_results->flush();
            m_sinceFlush.start();
        }
    }
    if (m_junit)
        m_exchanges.push_back(exchange);
}

QString RunReport::finish()
{
    if (m_results)
        m_results->flush();
    if (!m_junit)
        return {};
    writeJUnit(*m_junit, m_suiteName, m_timestamp, double(QDateTime::currentMSecsSinceEpoch() - m_startMs) / 1000, m_exchanges);
    const bool written = m_junit->flush() && m_junit->error() == QFileDevice::NoError;
    const QString reason =
        written ? QString() : QStringLiteral("--junit: cannot write '%1': %2").arg(m_junit->fileName(), m_junit->errorString());
    m_junit->close();
    return reason;
}

QByteArray RunReport::jsonLine(const Exchange &exchange)
{
    QJsonObject object;
    object.insert(QLatin1String("n"), exchange.n);
    if (exchange.line)
        object.insert(QLatin1String("line"), *exchange.line);
    object.insert(QLatin1String("code"), exchange.code);
    object.insert(QLatin1String("length"), exchange.length ? QJsonValue(*exchange.length) : QJsonValue());
    object.insert(QLatin1String("sent"), exchange.sent);
    object.insert(QLatin1String("reply"), exchange.reply ? QJsonValue(*exchange.reply) : QJsonValue());
    object.insert(QLatin1String("rtt_ms"),
                  exchange.roundTripNs >= 0 ? QJsonValue(double(exchange.roundTripNs) / 1e6) : QJsonValue());
    object.insert(QLatin1String("verdict"), Exchange::verdictText(exchange.verdict));
    object.insert(QLatin1String("started"), exchange.started.toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

void RunReport::writeJUnit(QIODevice &device, const QString &suiteName, const QDateTime &timestamp, double totalSeconds,
                           const std::vector<Exchange> &exchanges)
{
    qint64 failures = 0;
    for (const Exchange &exchange : exchanges)
        failures += exchange.failed() ? 1 : 0;

    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QLatin1String("testsuites"));
    xml.writeAttribute(QLatin1String("tests"), QString::number(exchanges.size()));
    xml.writeAttribute(QLatin1String("failures"), QString::number(failures));
    xml.writeAttribute(QLatin1String("errors"), QStringLiteral("0"));
    xml.writeAttribute(QLatin1String("time"), seconds(totalSeconds));
    xml.writeStartElement(QLatin1String("testsuite"));
    xml.writeAttribute(QLatin1String("name"), xmlSafe(suiteName));
    xml.writeAttribute(QLatin1String("tests"), QString::number(exchanges.size()));
    xml.writeAttribute(QLatin1String("failures"), QString::number(failures));
    xml.writeAttribute(QLatin1String("errors"), QStringLiteral("0"));
    xml.writeAttribute(QLatin1String("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QLatin1String("time"), seconds(totalSeconds));
    xml.writeAttribute(QLatin1String("timestamp"), timestamp.toString(Qt::ISODate));
    for (const Exchange &exchange : exchanges) {
        xml.writeStartElement(QLatin1String("testcase"));
        xml.writeAttribute(QLatin1String("name"), exchange.name);
        xml.writeAttribute(QLatin1String("classname"), xmlSafe(suiteName));
        xml.writeAttribute(QLatin1String("time"), seconds(exchange.roundTripNs >= 0 ? double(exchange.roundTripNs) / 1e9 : 0));
        if (exchange.failed()) {
            xml.writeStartElement(QLatin1String("failure"));
            xml.writeAttribute(QLatin1String("message"), failureMessage(exchange));
            xml.writeAttribute(QLatin1String("type"), Exchange::verdictText(exchange.verdict));
            xml.writeCharacters(xmlSafe(exchange.logLines.join(u'\n')));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
}
