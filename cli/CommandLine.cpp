#include "cli/CommandLine.h"

#include "core/CommandLineOptions.h"
#include "core/Defaults.h"
#include "link/PortText.h"
#include "link/TcpSocketControl.h"
#include "metrics/MetricsEndpoint.h"
#include "run/ReplyPattern.h"
#include "run/RunOptions.h"
#include "testframes/TestFrames.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>

#include <limits>

namespace {

using Command = CommandLine::Command;

// The command line's own bound: what the descriptor limit allows is checked as the run is set up
// (descriptorsForRun).
constexpr int MaxConnections = std::numeric_limits<int>::max();
// Far above what one machine carries, low enough that a typing slip is caught.
constexpr int MaxThreads = 256;
constexpr double MaxRate = 1000000;
// One frame in 1,000 s: slower than that is not a load, and every planned start stays in range.
constexpr double MinRate = 0.001;
// A day, as the longest of the other waits.
constexpr int MaxReplyIdleMs = 86400 * 1000;
// A start further ahead is more likely a mistyped date than a plan.
constexpr qint64 MaxStartAheadNs = qint64(86400) * 1000000000;

// Ties the word typed for a command to its value. The window, help and the version are not asked
// for by such a word, so they have no row in Commands.
struct NamedCommand
{
    QLatin1String name;
    Command command;
};

const NamedCommand Commands[] = {
    {QLatin1String("send"), Command::Send},
    {QLatin1String("replay"), Command::Replay},
    {QLatin1String("check"), Command::Check},
    {QLatin1String("merge"), Command::Merge},
};

QString nameOf(Command command)
{
    for (const NamedCommand &entry : Commands) {
        if (entry.command == command)
            return entry.name;
    }
    // Reached for a command without a row, such as Window; the callers ask only for commands that
    // have one.
    return {};
}

std::optional<double> nonNegativeNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Written as !(value >= 0) because "nan" converts without an error and compares false with
    // everything: value < 0 would let it through.
    if (!ok || !(value >= 0) || value > 86400)
        return std::nullopt;
    return value;
}

// Reads a decimal integer of at least minimum. toInt() fails on empty text, on "1.5" and on
// anything beyond int, such as 3000000000, so the largest int is the upper limit without a check
// of its own; callers with a lower limit test for it themselves.
std::optional<int> wholeNumber(const QString &text, int minimum)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum)
        return std::nullopt;
    return value;
}

// Reads "I/N". "2/4" gives index 2 of 4 and "0/1" the whole file, while "4/4" is refused because
// the index counts from 0. "1/2/3" has too many parts, and in "/4" the empty part is not a number.
std::optional<CommandLine::Shard> shardOf(const QString &text)
{
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<int> index = wholeNumber(parts.at(0), 0);
    const std::optional<int> count = wholeNumber(parts.at(1), 1);
    if (!index || !count || *index >= *count)
        return std::nullopt;
    return CommandLine::Shard{*index, *count};
}

// Nanoseconds since 1970 of an RFC 3339 time that names its zone (2027-01-02T14:00:00Z,
// 2027-01-02T15:00:00.250+01:00), or of @EPOCH_SECONDS (@1798898400.5); none for any other text.
// The decimals are taken to the nanosecond, past the milliseconds that QDateTime keeps.
std::optional<qint64> startTimeOf(const QString &text)
{
    static const QRegularExpression epoch(QStringLiteral("^@([0-9]{1,11})(?:\\.([0-9]{1,9}))?$"));
    static const QRegularExpression rfc3339(
        QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})(?:\\.([0-9]{1,9}))?(Z|[+-][0-9]{2}:[0-9]{2})$"));
    const auto nanosecondsOf = [](const QString &decimals) { return decimals.leftJustified(9, u'0').toLongLong(); };
    // A time past what nanoseconds since 1970 hold in 64 bits (the year 2262) is far ahead, not
    // wrapped round into the past.
    constexpr qint64 Latest = std::numeric_limits<qint64>::max();
    if (const QRegularExpressionMatch match = epoch.match(text); match.hasMatch()) {
        const qint64 seconds = match.captured(1).toLongLong();
        if (seconds >= Latest / 1000000000)
            return Latest;
        return seconds * 1000000000 + nanosecondsOf(match.captured(2));
    }
    const QRegularExpressionMatch match = rfc3339.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(match.captured(1) + match.captured(3), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    if (time.toMSecsSinceEpoch() >= Latest / 1000000 - 1000)
        return Latest;
    // Before 1970 is no time a run waits for, and past the range the other way: said as such.
    if (time.toMSecsSinceEpoch() < 0)
        return std::numeric_limits<qint64>::min();
    return time.toMSecsSinceEpoch() * 1000000 + nanosecondsOf(match.captured(2));
}

