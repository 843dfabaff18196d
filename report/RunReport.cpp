#include "report/RunReport.h"

#include "report/RunPlot.h"
#include "report/RunSummary.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamWriter>

#include <charconv>
#include <cstring>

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

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

// Writes into room made beforehand, enough for what goes in.
class Cursor
{
public:
    explicit Cursor(char *at)
        : m_at(at)
    {
    }

    char *at() const { return m_at; }

    void put(char c) { *m_at++ = c; }
    void put(const char *text, size_t size)
    {
        std::memcpy(m_at, text, size);
        m_at += size;
    }
    template<size_t N>
    void put(const char (&text)[N])
    {
        put(text, N - 1);
    }
    void putInteger(qint64 value) { m_at = std::to_chars(m_at, m_at + 20, value).ptr; }
    void putDigits(qint64 value, int count) // count digits, zeros in front
    {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            m_at[i] = char('0' + value % 10);
        m_at += count;
    }
    void putLatin1(const QByteArray &text) { put(text.constData(), size_t(text.size())); }

    // A JSON string as Qt's JSON writer makes it: '"' and '\' escaped, \b \f \n \r \t for those
    // controls and \u00XX for the other characters below U+0020, everything else in UTF-8 but a
    // lone surrogate, which becomes \uXXXX; hex digits in lowercase. It takes the two quotes and
    // at most 6 bytes a UTF-16 unit.
    void putJsonString(QStringView text);

private:
    char *m_at;
};

void Cursor::putJsonString(QStringView text)
{
    put('"');
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    while (src != end) {
        const char16_t u = *src++;
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            put(char(u));
            continue;
        }
        switch (u) {
        case u'"': put(R"(\")"); continue;
        case u'\\': put(R"(\\)"); continue;
        case u'\b': put(R"(\b)"); continue;
        case u'\f': put(R"(\f)"); continue;
        case u'\n': put(R"(\n)"); continue;
        case u'\r': put(R"(\r)"); continue;
        case u'\t': put(R"(\t)"); continue;
        default: break;
        }
        if (u < 0x80) {
            put(R"(\u00)");
            put(hexDigit(u >> 4u));
            put(hexDigit(u));
        } else if (u < 0x800) {
            put(char(0xc0 | (u >> 6u)));
            put(char(0x80 | (u & 0x3fu)));
        } else if (!QChar::isSurrogate(u)) {
            put(char(0xe0 | (u >> 12u)));
            put(char(0x80 | ((u >> 6u) & 0x3fu)));
            put(char(0x80 | (u & 0x3fu)));
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            put(char(0xf0 | (c >> 18u)));
            put(char(0x80 | ((c >> 12u) & 0x3fu)));
            put(char(0x80 | ((c >> 6u) & 0x3fu)));
            put(char(0x80 | (c & 0x3fu)));
        } else {
            put(R"(\u)");
            put(hexDigit(u >> 12u));
            put(hexDigit(u >> 8u));
            put(hexDigit(u >> 4u));
            put(hexDigit(u));
        }
    }
    put('"');
}

constexpr qint64 MsPerDay = 86400000;
constexpr qint64 EndOf9999Ms = 2932897 * MsPerDay; // 10000-01-01T00:00:00Z

// The milliseconds since 1970 of a UTC time from 1970 to 9999, whose text is made here; else -1,
// and Qt makes its text.
qint64 plainUtcMs(const QDateTime &time)
{
    if (time.timeSpec() != Qt::UTC)
        return -1;
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms >= 0 && ms < EndOf9999Ms ? ms : -1;
}

// The text of QDateTime::toString(Qt::ISODateWithMs) for a time that plainUtcMs() takes,
// "yyyy-MM-ddTHH:mm:ss.zzzZ".
void putIsoUtcWithMs(Cursor &out, qint64 ms)
{
    // The civil date of a day count from 1970-01-01, over eras of 400 years from 0000-03-01.
    const qint64 dayNumber = ms / MsPerDay + 719468;
    const qint64 era = dayNumber / 146097;
    const qint64 dayOfEra = dayNumber - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const qint64 month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const qint64 msOfDay = ms % MsPerDay;
    out.putDigits(year, 4);
    out.put('-');
    out.putDigits(month, 2);
    out.put('-');
    out.putDigits(day, 2);
    out.put('T');
    out.putDigits(msOfDay / 3600000, 2);
    out.put(':');
    out.putDigits(msOfDay / 60000 % 60, 2);
    out.put(':');
    out.putDigits(msOfDay / 1000 % 60, 2);
    out.put('.');
    out.putDigits(msOfDay % 1000, 3);
    out.put('Z');
}

