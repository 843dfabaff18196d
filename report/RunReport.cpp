#include "report/RunReport.h"

#include "report/JsonTextWriter.h"
#include "report/RunPlot.h"
#include "report/RunSummary.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QXmlStreamWriter>

#include <cstring>
#include <unistd.h>

namespace {

const char *verdictName(Exchange::Verdict verdict)
{
    switch (verdict) {
    case Exchange::Verdict::Answered: return "answered";
    case Exchange::Verdict::Mismatch: return "mismatch";
    case Exchange::Verdict::NotJudged: return "not-judged";
    case Exchange::Verdict::NotAnswered: return "not-answered";
    case Exchange::Verdict::NotSent: return "not-sent";
    }
    return "";
}

// Standard output's reader is the next program of a pipeline, which may take a long report slowly:
// the report's last write waits for it as long as the run allows, with no bound on what it holds
// meanwhile. The JSON lines do not pile up: the run holds back its frames while they wait.
OutputChannel::Rules standardOutputRules()
{
    OutputChannel::Rules rules;
    rules.hardBound = false;
    return rules;
}

QString failureMessage(const Exchange &exchange)
{
    switch (exchange.verdict) {
    case Exchange::Verdict::Mismatch: return QStringLiteral("reply does not match");
    case Exchange::Verdict::NotJudged: return QStringLiteral("reply could not be judged");
    case Exchange::Verdict::NotAnswered: return QStringLiteral("frame not answered");
    case Exchange::Verdict::NotSent: return QStringLiteral("frame not sent");
    case Exchange::Verdict::Answered: break;
    }
    return {};
}

// The failure's text, cut to what the report keeps, saying how much was left out.
QStringList boundedLines(const QStringList &lines)
{
    QString text = lines.join(u'\n');
    const qsizetype over = text.size() - RunReport::FailureTextBound;
    if (over <= 0)
        return lines;
    text.truncate(RunReport::FailureTextBound);
    text += over == 1 ? QStringLiteral("\n[1 more character not kept in this report]")
                      : QStringLiteral("\n[%1 more characters not kept in this report]").arg(over);
    return {text};
}

QString seconds(double value)
{
    return QString::number(value, 'f', 6);
}

// The round trip in seconds as seconds() shows double ns / 1e9, made here from the nanoseconds
// rounded to whole microseconds: below 10^6 s the double lies far closer to the exact value than
// the 1 ns that parts it from a tie, so it rounds the same way. A tie, 500 ns over, goes the way
// its double lies and is left to Qt, as are longer round trips.
QString roundTripSeconds(qint64 ns)
{
    if (ns < 0)
        ns = 0;
    if (ns >= 1000000000000000 || ns % 1000 == 500)
        return seconds(double(ns) / 1e9);
    const qint64 micro = ns / 1000 + (ns % 1000 > 500 ? 1 : 0);
    char text[32];
    JsonTextWriter out(text);
    out.putInteger(micro / 1000000);
    out.put('.');
    out.putDigits(micro % 1000000, 6);
    return QString::fromLatin1(text, out.at() - text);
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

QString Exchange::verdictText(Verdict verdict)
{
    return QString::fromLatin1(verdictName(verdict));
}

// The JSON lines gathered before they are handed to the file: a write of its own for every
// exchange would cost a fair part of the exchange rate.
constexpr qsizetype LinesToGather = 65536;
constexpr int HandOnMs = 1000;

RunReport::RunReport(const QString &suiteName)
    : m_suiteName(suiteName)
    , m_timestamp(QDateTime::currentDateTime())
    , m_startMs(QDateTime::currentMSecsSinceEpoch())
{
    m_handOn.setInterval(HandOnMs);
    QObject::connect(&m_handOn, &QTimer::timeout, [this] { handOnLines(); });
}

RunReport::~RunReport() = default;

QString RunReport::open(const std::optional<QString> &junitPath, const std::optional<QString> &resultsPath,
                        const std::optional<QString> &summaryPath, const std::optional<QString> &plotPath)
{
    const auto openOne = [this](const QString &path, const QString &option, std::unique_ptr<OutputChannel> &file) -> QString {
        if (isStandardOutput(path)) {
            file = std::make_unique<OutputChannel>(standardOutputRules());
            file->openDescriptor(STDOUT_FILENO, QStringLiteral("standard output"));
            m_standardOutput = file.get();
            return {};
        }
        file = std::make_unique<OutputChannel>();
        const QString problem = file->open(path, OutputChannel::Mode::Truncate);
        if (problem.isEmpty())
            return {};
        file.reset();
        return QStringLiteral("%1: cannot write '%2': %3").arg(option, path, problem);
    };
    if (junitPath) {
        if (QString problem = openOne(*junitPath, QStringLiteral("--junit"), m_junit); !problem.isEmpty())
            return problem;
    }
    if (resultsPath) {
        if (QString problem = openOne(*resultsPath, QStringLiteral("--results"), m_results); !problem.isEmpty())
            return problem;
        m_handOn.start();
    }
    if (summaryPath) {
        if (QString problem = openOne(*summaryPath, QStringLiteral("--summary"), m_summary); !problem.isEmpty())
            return problem;
    }
    if (plotPath) {
        if (QString problem = openOne(*plotPath, QStringLiteral("--plot"), m_plot); !problem.isEmpty())
            return problem;
    }
    return {};
}

void RunReport::begin()
{
    for (OutputChannel *file : {m_junit.get(), m_results.get(), m_summary.get(), m_plot.get()}) {
        if (file)
            file->begin();
    }
}

void RunReport::add(Exchange exchange)
{
    if (m_results && m_results->isOpen()) {
        appendJsonLine(m_lines, exchange);
        if (m_lines.size() >= LinesToGather)
            handOnLines();
    }
    if (!m_junit)
        return;
    // The JUnit report shows a failure's log lines, which hold its reply, and nothing else of a
    // reply.
    exchange.reply.reset();
    exchange.logLines = exchange.failed() ? boundedLines(exchange.logLines) : QStringList();
    m_exchanges.push_back(std::move(exchange));
}

void RunReport::handOnLines()
{
    if (!m_results || m_lines.isEmpty())
        return;
    m_results->write(m_lines);
    m_lines.resize(0); // keeps its room for the next lines
}

QString RunReport::finish(const OutputChannel::WaitLeft &waitLeft, const RunSummary *summary, const ExitStatusNow &exitStatusNow)
{
    m_handOn.stop();
    bool resultsWritten = true;
    if (m_results) {
        handOnLines();
        resultsWritten = m_results->finish(waitLeft);
    }
    const auto writeOne = [&waitLeft](OutputChannel &file, const QString &option, const QByteArray &bytes) {
        const bool written = file.write(bytes) && file.finish(waitLeft);
        return written ? QString() : option + file.error();
    };
    QString problem;
    if (summary && m_plot) {
        QByteArray svg;
        QBuffer staging(&svg);
        staging.open(QIODevice::WriteOnly);
        writeRunPlot(staging, m_suiteName, summary->counts.roundTrips, summary->seconds, summary->thresholds);
        problem = writeOne(*m_plot, QStringLiteral("--plot: "), svg);
    }
    if (m_junit && problem.isEmpty()) {
        // Gathered in memory and handed on some 64 KiB at a time.
        QByteArray xml;
        QBuffer staging(&xml);
        staging.open(QIODevice::WriteOnly);
        writeJUnit(staging, m_suiteName, m_timestamp, double(QDateTime::currentMSecsSinceEpoch() - m_startMs) / 1000, m_exchanges,
                   summary ? summary->verdicts() : std::vector<Threshold::Verdict>(),
                   summary ? summary->rateVerdict() : std::nullopt);
        problem = writeOne(*m_junit, QStringLiteral("--junit: "), xml);
    }
    // Last, so that the exit status it keeps is the one that the other reports left.
    if (summary && m_summary) {
        const bool othersWritten = problem.isEmpty() && resultsWritten;
        RunSummary written = *summary;
        if (exitStatusNow)
            written.exitStatus = exitStatusNow(othersWritten);
        const QByteArray json = QJsonDocument(written.toJson()).toJson(QJsonDocument::Compact) + '\n';
        if (QString failed = writeOne(*m_summary, QStringLiteral("--summary: "), json); problem.isEmpty())
            problem = failed;
    }
    return problem;
}

QByteArray RunReport::jsonLine(const Exchange &exchange)
{
    QByteArray line;
    appendJsonLine(line, exchange);
    return line;
}

void RunReport::appendJsonLine(QByteArray &out, const Exchange &exchange)
{
    const qint64 startedMs = JsonTextWriter::plainUtcMs(exchange.started);
    const QString startedText = startedMs < 0 ? exchange.started.toString(Qt::ISODateWithMs) : QString();
    const bool plainRoundTrip = exchange.roundTripNs < 0 || JsonTextWriter::plainMilliseconds(exchange.roundTripNs);
    const QByteArray roundTripText = plainRoundTrip ? QByteArray()
                                                    : JsonTextWriter::qtJsonNumber(double(exchange.roundTripNs) / 1e6);
    const qsizetype textUnits = exchange.code.size() + (exchange.reply ? exchange.reply->size() : 0) + startedText.size();
    const qsizetype start = out.size();
    out.resize(start + 256 + roundTripText.size() + 6 * textUnits);

    // The keys in the order of their names, as in a JSON object that Qt writes.
    JsonTextWriter line(out.data() + start);
    line.put(R"({"code":)");
    line.putJsonString(exchange.code);
    line.put(R"(,"length":)");
    if (exchange.length)
        line.putInteger(*exchange.length);
    else
        line.put("null");
    if (exchange.line) {
        line.put(R"(,"line":)");
        line.putInteger(*exchange.line);
    }
    line.put(R"(,"local_port":)");
    if (exchange.localPort)
        line.putInteger(*exchange.localPort);
    else
        line.put("null");
    line.put(R"(,"n":)");
    line.putInteger(exchange.n);
    line.put(R"(,"reply":)");
    if (exchange.reply)
        line.putJsonString(*exchange.reply);
    else
        line.put("null");
    line.put(R"(,"rtt_ms":)");
    if (exchange.roundTripNs < 0)
        line.put("null");
    else if (plainRoundTrip)
        line.putMilliseconds(exchange.roundTripNs);
    else
        line.putLatin1(roundTripText);
    if (exchange.sent)
        line.put(R"(,"sent":true,"started":)");
    else
        line.put(R"(,"sent":false,"started":)");
    if (startedMs >= 0) {
        line.put('"');
        line.putIsoUtcWithMs(startedMs);
        line.put('"');
    } else {
        line.putJsonString(startedText);
    }
    line.put(R"(,"verdict":")");
    const char *verdict = verdictName(exchange.verdict);
    line.put(verdict, std::strlen(verdict));
    line.put("\"}\n");
    out.resize(line.at() - out.constData());
}

void RunReport::writeJUnit(QIODevice &device, const QString &suiteName, const QDateTime &timestamp, double totalSeconds,
                           const std::vector<Exchange> &exchanges, const std::vector<Threshold::Verdict> &thresholds,
                           const std::optional<QString> &rateVerdict)
{
    qint64 failures = rateVerdict ? 1 : 0;
    for (const Exchange &exchange : exchanges)
        failures += exchange.failed() ? 1 : 0;
    for (const Threshold::Verdict &threshold : thresholds)
        failures += threshold.passed ? 0 : 1;
    const QString tests = QString::number(exchanges.size() + thresholds.size() + (rateVerdict ? 1 : 0));

    const QString suite = xmlSafe(suiteName);
    // Gathered in memory and handed to the device some 64 KiB at a time: the writer's many
    // small writes cost less there than on a file.
    QByteArray gathered;
    QBuffer staging(&gathered);
    staging.open(QIODevice::WriteOnly);
    const auto handOn = [&] {
        device.write(gathered);
        gathered.resize(0);
        staging.seek(0);
    };
    QXmlStreamWriter xml(&staging);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), seconds(totalSeconds));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suite);
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), seconds(totalSeconds));
    xml.writeAttribute(QStringLiteral("timestamp"), timestamp.toString(Qt::ISODate));
    for (const Exchange &exchange : exchanges) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), exchange.name);
        xml.writeAttribute(QStringLiteral("classname"), suite);
        // An exchange without a reply took the time it waited.
        xml.writeAttribute(QStringLiteral("time"),
                           roundTripSeconds(exchange.roundTripNs >= 0 ? exchange.roundTripNs : exchange.durationNs));
        if (exchange.failed()) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), failureMessage(exchange));
            xml.writeAttribute(QStringLiteral("type"), Exchange::verdictText(exchange.verdict));
            xml.writeCharacters(xmlSafe(exchange.logLines.join(u'\n')));
            xml.writeEndElement();
        }
        xml.writeEndElement();
        if (gathered.size() >= 65536)
            handOn();
    }
    const auto writeVerdict = [&](const QString &name, const std::optional<QString> &failure, const QString &type) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), xmlSafe(name));
        xml.writeAttribute(QStringLiteral("classname"), suite);
        xml.writeAttribute(QStringLiteral("time"), QStringLiteral("0"));
        if (failure) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), xmlSafe(*failure));
            xml.writeAttribute(QStringLiteral("type"), type);
            xml.writeCharacters(xmlSafe(*failure));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    };
    if (rateVerdict)
        writeVerdict(QStringLiteral("Rate held"), rateVerdict, QStringLiteral("rate"));
    for (const Threshold::Verdict &threshold : thresholds)
        writeVerdict(QStringLiteral("Threshold ") + threshold.expression,
                     threshold.passed ? std::nullopt : std::optional<QString>(threshold.line()), QStringLiteral("threshold"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    handOn();
}