// 0 to 15, or -1 for a character that is no hexadecimal digit.
int hexDigit(QChar character)
{
    const char16_t unit = character.unicode();
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// A reply's end as written on the command line: ASCII characters as they are, and \r, \n,
// \xHH and \\ for a carriage return, a line feed, any byte and a backslash; none when it is
// empty or an escape is not one of those. A reply is one character per byte, so that the byte
// of \xHH is the character U+00HH.
std::optional<QString> replyEndText(const QString &written)
{
    QString text;
    for (qsizetype at = 0; at < written.size(); ++at) {
        const QChar character = written.at(at);
        if (character.unicode() > 0x7f)
            return std::nullopt;
        if (character != u'\\') {
            text += character;
            continue;
        }
        if (++at >= written.size())
            return std::nullopt;
        switch (written.at(at).unicode()) {
        case 'r': text += u'\r'; break;
        case 'n': text += u'\n'; break;
        case '\\': text += u'\\'; break;
        case 'x': {
            const int high = at + 1 < written.size() ? hexDigit(written.at(at + 1)) : -1;
            const int low = at + 2 < written.size() ? hexDigit(written.at(at + 2)) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            text += QChar(high * 16 + low);
            at += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

struct HostAndPort
{
    QString host;
    std::optional<QString> port;
};

// HOST, an IPv6 address alone (more than one colon, no brackets), [IPv6], and HOST:PORT or
// [IPv6]:PORT; none when the port is not one or the brackets do not close.
std::optional<HostAndPort> hostAndPort(const QString &text)
{
    QString host = text;
    std::optional<QString> port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            port = rest.mid(1);
        }
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.isEmpty() || (port && !parsePortText(*port)))
        return std::nullopt;
    return HostAndPort{host, port};
}

// The TLS options go with --tls, and a client certificate with its key.
QString tlsProblem(const CommandLine::Tls &tls)
{
    if (!tls.on && (tls.caFile || tls.certificateFile || tls.keyFile || tls.name || tls.insecure || tls.resume))
        return QStringLiteral("the --tls-* options need --tls");
    if (tls.certificateFile.has_value() != tls.keyFile.has_value())
        return QStringLiteral("--tls-cert and --tls-key go together");
    if (tls.insecure && tls.caFile)
        return QStringLiteral("--tls-insecure checks no certificate: it takes no --tls-ca");
    return {};
}

// A set of commands, one bit each, so that a row of the table can say "send and replay" as
// Send | Replay.
using CommandSet = unsigned;

// The command's number in the enumeration is its bit position: number 2 gives 4. Each command
// keeps a bit of its own as long as the numbers stay below the width of unsigned.
constexpr CommandSet bitOf(Command command)
{
    return 1u << static_cast<unsigned>(command);
}

constexpr CommandSet Window = bitOf(Command::Window);
constexpr CommandSet Send = bitOf(Command::Send);
constexpr CommandSet Replay = bitOf(Command::Replay);
constexpr CommandSet Merge = bitOf(Command::Merge);
constexpr CommandSet EveryCommand = ~0u;

// A row of the table of options. All that the program knows of an option is in its row, so
// that the help, the parser and the checks of the values cannot disagree.
struct TestgenOption
{
    QCommandLineOption option; // its names, value name and help text
    CommandSet takenBy; // to any other command it is an unknown option
    // Takes the value into the line, or says what it should have been ("a port from 1 to
    // 65535") for the error "--port: '0' is not a port from 1 to 65535". None for help and the
    // version, which answer before any option is taken.
    QString (*take)(const QString &value, CommandLine &line);
};

// The parser of an option whose value is kept as it is written.
template<std::optional<QString> CommandLine::*member>
QString keep(const QString &value, CommandLine &line)
{
    // The member is a template argument, so keep<&CommandLine::address> is an ordinary function
    // and fits the plain pointer in a row. Such a value is not checked, hence the empty text in
    // return.
    line.*member = value;
    return {};
}

// The parser of a wait, kept in seconds: it is counted in whole milliseconds, so less than one
// would wait for nothing.
template<auto member>
QString waitOf(const QString &value, CommandLine &line)
{
    const std::optional<double> seconds = nonNegativeNumber(value);
    if (!seconds || *seconds < 0.001)
        return QStringLiteral("a number of seconds from 0.001 to 86400");
    line.*member = *seconds;
    return {};
}

// The parser of a TLS file option, kept as it is written; the files are read before the run.
template<std::optional<QString> CommandLine::Tls::*member>
QString keepTlsFile(const QString &value, CommandLine &line)
{
    line.tls.*member = value;
    return {};
}

// Every option, in the order the help lists them; the defaults are those of a CommandLine.
QList<TestgenOption> testgenOptions()
{
    const CommandLine defaults;
    return {
        {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
         EveryCommand, nullptr},
        {QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")},
                            QStringLiteral("Show the version and exit.")),
         EveryCommand, nullptr},
        {QCommandLineOption(QStringLiteral("address"),
                            QStringLiteral("The receiver: a host name, an IPv4 or IPv6 address or [IPv6], each "
                                           "optionally with :PORT (HOST:PORT, [IPv6]:PORT). send and replay need it; "
                                           "without it the window's address box reads %1.")
                                .arg(Defaults::WindowAddress),
                            QStringLiteral("HOST")),
         Window | Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<HostAndPort> parsed = hostAndPort(value);
             if (!parsed)
                 return QStringLiteral("a host, an address or [IPv6], with :PORT from 1 to 65535 if any");
             line.address = parsed->host;
             line.addressPort = parsed->port;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("port"),
                            QStringLiteral("The receiver's port, 1 to 65535 (default %1).").arg(Defaults::Port),
                            QStringLiteral("PORT")),
         Window | Send | Replay,
         [](const QString &value, CommandLine &line) {
             if (!parsePortText(value))
                 return QStringLiteral("a port from 1 to 65535");
             line.port = value;
             return QString();
         }},
        {QCommandLineOption(
             QStringLiteral("count"),
             QStringLiteral("send: how many times to send the frame, one connection each (default %1).").arg(defaults.count),
             QStringLiteral("N")),
         Send,
         [](const QString &value, CommandLine &line) {
             const std::optional<int> count = wholeNumber(value, 1);
             if (!count)
                 return QStringLiteral("a whole number from 1 to %1").arg(std::numeric_limits<int>::max());
             line.count = *count;
             line.countGiven = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("duration"),
                            QStringLiteral("send: run for this long; no frame starts once it is up, and the exchanges "
                                           "in progress finish within the reply time-out. Without --count the count "
                                           "is unlimited; with it, whichever comes first ends the run."),
                            QStringLiteral("SECONDS")),
         Send, waitOf<&CommandLine::durationSeconds>},
        {QCommandLineOption(QStringLiteral("period"),
                            QStringLiteral("replay: the time between cycles; 0 runs the next cycle as soon as the last "
                                           "reply is in (default %1).")
                                .arg(defaults.periodSeconds),
                            QStringLiteral("SECONDS")),
         Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<double> period = nonNegativeNumber(value);
             if (!period)
                 return QStringLiteral("a number of seconds from 0 to 86400");
             line.periodSeconds = *period;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("packets"),
                            QStringLiteral("replay: at most N distinct records offered; records that cannot be framed "
                                           "and retries of a held record do not count (default: none, to the end of "
                                           "the file)."),
                            QStringLiteral("N")),
         Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<int> packets = wholeNumber(value, 0);
             if (!packets)
                 return QStringLiteral("a whole number from 0 to %1").arg(std::numeric_limits<int>::max());
             line.packets = *packets;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("give-up-after"),
                            QStringLiteral("replay: end the run once no record has been taken for this long; until "
                                           "then a record not taken is offered again, after 50 ms and twice as long "
                                           "each time, up to 1 s or the period if longer (default %1).")
                                .arg(defaults.giveUpAfterSeconds),
                            QStringLiteral("SECONDS")),
         Replay, waitOf<&CommandLine::giveUpAfterSeconds>},
        {QCommandLineOption(QStringLiteral("reply-timeout"),
                            QStringLiteral("send and replay: how long to wait for a reply before the frame counts as "
                                           "not answered (default %1).")
                                .arg(defaults.replyTimeoutSeconds),
                            QStringLiteral("SECONDS")),
         Send | Replay, waitOf<&CommandLine::replyTimeoutSeconds>},
        {QCommandLineOption(QStringLiteral("reply-until"),
                            QStringLiteral("send and replay: the reply is whole once what came ends with TEXT, which "
                                           "takes the escapes \\r, \\n, \\xHH and \\\\ (default: the first read is the "
                                           "reply; with --reply-bytes or --reply-idle-ms, the first that holds ends "
                                           "it)."),
                            QStringLiteral("TEXT")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<QString> text = replyEndText(value);
             if (!text)
                 return QStringLiteral("a text of ASCII characters and the escapes \\r, \\n, \\xHH and \\\\");
             line.replyUntil = *text;
             return QString();
         }},
        {QCommandLineOption(
             QStringLiteral("reply-bytes"),
             QStringLiteral("send and replay: the reply is whole at N bytes, 1 to %1.").arg(TcpSocketControl::MaxDataBytes),
             QStringLiteral("N")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<int> bytes = wholeNumber(value, 1);
             if (!bytes || *bytes > TcpSocketControl::MaxDataBytes)
                 return QStringLiteral("a whole number from 1 to %1").arg(TcpSocketControl::MaxDataBytes);
             line.replyBytes = *bytes;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("reply-idle-ms"),
                            QStringLiteral("send and replay: the reply is whole once no byte has come for N ms, or "
                                           "when the receiver closes."),
                            QStringLiteral("N")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<int> milliseconds = wholeNumber(value, 1);
             if (!milliseconds || *milliseconds > MaxReplyIdleMs)
                 return QStringLiteral("a whole number of milliseconds from 1 to %1").arg(MaxReplyIdleMs);
             line.replyIdleMs = *milliseconds;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("connect-timeout"),
                            QStringLiteral("send and replay: how long a connection may take to be made, with TLS its "
                                           "handshake too, before the frame counts as not sent (default %1).")
                                .arg(defaults.connectTimeoutSeconds),
                            QStringLiteral("SECONDS")),
         Send | Replay, waitOf<&CommandLine::connectTimeoutSeconds>},
        {QCommandLineOption(QStringLiteral("bind"),
                            QStringLiteral("send and replay: the local address the connections leave from (default: "
                                           "the system's choice)."),
                            QStringLiteral("ADDRESS")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<HostAndPort> parsed = hostAndPort(value);
             if (!parsed || parsed->port || QHostAddress(parsed->host).isNull())
                 return QStringLiteral("an IPv4 or IPv6 address");
             line.bindAddress = parsed->host;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("tls"),
                            QStringLiteral("send and replay: speak TLS to the receiver, checking its certificate.")),
         Send | Replay,
         [](const QString &, CommandLine &line) {
             line.tls.on = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("tls-ca"),
                            QStringLiteral("send and replay: check the receiver's certificate against the "
                                           "authorities in FILE (PEM) instead of the system's."),
                            QStringLiteral("FILE")),
         Send | Replay, keepTlsFile<&CommandLine::Tls::caFile>},
        {QCommandLineOption(QStringLiteral("tls-cert"),
                            QStringLiteral("send and replay: present the client certificate in FILE (PEM), with "
                                           "--tls-key."),
                            QStringLiteral("FILE")),
         Send | Replay, keepTlsFile<&CommandLine::Tls::certificateFile>},
        {QCommandLineOption(
             QStringLiteral("tls-key"),
             QStringLiteral("send and replay: the client certificate's private key in FILE (PEM; RSA, EC or DSA, not "
                            "encrypted)."),
             QStringLiteral("FILE")),
         Send | Replay, keepTlsFile<&CommandLine::Tls::keyFile>},
        {QCommandLineOption(QStringLiteral("tls-name"),
                            QStringLiteral("send and replay: the name the receiver's certificate must hold, also "
                                           "sent as SNI (default: the address)."),
                            QStringLiteral("NAME")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             if (value.isEmpty())
                 return QStringLiteral("a name");
             line.tls.name = value;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("tls-insecure"),
                            QStringLiteral("send and replay: do not check the receiver's certificate.")),
         Send | Replay,
         [](const QString &, CommandLine &line) {
             line.tls.insecure = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("tls-resume"),
                            QStringLiteral("send and replay: each connection offers the receiver the TLS session of "
                                           "the last handshake on its link, to be resumed (default: a full handshake "
                                           "every time).")),
         Send | Replay,
         [](const QString &, CommandLine &line) {
             line.tls.resume = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("connections"),
                            QStringLiteral("send and replay: how many connections are busy at once, each frame on a "
                                           "connection of its own (default 1; at most what the descriptor limit allows)."),
                            QStringLiteral("K")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<int> connections = wholeNumber(value, 1);
             if (!connections || *connections > MaxConnections)
                 return QStringLiteral("a whole number from 1 to %1").arg(MaxConnections);
             line.connections = *connections;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("threads"),
                            QStringLiteral("send and replay: the threads that carry the connections (default: the "
                                           "smallest of K, the number of cores and, with --rate over plain TCP, a "
                                           "thread for each %1 frames a second).")
                                .arg(RunOptions::StartsPerThread),
                            QStringLiteral("N")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<int> threads = wholeNumber(value, 1);
             if (!threads || *threads > MaxThreads)
                 return QStringLiteral("a whole number from 1 to %1").arg(MaxThreads);
             line.threads = *threads;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("rate"),
                            QStringLiteral("send and replay: frames started per second over all connections, each at "
                                           "its planned time, from which its round trip counts (default: as fast as "
                                           "the connections go)."),
                            QStringLiteral("R")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             bool ok = false;
             const double rate = value.toDouble(&ok);
             if (!ok || !(rate >= MinRate) || rate > MaxRate)
                 return QStringLiteral("a number of frames a second from %1 to %2")
                     .arg(QString::number(MinRate), QString::number(MaxRate, 'f', 0));
             line.rate = rate;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("shard"),
                            QStringLiteral("replay: send only records I, I+N, I+2N, ... of the file, counted from 0 "
                                           "in file order after reassembly, so that N runs share one file. send: be "
                                           "runner I of N, sending frames I+1, I+N+1, ... of --count (the first "
                                           "count % N runners one more) at --rate / N."),
                            QStringLiteral("I/N")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<CommandLine::Shard> shard = shardOf(value);
             if (!shard)
                 return QStringLiteral("I/N with I from 0 to N - 1");
             line.shard = *shard;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("start-at"),
                            QStringLiteral("send and replay: once the data file, the outputs and the options are "
                                           "checked, wait until TIME to start: RFC 3339 with its zone "
                                           "(2027-01-02T14:00:00Z, 2027-01-02T15:00:00.250+01:00) or @EPOCH_SECONDS "
                                           "(@1798898400.5), at most 24 h ahead; a time past starts at once, saying "
                                           "how late."),
                            QStringLiteral("TIME")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<qint64> time = startTimeOf(value);
             if (!time)
                 return QStringLiteral("an RFC 3339 time with its zone (2027-01-02T14:00:00Z) or @EPOCH_SECONDS");
             if (*time < 0)
                 return QStringLiteral("a time from 1970 on");
             if (*time - QDateTime::currentMSecsSinceEpoch() * 1000000 > MaxStartAheadNs)
                 return QStringLiteral("a time at most 24 h ahead");
             line.startAtNs = *time;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("expect"),
                            QStringLiteral("send and replay: a regular expression that the whole reply must match; a "
                                           "reply that does not is a failed exchange (default: any reply)."),
                            QStringLiteral("REGEX")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             QString error;
             if (!ReplyPattern::compile(value, error))
                 return QStringLiteral("a regular expression: %1").arg(error);
             line.expect = value;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("junit"),
                            QStringLiteral("send and replay: write a JUnit XML report of the run to FILE, or - for "
                                           "standard output, one test case per frame offered."),
                            QStringLiteral("FILE")),
         Send | Replay, keep<&CommandLine::junitFile>},
        {QCommandLineOption(QStringLiteral("results"),
                            QStringLiteral("send and replay: write one JSON line per frame offered to FILE, or - for "
                                           "standard output, as the run goes."),
                            QStringLiteral("FILE")),
         Send | Replay, keep<&CommandLine::resultsFile>},
        {QCommandLineOption(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                            QStringLiteral("send and replay: print only the lines of the exchanges that failed, and "
                                           "the closing Rate, Round trip and Summary lines.")),
         Send | Replay,
         [](const QString &, CommandLine &line) {
             line.quiet = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("progress"),
                            QStringLiteral("send and replay: a line on standard error once a second: the time, the "
                                           "frames sent, the replies, the frames not answered, the rate held and the "
                                           "last second's p99 (default: on when standard error is a terminal, "
                                           "unless standard output shares it without --quiet).")),
         Send | Replay,
         [](const QString &, CommandLine &line) {
             line.progress = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("no-progress"), QStringLiteral("send and replay: no progress line.")), Send | Replay,
         [](const QString &, CommandLine &line) {
             line.progress = false;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("threshold"),
                            QStringLiteral("send, replay and merge: a bound on a figure of the whole run, FIGURE OP "
                                           "BOUND, repeatable; one that fails, or cannot be judged, makes the exit "
                                           "status 1, and one on a figure decides it in place of the default. FIGURE: "
                                           "%1; OP: <, <=, >, >= or ==; BOUND: a round trip in us, ms or s, "
                                           "failed, not-answered and not-matched in % of the frames offered or as a "
                                           "count, rate in /s or in % of --rate (p99<5ms, failed<0.1%, rate>=99%).")
                                .arg(Threshold::figureNames().join(QLatin1String(", "))),
                            QStringLiteral("EXPR")),
         Send | Replay | Merge,
         [](const QString &value, CommandLine &line) {
             QString problem;
             const std::optional<Threshold> threshold = Threshold::parse(value, problem);
             if (!threshold)
                 return QString(QStringLiteral("a threshold: ") + problem);
             line.thresholds.append(*threshold);
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("mixed"),
                            QStringLiteral("merge: merge runs that differ in their frame, data file, TLS or --expect "
                                           "too, each difference said on standard error and the merged summary's mixed "
                                           "true; without it, merge refuses them.")),
         Merge,
         [](const QString &, CommandLine &line) {
             line.mixed = true;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("summary"),
                            QStringLiteral("send, replay and merge: write the run's summary to FILE, or - for standard "
                                           "output, as one JSON object, its histogram of round trips with it, for "
                                           "merge."),
                            QStringLiteral("FILE")),
         Send | Replay | Merge, keep<&CommandLine::summaryFile>},
        {QCommandLineOption(QStringLiteral("plot"),
                            QStringLiteral("send, replay and merge: draw the round trips over time and their "
                                           "histogram in an SVG picture, FILE."),
                            QStringLiteral("FILE")),
         Send | Replay | Merge, keep<&CommandLine::plotFile>},
        {QCommandLineOption(QStringLiteral("metrics"),
                            QStringLiteral("send and replay: serve the run's counts and round trips at "
                                           "http://ADDR:PORT/metrics for Prometheus, for as long as the run goes; "
                                           "PORT alone listens on 127.0.0.1, and port 0 on any free port, said on "
                                           "standard error."),
                            QStringLiteral("[ADDR:]PORT")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             if (!MetricsEndpoint::parse(value))
                 return QStringLiteral("PORT, ADDRESS:PORT or [IPv6]:PORT, with a port from 0 to 65535");
             line.metrics = value;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("metrics-linger"),
                            QStringLiteral("send and replay: keep serving --metrics for this long after the run, so "
                                           "that the last scrape sees its final counts (default 0)."),
                            QStringLiteral("SECONDS")),
         Send | Replay,
         [](const QString &value, CommandLine &line) {
             const std::optional<double> seconds = nonNegativeNumber(value);
             if (!seconds)
                 return QStringLiteral("a number of seconds from 0 to 86400");
             line.metricsLingerSeconds = *seconds;
             return QString();
         }},
        {QCommandLineOption(QStringLiteral("log-file"),
                            QStringLiteral("Append every event-log line, with its date and time, to FILE."),
                            QStringLiteral("FILE")),
         Window | Send | Replay, keep<&CommandLine::logFile>},
    };
}