// Round trips from 1000 ns up to 100 s: their double ns / 1e6, in the shortest text that reads
// back as it, is the exact decimal (at most 15 digits) without its trailing zeros, and Qt shows
// it in decimal form, not as an exponent. The others are left to Qt.
bool plainMilliseconds(qint64 ns)
{
    return ns >= 1000 && ns < 100000000000;
}

// A number as Qt's JSON writer shows it, for the rare round trips written above.
QByteArray qtJsonNumber(double value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void putMilliseconds(Cursor &out, qint64 ns)
{
    out.putInteger(ns / 1000000);
    qint64 fraction = ns % 1000000;
    if (fraction == 0)
        return;
    int digits = 6;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    out.put('.');
    out.putDigits(fraction, digits);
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
    Cursor out(text);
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
    const auto openOne = [](const QString &path, const QString &option, std::unique_ptr<OutputChannel> &file) -> QString {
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

QString RunReport::finish(const OutputChannel::WaitLeft &waitLeft, const RunSummary *summary)
{
    m_handOn.stop();
    if (m_results) {
        handOnLines();
        m_results->finish(waitLeft);
    }
    if (summary) {
        const auto writeOne = [&waitLeft](OutputChannel &file, const QString &option, const QByteArray &bytes) {
            const bool written = file.write(bytes) && file.finish(waitLeft);
            return written ? QString() : option + file.error();
        };
        if (m_summary) {
            const QByteArray json = QJsonDocument(summary->toJson()).toJson(QJsonDocument::Compact) + '\n';
            if (QString problem = writeOne(*m_summary, QStringLiteral("--summary: "), json); !problem.isEmpty())
                return problem;
        }
        if (m_plot) {
            QByteArray svg;
            QBuffer staging(&svg);
            staging.open(QIODevice::WriteOnly);
            writeRunPlot(staging, m_suiteName, summary->counts.roundTrips, summary->seconds);
            if (QString problem = writeOne(*m_plot, QStringLiteral("--plot: "), svg); !problem.isEmpty())
                return problem;
        }
    }
    if (!m_junit)
        return {};
    // Gathered in memory and handed on some 64 KiB at a time.
    QByteArray xml;
    QBuffer staging(&xml);
    staging.open(QIODevice::WriteOnly);
    writeJUnit(staging, m_suiteName, m_timestamp, double(QDateTime::currentMSecsSinceEpoch() - m_startMs) / 1000, m_exchanges);
    const bool written = m_junit->write(xml) && m_junit->finish(waitLeft);
    return written ? QString() : QStringLiteral("--junit: ") + m_junit->error();
}

QByteArray RunReport::jsonLine(const Exchange &exchange)
{
    QByteArray line;
    appendJsonLine(line, exchange);
    return line;
}

void RunReport::appendJsonLine(QByteArray &out, const Exchange &exchange)
{
    const qint64 startedMs = plainUtcMs(exchange.started);
    const QString startedText = startedMs < 0 ? exchange.started.toString(Qt::ISODateWithMs) : QString();
    const bool plainRoundTrip = exchange.roundTripNs < 0 || plainMilliseconds(exchange.roundTripNs);
    const QByteArray roundTripText = plainRoundTrip ? QByteArray() : qtJsonNumber(double(exchange.roundTripNs) / 1e6);
    const qsizetype textUnits = exchange.code.size() + (exchange.reply ? exchange.reply->size() : 0) + startedText.size();
    const qsizetype start = out.size();
    out.resize(start + 256 + roundTripText.size() + 6 * textUnits);

    // The keys in the order of their names, as in a JSON object that Qt writes.
    Cursor line(out.data() + start);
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
        putMilliseconds(line, exchange.roundTripNs);
    else
        line.putLatin1(roundTripText);
    if (exchange.sent)
        line.put(R"(,"sent":true,"started":)");
    else
        line.put(R"(,"sent":false,"started":)");
    if (startedMs >= 0) {
        line.put('"');
        putIsoUtcWithMs(line, startedMs);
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
                           const std::vector<Exchange> &exchanges)
{
    qint64 failures = 0;
    for (const Exchange &exchange : exchanges)
        failures += exchange.failed() ? 1 : 0;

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
    xml.writeAttribute(QStringLiteral("tests"), QString::number(exchanges.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), seconds(totalSeconds));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suite);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(exchanges.size()));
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
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    handOn();
}