// The rows of the options that the command takes: help, the version and its own.
QList<TestgenOption> optionsOf(Command command)
{
    // The matching rows are copied, because the list that testgenOptions() returns is gone after
    // the loop.
    QList<TestgenOption> rows;
    for (const TestgenOption &row : testgenOptions()) {
        // For send the bit is found in Window | Send | Replay, so --port is kept. No row names
        // Check, which leaves that command with help and the version: "check --port 1" is refused
        // as an unknown option.
        if (row.takenBy & bitOf(command))
            rows.append(row);
    }
    return rows;
}

// The rows' options, as QCommandLineParser and the help take them.
QList<QCommandLineOption> parserOptions(const QList<TestgenOption> &rows)
{
    QList<QCommandLineOption> options;
    for (const TestgenOption &row : rows)
        options.append(row.option);
    return options;
}

// "standard, long, noadd, min or max"
QString frameNamesInWords()
{
    // Joins all names but the last with commas and puts "or" before the last. The list must hold
    // at least one name, since constLast() has nothing to return for an empty one.
    const QStringList &names = TestFrames::names();
    return names.mid(0, names.size() - 1).join(QLatin1String(", ")) + QLatin1String(" or ") + names.constLast();
}

// The negative frames for send, each with what a receiver that checks its frames does with it.
QString negativeFramesHelp()
{
    QString text = QStringLiteral("\nNegative frames for send: the Standard frame with one fault, which a sound\n"
                                  "receiver refuses (with --expect NAK, the refusal passes):\n");
    for (const TestFrames::NegativeFrame &entry : TestFrames::Negative) {
        text += QStringLiteral("  %1: %2;\n").arg(entry.name, entry.fault);
        // Wrapped at 80 columns, as the rest of the help.
        QString line = QStringLiteral("      a sound receiver");
        const QString sentence = QString(entry.soundReceiver) + u'.';
        for (const QString &word : sentence.split(u' ')) {
            if (line.size() + 1 + word.size() > 80) {
                text += line + u'\n';
                line = QStringLiteral("        ");
            } else {
                line += u' ';
            }
            line += word;
        }
        text += line + u'\n';
    }
    return text;
}

ParsedCommandLine parseOptions(Command command, const QStringList &arguments)
{
    const QList<TestgenOption> rows = optionsOf(command);
    const QList<QCommandLineOption> options = parserOptions(rows);
    QHash<QString, const TestgenOption *> byName;
    for (const TestgenOption &row : rows) {
        for (const QString &name : row.option.names())
            byName.insert(name, &row);
    }
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    // The parser takes the first argument for the program's name.
    const QStringList line = QStringList{QStringLiteral("ipnd-testgen")} + arguments;
    const bool parsed = parser.parse(line);

    CommandLine result;
    // Whatever else the line holds, it asks for help or the version.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        result.command = parser.isSet(QStringLiteral("help")) ? Command::Help : Command::Version;
        return {result, QString()};
    }
    if (!parsed) {
        const CommandLineOptions::Problem problem = CommandLineOptions::problem(parser, options, line);
        switch (problem.kind) {
        case CommandLineOptions::Problem::Kind::UnknownOption:
            return {std::nullopt, QStringLiteral("unknown option '%1'").arg(problem.written)};
        case CommandLineOptions::Problem::Kind::ValueMissing:
            return {std::nullopt, QStringLiteral("%1 needs a value").arg(problem.written)};
        case CommandLineOptions::Problem::Kind::ValueNotAllowed:
            return {std::nullopt, QStringLiteral("%1 takes no value").arg(problem.written)};
        case CommandLineOptions::Problem::Kind::None: break;
        }
        return {std::nullopt, parser.errorText()};
    }

    result.command = command;
    // Each value in the order given, so that the first one that cannot be used is the one named.
    QHash<const TestgenOption *, qsizetype> taken;
    for (const QString &name : parser.optionNames()) {
        const TestgenOption &row = *byName.value(name);
        if (!row.take)
            continue; // help and the version, which have answered already
        // A switch such as --quiet has no value.
        const QStringList values = parser.values(row.option);
        const qsizetype index = taken[&row]++;
        const QString value = index < values.size() ? values.at(index) : QString();
        const QString wanted = row.take(value, result);
        if (!wanted.isEmpty())
            return {std::nullopt, QStringLiteral("%1: '%2' is not %3").arg(CommandLineOptions::written(name), value, wanted)};
    }

    const QStringList positional = parser.positionalArguments();
    switch (command) {
    case Command::Window:
        if (!positional.isEmpty())
            return {std::nullopt, QStringLiteral("unknown command '%1'").arg(positional.first())};
        break;
    case Command::Send:
        if (positional.size() == 1 && !TestFrames::sendable(positional.first()))
            return {std::nullopt,
                    QStringLiteral("unknown frame '%1'; the frames are: %2")
                        .arg(positional.first(), (TestFrames::names() + TestFrames::negativeNames()).join(QLatin1String(", ")))};
        if (positional.size() != 1)
            return {std::nullopt,
                    QStringLiteral("send needs one frame name: %1, or a negative frame: %2")
                        .arg(frameNamesInWords(), TestFrames::negativeNames().join(QLatin1String(", ")))};
        result.frameName = positional.first();
        break;
    case Command::Replay:
    case Command::Check:
        if (positional.size() != 1)
            return {std::nullopt, QStringLiteral("%1 needs one data file").arg(nameOf(command))};
        result.dataFile = positional.first();
        break;
    case Command::Merge:
        if (positional.isEmpty())
            return {std::nullopt, QStringLiteral("merge needs one or more summaries")};
        result.summaries = positional;
        break;
    case Command::Help:
    case Command::Version: break;
    }
    if (result.addressPort && result.port && *result.addressPort != *result.port)
        return {std::nullopt, QStringLiteral("--address gives port %1 and --port %2").arg(*result.addressPort, *result.port)};
    if (result.addressPort)
        result.port = result.addressPort;
    if (const QString problem = tlsProblem(result.tls); !problem.isEmpty())
        return {std::nullopt, problem};
    if (result.metricsLingerSeconds > 0 && !result.metrics)
        return {std::nullopt, QStringLiteral("--metrics-linger needs --metrics")};
    if ((command == Command::Send || command == Command::Replay) && !result.address)
        return {std::nullopt, QStringLiteral("%1 needs --address HOST").arg(nameOf(command))};
    return {result, QString()};
}

// The command is the first argument; a line without one is the window's.
bool isWindowLine(const QStringList &arguments)
{
    // The test for an empty list has to come first, as first() needs an element.
    return arguments.isEmpty() || arguments.first().startsWith(u'-');
}

} // namespace

ParsedCommandLine CommandLine::parse(const QStringList &arguments)
{
    if (isWindowLine(arguments))
        return parseOptions(Command::Window, arguments);
    for (const NamedCommand &entry : Commands) {
        if (arguments.first() == entry.name) {
            ParsedCommandLine parsed = parseOptions(entry.command, arguments.mid(1));
            if (parsed.commandLine)
                parsed.commandLine->arguments = arguments;
            return parsed;
        }
    }
    return {std::nullopt, QStringLiteral("unknown command '%1'").arg(arguments.first())};
}

// Looks for a single dash followed by at least two characters: "-platform" qualifies, "-h" and
// "--port" do not. Values are looked at as well, so "--port -50" also gives true. That is only a
// "may": main() asks after parse() has refused the line, and parseWindowLine() judges what
// QApplication leaves of it.
bool CommandLine::mayHoldQtOptions(const QStringList &arguments)
{
    if (!isWindowLine(arguments))
        return false;
    for (const QString &argument : arguments) {
        // What follows "--" is no longer an option, so the search ends here.
        if (argument == QLatin1String("--"))
            return false;
        if (argument.size() > 2 && argument.startsWith(u'-') && argument.at(1) != u'-')
            return true;
    }
    return false;
}

// For what QApplication leaves of a window's line. It does not look for a command: "-platform
// offscreen send" leaves "send", which parse() would now run as a command, while here it is
// refused as an unknown one.
ParsedCommandLine CommandLine::parseWindowLine(const QStringList &arguments)
{
    return parseOptions(Command::Window, arguments);
}

QStringList CommandLine::commandNames()
{
    QStringList names;
    for (const NamedCommand &entry : Commands)
        names.append(entry.name);
    return names;
}

QList<CommandLine::OptionNames> CommandLine::optionNames(const QString &commandName)
{
    Command command = Command::Window;
    for (const NamedCommand &entry : Commands) {
        if (commandName == entry.name)
            command = entry.command;
    }
    QList<OptionNames> result;
    for (const TestgenOption &row : optionsOf(command)) {
        OptionNames option;
        for (const QString &name : row.option.names())
            option.names.append(CommandLineOptions::written(name));
        option.valueName = row.option.valueName();
        result.append(option);
    }
    return result;
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage:\n"
                          "  ipnd-testgen [--address HOST] [--port PORT] [Qt's own options]\n"
                          "      Open the window, with the address and port boxes preset. Qt's own\n"
                          "      options, such as -platform offscreen, go to the window.\n"
                          "  ipnd-testgen send %1\n"
                          "        --address HOST [--port PORT] [--count N] [--duration SECONDS]\n"
                          "        [--reply-timeout SECONDS] [--connect-timeout SECONDS] [--bind ADDRESS]\n"
                          "        [--reply-until TEXT] [--reply-bytes N] [--reply-idle-ms N]\n"
                          "        [--connections K] [--threads N] [--rate R] [--shard I/N]\n"
                          "        [--start-at TIME] [--tls [--tls-...]] [--expect REGEX] [--junit FILE]\n"
                          "        [--results FILE] [--log-file FILE] [--quiet] [--progress]\n"
                          "        [--threshold EXPR]... [--summary FILE] [--plot FILE]\n"
                          "        [--metrics [ADDR:]PORT [--metrics-linger SECONDS]]\n"
                          "      Send a built-in frame, or a NEGATIVE frame (below), N times, one\n"
                          "      connection each, K at a time; with --shard I/N, this runner's share.\n"
                          "  ipnd-testgen replay FILE|-\n"
                          "        --address HOST [--port PORT] [--period SECONDS] [--packets N]\n"
                          "        [--reply-timeout SECONDS] [--connect-timeout SECONDS] [--bind ADDRESS]\n"
                          "        [--reply-until TEXT] [--reply-bytes N] [--reply-idle-ms N]\n"
                          "        [--connections K] [--threads N] [--rate R] [--shard I/N]\n"
                          "        [--start-at TIME] [--tls [--tls-...]] [--expect REGEX] [--junit FILE]\n"
                          "        [--results FILE] [--log-file FILE] [--quiet] [--progress]\n"
                          "        [--threshold EXPR]... [--summary FILE] [--plot FILE]\n"
                          "        [--metrics [ADDR:]PORT [--metrics-linger SECONDS]]\n"
                          "      Replay a data file (- for standard input): its records in file order,\n"
                          "      SECONDS after each exchange, at most N of them; with K connections each\n"
                          "      takes the next record when free.\n"
                          "  ipnd-testgen check FILE|-\n"
                          "      List the records a replay of FILE would send, and the lines it refuses.\n"
                          "  ipnd-testgen merge SUMMARY... [--summary FILE] [--plot FILE]\n"
                          "        [--threshold EXPR]...\n"
                          "      Add up the --summary files of shards or of several machines; the\n"
                          "      thresholds are judged on the merged run.\n"
                          "  ipnd-testgen --help | --version\n")
               .arg(TestFrames::names().join(u'|') + QLatin1String("|NEGATIVE"))
        + negativeFramesHelp() + QStringLiteral("\nOptions:\n") + CommandLineOptions::help(parserOptions(testgenOptions()))
        + QStringLiteral("An option takes its value as the next argument or after '=' (--port=%1);\n"
                         "'--' ends the options, so that a data file's name may start with '-'.\n"
                         "With - for standard output (one of --junit, --results and --summary at\n"
                         "most), the lines that standard output shows otherwise go to standard error,\n"
                         "and the progress line is off unless --progress is given.\n"
                         "\n"
                         "Exit status:\n"
                         "  0    every frame offered was sent and answered (check: every line went into\n"
                         "       a record that would be sent; merge: the runs merged did so), or a\n"
                         "       --threshold on the figure passed; and every --threshold passed\n"
                         "  1    some were not, a reply did not pass, none was offered, less than 90%\n"
                         "       of --rate was held, or a --threshold failed or could not be judged\n"
                         "       (merge: or a run merged exited with 2, 128+n, or 1 for more than its\n"
                         "       frames)\n"
                         "  2    bad usage, an unusable address, port or file, a data file that could\n"
                         "       not be read to its end, or an output that could not be written\n"
                         "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM, after the summary\n"
                         "  141  standard output was a pipe that closed\n")
              .arg(Defaults::Port);
}
