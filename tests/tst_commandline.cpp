#include "cli/CommandLine.h"
#include "cli/RunSettings.h"

#include <QDateTime>
#include <QTest>

// Lets the enum be a column of test data, since Qt Test stores columns by their meta-type.
Q_DECLARE_METATYPE(CommandLine::Command)

namespace {

// The --start-at values refused, as rows of refused(): malformed, or more than a day ahead.
void addStartRefusals()
{
    const QString malformed = QStringLiteral("is not an RFC 3339 time with its zone (2027-01-02T14:00:00Z) or @EPOCH_SECONDS");
    for (const char *text : {"2027-01-02T14:00:00", "2027-01-02", "2027-01-02T14:00Z", "2027-13-02T14:00:00Z",
                             "2027-01-02T14:00:00+25:00", "2027-01-02T14:00:00.Z", "2027-01-02T14:00:00.0000000001Z", "@", "@-1",
                             "@1.", "@1.0000000001", "@1e9", "tomorrow", ""}) {
        QTest::newRow(*text ? text : "empty") << QStringList{"send", "min", "--address", "h", "--start-at", text}
                                              << QStringLiteral("--start-at: '%1' %2").arg(QLatin1String(text), malformed);
    }
    const QString dayAndAnHour = QStringLiteral("@%1").arg(QDateTime::currentSecsSinceEpoch() + 86400 + 3600);
    QTest::newRow("more than a day ahead")
        << QStringList{"replay", "f", "--address", "h", "--start-at", dayAndAnHour}
        << QStringLiteral("--start-at: '%1' is not a time at most 24 h ahead").arg(dayAndAnHour);
    // Past the year 2262 nanoseconds since 1970 no longer fit 64 bits: far ahead all the same.
    for (const char *text : {"2999-01-01T00:00:00Z", "2262-04-12T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "@32503680000",
                             "@9223372036", "@99999999999"}) {
        QTest::newRow(text) << QStringList{"send", "min", "--address", "h", "--start-at", text}
                            << QStringLiteral("--start-at: '%1' is not a time at most 24 h ahead").arg(QLatin1String(text));
    }
    for (const char *text : {"1969-12-31T23:59:59Z", "1677-09-21T00:12:43Z", "0001-01-01T00:00:00Z"}) {
        QTest::newRow(text) << QStringList{"send", "min", "--address", "h", "--start-at", text}
                            << QStringLiteral("--start-at: '%1' is not a time from 1970 on").arg(QLatin1String(text));
    }
    QTest::newRow("start for check") << QStringList{"check", "f", "--start-at", "@0"} << "unknown option '--start-at'";
    QTest::newRow("start for merge") << QStringList{"merge", "s.json", "--start-at", "@0"} << "unknown option '--start-at'";
}

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Command>("command");
        QTest::addColumn<QString>("detail"); // the frame name or data file
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("period");
        QTest::addColumn<int>("packets"); // -1: no budget
        QTest::addColumn<double>("replyTimeout");
        using C = CommandLine::Command;
        QTest::newRow("window") << QStringList{} << C::Window << ""
                                << ""
                                << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("window preset") << QStringList{"--address", "127.0.0.1", "--port=50010"} << C::Window << ""
                                       << "127.0.0.1"
                                       << "50010" << 1 << 7.0 << -1 << 10.0;
        // The address forms: brackets go, a port after the host is the port.
        QTest::newRow("[IPv6]:PORT") << QStringList{"send", "max", "--address", "[::1]:50010"} << C::Send << "max"
                                     << "::1"
                                     << "50010" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("[IPv6]") << QStringList{"--address", "[::1]"} << C::Window << ""
                                << "::1"
                                << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("HOST:PORT for the window") << QStringList{"--address=localhost:7"} << C::Window << ""
                                                  << "localhost"
                                                  << "7" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("the same port twice") << QStringList{"send", "max", "--address", "h:9", "--port", "9"} << C::Send << "max"
                                             << "h"
                                             << "9" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("send") << QStringList{"send", "max", "--address", "::1"} << C::Send << "max"
                              << "::1"
                              << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("send counted") << QStringList{"send", "--count", "5", "noadd", "--address=h", "--reply-timeout", "0.5"}
                                      << C::Send << "noadd"
                                      << "h"
                                      << "" << 5 << 7.0 << -1 << 0.5;
        QTest::newRow("replay") << QStringList{"replay", "a.dat",     "--address", "h",      "--period",
                                               "0",      "--packets", "3",         "--port", "7"}
                                << C::Replay << "a.dat"
                                << "h"
                                << "7" << 1 << 0.0 << 3 << 10.0;
        QTest::newRow("replay without a budget") << QStringList{"replay", "a.dat", "--address", "h"} << C::Replay << "a.dat"
                                                 << "h"
                                                 << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("replay with a budget of 0")
            << QStringList{"replay", "a.dat", "--address", "h", "--packets=0"} << C::Replay << "a.dat"
            << "h"
            << "" << 1 << 7.0 << 0 << 10.0;
        QTest::newRow("check") << QStringList{"check", "b.dat"} << C::Check << "b.dat"
                               << ""
                               << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("help anywhere") << QStringList{"send", "--help"} << C::Help << ""
                                       << ""
                                       << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("version") << QStringList{"--version"} << C::Version << ""
                                 << ""
                                 << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("send, values after =")
            << QStringList{"send", "min", "--address=h", "--port=7", "--count=3", "--reply-timeout=2.5"} << C::Send << "min"
            << "h"
            << "7" << 3 << 7.0 << -1 << 2.5;
        QTest::newRow("replay, values after =")
            << QStringList{"replay", "a.dat", "--address=h", "--period=0.5", "--packets=2", "--reply-timeout=3"} << C::Replay
            << "a.dat"
            << "h"
            << "" << 1 << 0.5 << 2 << 3.0;
        QTest::newRow("value after = holding =") << QStringList{"--address=a=b"} << C::Window << ""
                                                 << "a=b"
                                                 << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("last of a repeated option") << QStringList{"--port", "7", "--port=8"} << C::Window << ""
                                                   << ""
                                                   << "8" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("-- ends the options") << QStringList{"check", "--", "--count"} << C::Check << "--count"
                                             << ""
                                             << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("frame name after --") << QStringList{"send", "--address", "h", "--", "min"} << C::Send << "min"
                                             << "h"
                                             << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("-h") << QStringList{"-h"} << C::Help << ""
                            << ""
                            << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("-V") << QStringList{"-V"} << C::Version << ""
                            << ""
                            << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("help beside an unknown option") << QStringList{"--adress", "x", "--help"} << C::Help << ""
                                                       << ""
                                                       << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("version beside a bad value") << QStringList{"replay", "f", "--period", "-1", "-V"} << C::Version << ""
                                                    << ""
                                                    << "" << 1 << 7.0 << -1 << 10.0;
    }

    // Compares the fields one by one, so a failure names the field that differs as well as the
    // row.
    void accepted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Command, command);
        QFETCH(QString, detail);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(int, count);
        QFETCH(double, period);
        QFETCH(int, packets);
        QFETCH(double, replyTimeout);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        // On failure this prints the parser's own message and leaves the function, so the
        // dereference below is reached only when there is a parsed line.
        QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
        const CommandLine &line = *parsed.commandLine;
        QCOMPARE(line.command, command);
        // The column named detail serves two fields. Only send is checked against the frame name;
        // for the other commands the data file is checked, and it must be empty where the row
        // gives none.
        QCOMPARE(command == CommandLine::Command::Send ? line.frameName : line.dataFile, detail);
        // An option that was not given compares as the empty string, so an empty column stands for
        // "not set". The budget uses -1 in the same way, as 0 is a real value there.
        QCOMPARE(line.address.value_or(QString()), address);
        QCOMPARE(line.port.value_or(QString()), port);
        QCOMPARE(line.count, count);
        QCOMPARE(line.periodSeconds, period);
        QCOMPARE(line.packets.value_or(-1), packets);
        QCOMPARE(line.replyTimeoutSeconds, replyTimeout);
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown command") << QStringList{"sned"} << "unknown command 'sned'";
        QTest::newRow("unknown option") << QStringList{"--adress", "x"} << "unknown option '--adress'";
        QTest::newRow("send without address") << QStringList{"send", "min"} << "send needs --address HOST";
        QTest::newRow("send without frame")
            << QStringList{"send", "--address", "h"}
            << "send needs one frame name: standard, long, noadd, min or max, or a negative frame: bad-length, "
               "short-length, fields-52, fields-54, bad-code, empty-body";
        QTest::newRow("unknown frame") << QStringList{"send", "huge", "--address", "h"}
                                       << "unknown frame 'huge'; the frames are: standard, long, noadd, min, max, "
                                          "bad-length, short-length, fields-52, fields-54, bad-code, empty-body";
        QTest::newRow("two ports") << QStringList{"send", "min", "--address", "[::1]:1", "--port", "2"}
                                   << "--address gives port 1 and --port 2";
        QTest::newRow("brackets not closed") << QStringList{"send", "min", "--address", "[::1"}
                                             << "--address: '[::1' is not a host, an address or [IPv6], with :PORT from 1 "
                                                "to 65535 if any";
        QTest::newRow("a port that is not one") << QStringList{"send", "min", "--address", "h:0"}
                                                << "--address: 'h:0' is not a host, an address or [IPv6], with :PORT from 1 "
                                                   "to 65535 if any";
        QTest::newRow("TLS options without --tls")
            << QStringList{"send", "min", "--address", "h", "--tls-ca", "ca.pem"} << "the --tls-* options need --tls";
        QTest::newRow("resumption without --tls")
            << QStringList{"replay", "f", "--address", "h", "--tls-resume"} << "the --tls-* options need --tls";
        QTest::newRow("resumption for check") << QStringList{"check", "f", "--tls-resume"} << "unknown option '--tls-resume'";
        QTest::newRow("a certificate without its key")
            << QStringList{"send", "min", "--address", "h", "--tls", "--tls-cert", "c"} << "--tls-cert and --tls-key go together";
        QTest::newRow("a name to bind to") << QStringList{"send", "min", "--address", "h", "--bind", "localhost"}
                                           << "--bind: 'localhost' is not an IPv4 or IPv6 address";
        QTest::newRow("no connect time") << QStringList{"replay", "f", "--address", "h", "--connect-timeout", "0"}
                                         << "--connect-timeout: '0' is not a number of seconds from 0.001 to 86400";
        QTest::newRow("port zero") << QStringList{"send", "min", "--address", "h", "--port", "0"}
                                   << "--port: '0' is not a port from 1 to 65535";
        QTest::newRow("port letters") << QStringList{"--port", "http"} << "--port: 'http' is not a port from 1 to 65535";
        QTest::newRow("count zero") << QStringList{"send", "min", "--address", "h", "--count", "0"}
                                    << "--count: '0' is not a whole number from 1 to 2147483647";
        QTest::newRow("negative period") << QStringList{"replay", "f", "--address", "h", "--period", "-1"}
                                         << "--period: '-1' is not a number of seconds from 0 to 86400";
        QTest::newRow("zero give-up time") << QStringList{"replay", "f", "--address", "h", "--give-up-after", "0"}
                                           << "--give-up-after: '0' is not a number of seconds from 0.001 to 86400";
        QTest::newRow("give-up time past a day") << QStringList{"replay", "f", "--address", "h", "--give-up-after", "86401"}
                                                 << "--give-up-after: '86401' is not a number of seconds from 0.001 to 86400";
        QTest::newRow("give-up time for send")
            << QStringList{"send", "min", "--address", "h", "--give-up-after", "1"} << "unknown option '--give-up-after'";
        QTest::newRow("zero reply time-out") << QStringList{"send", "min", "--address", "h", "--reply-timeout", "0"}
                                             << "--reply-timeout: '0' is not a number of seconds from 0.001 to 86400";
        QTest::newRow("reply time-out below a millisecond")
            << QStringList{"send", "min", "--address", "h", "--reply-timeout", "1e-9"}
            << "--reply-timeout: '1e-9' is not a number of seconds from 0.001 to 86400";
        QTest::newRow("value missing") << QStringList{"send", "min", "--address"} << "--address needs a value";
        QTest::newRow("count for replay") << QStringList{"replay", "f", "--address", "h", "--count", "2"}
                                          << "unknown option '--count'";
        QTest::newRow("address for check") << QStringList{"check", "f", "--address", "h"} << "unknown option '--address'";
        QTest::newRow("two files") << QStringList{"check", "f", "g"} << "check needs one data file";
        QTest::newRow("count for replay, after =")
            << QStringList{"replay", "f", "--address", "h", "--count=2"} << "unknown option '--count'";
        QTest::newRow("period for send") << QStringList{"send", "min", "--address", "h", "--period", "1"}
                                         << "unknown option '--period'";
        QTest::newRow("reply time-out for the window")
            << QStringList{"--reply-timeout", "3"} << "unknown option '--reply-timeout'";
        QTest::newRow("port for check") << QStringList{"check", "f", "--port=7"} << "unknown option '--port'";
        QTest::newRow("packets for check") << QStringList{"check", "f", "--packets", "1"} << "unknown option '--packets'";
        QTest::newRow("bad value after =") << QStringList{"send", "min", "--address=h", "--count=0"}
                                           << "--count: '0' is not a whole number from 1 to 2147483647";
        QTest::newRow("empty value after =") << QStringList{"--port="} << "--port: '' is not a port from 1 to 65535";
        QTest::newRow("first bad value named") << QStringList{"send", "min", "--address", "h", "--count", "0", "--port", "0"}
                                               << "--count: '0' is not a whole number from 1 to 2147483647";
        QTest::newRow("value missing at the end")
            << QStringList{"replay", "f", "--address", "h", "--period"} << "--period needs a value";
        QTest::newRow("option after -- is an argument")
            << QStringList{"send", "--address", "h", "--", "min", "--count"}
            << "send needs one frame name: standard, long, noadd, min or max, or a negative frame: bad-length, "
               "short-length, fields-52, fields-54, bad-code, empty-body";
        QTest::newRow("unknown single-dash option") << QStringList{"-x"} << "unknown option '-x'";
        // The parser alone does not know Qt's own options; QApplication takes them first.
        QTest::newRow("Qt's own option") << QStringList{"-platform", "offscreen"} << "unknown option '-platform'";
        QTest::newRow("command after an option") << QStringList{"--port", "7", "send", "min"} << "unknown command 'send'";
        QTest::newRow("unknown command asking for help") << QStringList{"sned", "--help"} << "unknown command 'sned'";
        QTest::newRow("negative budget") << QStringList{"replay", "f", "--address", "h", "--packets", "-1"}
                                         << "--packets: '-1' is not a whole number from 0 to 2147483647";
        QTest::newRow("no connections") << QStringList{"send", "min", "--address", "h", "--connections", "0"}
                                        << "--connections: '0' is not a whole number from 1 to 2147483647";
        // What the descriptor limit allows is checked as the run is set up, not by the parser.
        QTest::newRow("too many connections") << QStringList{"send", "min", "--address", "h", "--connections=2147483648"}
                                              << "--connections: '2147483648' is not a whole number from 1 to 2147483647";
        QTest::newRow("too many threads") << QStringList{"replay", "f", "--address", "h", "--threads", "257"}
                                          << "--threads: '257' is not a whole number from 1 to 256";
        QTest::newRow("no rate") << QStringList{"send", "min", "--address", "h", "--rate", "0"}
                                 << "--rate: '0' is not a number of frames a second from 0.001 to 1000000";
        QTest::newRow("rate too high") << QStringList{"send", "min", "--address", "h", "--rate", "1000001"}
                                       << "--rate: '1000001' is not a number of frames a second from 0.001 to 1000000";
        QTest::newRow("rate too low to pace") << QStringList{"send", "min", "--address", "h", "--rate", "1e-10"}
                                              << "--rate: '1e-10' is not a number of frames a second from 0.001 to 1000000";
        QTest::newRow("count past the range") << QStringList{"send", "min", "--address", "h", "--count", "99999999999"}
                                              << "--count: '99999999999' is not a whole number from 1 to 2147483647";
        QTest::newRow("shard past the count") << QStringList{"replay", "f", "--address", "h", "--shard", "3/2"}
                                              << "--shard: '3/2' is not I/N with I from 0 to N - 1";
        QTest::newRow("shard without a count")
            << QStringList{"replay", "f", "--address", "h", "--shard", "1"} << "--shard: '1' is not I/N with I from 0 to N - 1";
        // A threshold is refused before anything is sent, in the words of its parser.
        QTest::newRow("threshold without a unit") << QStringList{"send", "min", "--address", "h", "--threshold", "p99<5"}
                                                  << "--threshold: 'p99<5' is not a threshold: p99 needs a unit: us, ms or s";
        QTest::newRow("threshold for merge, the second one")
            << QStringList{"merge", "s.json", "--threshold", "rate>=99%", "--threshold", "p42<1ms"}
            << "--threshold: 'p42<1ms' is not a threshold: unknown figure "
               "'p42'; the figures are min, mean, p50, p90, p95, p99, "
               "p99.9, max, failed, not-answered, not-matched, rate";
        QTest::newRow("threshold for check")
            << QStringList{"check", "f", "--threshold", "p99<5ms"} << "unknown option '--threshold'";
        QTest::newRow("bad pattern") << QStringList{"send", "min", "--address", "h", "--expect", "("}
                                     << "--expect: '(' is not a regular expression: missing closing parenthesis";
        // The value is quoted as written, even where it looks like a placeholder of the message.
        QTest::newRow("value like a placeholder") << QStringList{"send", "min", "--address", "h", "--connections", "%2"}
                                                  << "--connections: '%2' is not a whole number from 1 to 2147483647";
        // Each option is known only to the commands that take it.
        QTest::newRow("shard for check") << QStringList{"check", "f", "--shard", "0/2"} << "unknown option '--shard'";
        QTest::newRow("packets for send") << QStringList{"send", "min", "--address", "h", "--packets", "1"}
                                          << "unknown option '--packets'";
        QTest::newRow("connections for the window") << QStringList{"--connections", "2"} << "unknown option '--connections'";
        QTest::newRow("expect for the window") << QStringList{"--expect", "ACK"} << "unknown option '--expect'";
        QTest::newRow("threads for check") << QStringList{"check", "f", "--threads", "2"} << "unknown option '--threads'";
        QTest::newRow("junit for check") << QStringList{"check", "f", "--junit", "j.xml"} << "unknown option '--junit'";
        QTest::newRow("log file for check") << QStringList{"check", "f", "--log-file", "l"} << "unknown option '--log-file'";
        QTest::newRow("duration for replay")
            << QStringList{"replay", "f", "--address", "h", "--duration", "3"} << "unknown option '--duration'";
        QTest::newRow("no duration") << QStringList{"send", "min", "--address", "h", "--duration", "0"}
                                     << "--duration: '0' is not a number of seconds from 0.001 to 86400";
        QTest::newRow("quiet takes no value")
            << QStringList{"send", "min", "--address", "h", "--quiet=yes"} << "--quiet takes no value";
        QTest::newRow("merge without summaries")
            << QStringList{"merge", "--plot", "p.svg"} << "merge needs one or more summaries";
        QTest::newRow("results for merge") << QStringList{"merge", "s.json", "--results", "r"} << "unknown option '--results'";
        // When a reply is whole.
        const QString untilWanted = QStringLiteral("is not a text of ASCII characters and the escapes \\r, \\n, \\xHH and \\\\");
        const auto untilRow = [&untilWanted](const char *name, const QString &text) {
            QTest::newRow(name) << QStringList{"send", "min", "--address", "h", "--reply-until", text}
                                << QStringLiteral("--reply-until: '%1' ").arg(text) + untilWanted;
        };
        untilRow("an empty reply end", QString());
        untilRow("an unknown escape", QStringLiteral("OK\\t"));
        untilRow("a backslash at the end", QStringLiteral("OK\\"));
        untilRow("\\x with one digit", QStringLiteral("\\x4"));
        untilRow("\\x with a digit that is not hexadecimal", QStringLiteral("\\x4g"));
        untilRow("\\x with a sign", QStringLiteral("\\x+4"));
        untilRow("a character that is not ASCII", QStringLiteral("OK\u00e9"));
        QTest::newRow("no reply bytes") << QStringList{"send", "min", "--address", "h", "--reply-bytes", "0"}
                                        << "--reply-bytes: '0' is not a whole number from 1 to 1048576";
        QTest::newRow("reply bytes above the link's bound")
            << QStringList{"replay", "f", "--address", "h", "--reply-bytes=1048577"}
            << "--reply-bytes: '1048577' is not a whole number from 1 to 1048576";
        QTest::newRow("no idle time") << QStringList{"send", "min", "--address", "h", "--reply-idle-ms", "0"}
                                      << "--reply-idle-ms: '0' is not a whole number of milliseconds from 1 to 86400000";
        QTest::newRow("an idle time in seconds") << QStringList{"send", "min", "--address", "h", "--reply-idle-ms", "0.5"}
                                                 << "--reply-idle-ms: '0.5' is not a whole number of milliseconds from 1 to "
                                                    "86400000";
        QTest::newRow("reply end for check")
            << QStringList{"check", "f", "--reply-bytes", "3"} << "unknown option '--reply-bytes'";
        addStartRefusals();
    }

    // The reply end options, as the links of a run are given them: without any, no rule.
    // The start times accepted, to the nanosecond, and the rate that each runner of a send is
    // given.
    void startAndShare_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("startAtNs"); // -1: none
        QTest::addColumn<double>("rate"); // the run's, -1: none
        const QStringList send{"send", "min", "--address", "h"};
        QTest::newRow("none") << send << qint64(-1) << -1.0;
        QTest::newRow("UTC") << send + QStringList{"--start-at", "2027-01-02T14:00:00Z"} << qint64(1798898400) * 1000000000
                             << -1.0;
        QTest::newRow("an offset and milliseconds")
            << send + QStringList{"--start-at=2027-01-02T15:00:00.250+01:00"} << qint64(1798898400250) * 1000000 << -1.0;
        QTest::newRow("a negative offset") << send + QStringList{"--start-at", "2027-01-02T09:30:00-04:30"}
                                           << qint64(1798898400) * 1000000000 << -1.0;
        QTest::newRow("nanoseconds") << send + QStringList{"--start-at", "2027-01-02T14:00:00.000000001Z"}
                                     << qint64(1798898400) * 1000000000 + 1 << -1.0;
        QTest::newRow("epoch seconds") << send + QStringList{"--start-at", "@1798898400"} << qint64(1798898400) * 1000000000
                                       << -1.0;
        QTest::newRow("epoch seconds with decimals")
            << QStringList{"replay", "f", "--address", "h", "--start-at", "@1798898400.5"}
            << qint64(1798898400) * 1000000000 + 500000000 << -1.0;
        // A time past is a run that starts late, not a mistake.
        QTest::newRow("long past") << send + QStringList{"--start-at", "@0"} << qint64(0) << -1.0;
        const qint64 nearlyADay = QDateTime::currentSecsSinceEpoch() + 86400 - 3600;
        QTest::newRow("within a day") << send + QStringList{"--start-at", QStringLiteral("@%1").arg(nearlyADay)}
                                      << nearlyADay * 1000000000 << -1.0;
        QTest::newRow("a runner's share of the rate")
            << send + QStringList{"--rate", "30", "--shard", "2/3"} << qint64(-1) << 10.0;
        QTest::newRow("a runner's share of a rate that does not divide")
            << send + QStringList{"--rate", "10", "--shard", "0/4"} << qint64(-1) << 2.5;
        QTest::newRow("a replay's shard keeps the rate")
            << QStringList{"replay", "f", "--address", "h", "--rate", "30", "--shard", "2/3"} << qint64(-1) << 30.0;
    }

    void startAndShare()
    {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, startAtNs);
        QFETCH(double, rate);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
        QCOMPARE(parsed.commandLine->startAtNs.value_or(-1), startAtNs);
        const RunOptions options = runOptionsOf(*parsed.commandLine);
        QCOMPARE(options.startAtNs.value_or(-1), startAtNs);
        QCOMPARE(options.rate.value_or(-1), rate);
    }

    void replyEnd_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("until");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("idleMs");
        QTest::newRow("none") << QStringList{} << "" << 0 << 0;
        QTest::newRow("a text as written") << QStringList{"--reply-until", "OK"} << "OK" << 0 << 0;
        QTest::newRow("the escapes") << QStringList{"--reply-until=\\r\\n\\\\\\x00\\x7F\\xfF"}
                                     << QStringLiteral("\r\n\\") + QChar(0) + QChar(0x7f) + QChar(0xff) << 0 << 0;
        QTest::newRow("a backslash before a letter that is escaped") << QStringList{"--reply-until", "\\\\n"} << "\\n" << 0 << 0;
        QTest::newRow("bytes, the least and the most")
            << QStringList{"--reply-bytes", "1", "--reply-bytes", "1048576"} << "" << 1048576 << 0;
        QTest::newRow("all three") << QStringList{"--reply-idle-ms", "86400000", "--reply-until", "K", "--reply-bytes", "3"}
                                   << "K" << 3 << 86400000;
    }

    void replyEnd()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, until);
        QFETCH(int, bytes);
        QFETCH(int, idleMs);
        for (const QStringList &command : {QStringList{"send", "min"}, QStringList{"replay", "f"}}) {
            const ParsedCommandLine parsed = CommandLine::parse(command + QStringList{"--address", "h"} + options);
            QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
            QString problem;
            const std::optional<LinkSettings> settings = linkSettingsOf(*parsed.commandLine, problem);
            QVERIFY2(settings, qPrintable(problem));
            QCOMPARE(settings->replyEnd.until, until);
            QCOMPARE(settings->replyEnd.bytes, qsizetype(bytes));
            QCOMPARE(settings->replyEnd.idleMs, idleMs);
        }
    }

    // The options of a run of any length: a time without a count is unlimited, with one the
    // first to come ends the run; the switches; the summaries that merge takes.
    void runOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("duration"); // -1: none
        QTest::addColumn<bool>("countGiven");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("progress"); // -1: as the outputs are, 0 off, 1 on
        QTest::addColumn<QStringList>("summaries");
        QTest::newRow("a time") << QStringList{"send", "min", "--address", "h", "--duration", "2.5", "-q"} << 2.5 << false << true
                                << -1 << QStringList{};
        QTest::newRow("a time and a count") << QStringList{"send",         "min",     "--address", "h",
                                                           "--duration=3", "--count", "9",         "--progress"}
                                            << 3.0 << true << false << 1 << QStringList{};
        QTest::newRow("quiet, no progress") << QStringList{"replay", "f", "--address", "h", "--quiet", "--no-progress"} << -1.0
                                            << false << true << 0 << QStringList{};
        QTest::newRow("merge") << QStringList{"merge", "a.json", "b.json", "--summary", "all.json"} << -1.0 << false << false
                               << -1 << QStringList{"a.json", "b.json"};
    }

    // How long a replay goes on without a record taken: a minute unless given.
    void giveUpAfter_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("seconds");
        QTest::newRow("the default") << QStringList{"replay", "f", "--address", "h"} << 60.0;
        QTest::newRow("a part of a second") << QStringList{"replay", "f", "--address", "h", "--give-up-after", "0.5"} << 0.5;
        QTest::newRow("a day") << QStringList{"replay", "f", "--address", "h", "--give-up-after=86400"} << 86400.0;
    }

    void giveUpAfter()
    {
        QFETCH(QStringList, arguments);
        QFETCH(double, seconds);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
        QCOMPARE(parsed.commandLine->giveUpAfterSeconds, seconds);
    }

    void runOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(double, duration);
        QFETCH(bool, countGiven);
        QFETCH(bool, quiet);
        QFETCH(int, progress);
        QFETCH(QStringList, summaries);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
        const CommandLine &line = *parsed.commandLine;
        QCOMPARE(line.durationSeconds.value_or(-1), duration);
        QCOMPARE(line.countGiven, countGiven);
        QCOMPARE(line.quiet, quiet);
        QCOMPARE(line.progress ? int(*line.progress) : -1, progress);
        QCOMPARE(line.summaries, summaries);
        QCOMPARE(line.arguments, arguments);
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        // A refused line must yield no parsed line at all, so a caller cannot go on with half-read
        // options.
        QVERIFY(!parsed.commandLine);
        QCOMPARE(parsed.error, error);
    }

    // The load and report options, which the accepted lines above leave unset.
    void loadAndReports_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("connections"); // -1: not given
        QTest::addColumn<int>("threads"); // -1: not given
        QTest::addColumn<double>("rate"); // -1: not given
        QTest::addColumn<QString>("shard"); // I/N, empty when not given
        QTest::addColumn<QString>("expect");
        QTest::addColumn<QString>("junit");
        QTest::addColumn<QString>("results");
        QTest::addColumn<QString>("logFile");
        QTest::newRow("none") << QStringList{"send", "min", "--address", "h"} << -1 << -1 << -1.0 << ""
                              << ""
                              << ""
                              << ""
                              << "";
        QTest::newRow("send, all of them")
            << QStringLiteral("send min --address h --connections=100000 --threads 256 --rate 0.5 --expect NAK.* "
                              "--junit j.xml --results r.jsonl --log-file l.log")
                   .split(u' ')
            << 100000 << 256 << 0.5 << ""
            << "NAK.*"
            << "j.xml"
            << "r.jsonl"
            << "l.log";
        QTest::newRow("replay, a shard") << QStringList{"replay", "f", "--address", "h", "--shard", "2/3", "--rate=1000000"} << -1
                                         << -1 << 1000000.0 << "2/3"
                                         << ""
                                         << ""
                                         << ""
                                         << "";
        QTest::newRow("send, a shard") << QStringList{"send", "min", "--address", "h", "--shard=0/3", "--rate", "10"} << -1 << -1
                                       << 10.0 << "0/3"
                                       << ""
                                       << ""
                                       << ""
                                       << "";
        QTest::newRow("the window's log file") << QStringList{"--log-file=w.log"} << -1 << -1 << -1.0 << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "w.log";
    }

    void loadAndReports()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, connections);
        QFETCH(int, threads);
        QFETCH(double, rate);
        QFETCH(QString, shard);
        QFETCH(QString, expect);
        QFETCH(QString, junit);
        QFETCH(QString, results);
        QFETCH(QString, logFile);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
        const CommandLine &line = *parsed.commandLine;
        QCOMPARE(line.connections.value_or(-1), connections);
        QCOMPARE(line.threads.value_or(-1), threads);
        QCOMPARE(line.rate.value_or(-1), rate);
        // Put back together as "index/count" so that one text column can check both parts: index 2
        // and count 3 give "2/3".
        QCOMPARE(line.shard ? QStringLiteral("%1/%2").arg(line.shard->index).arg(line.shard->count) : QString(), shard);
        QCOMPARE(line.expect.value_or(QString()), expect);
        QCOMPARE(line.junitFile.value_or(QString()), junit);
        QCOMPARE(line.resultsFile.value_or(QString()), results);
        QCOMPARE(line.logFile.value_or(QString()), logFile);
        // A pattern, a JUnit file or a results file counts as asking for reports, while a log file
        // alone does not: the row with only w.log expects false.
        QCOMPARE(line.asksForReports(), !expect.isEmpty() || !junit.isEmpty() || !results.isEmpty());
    }

    // Qt's own options are single-dash words on a line without a command.
    void mayHoldQtOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("mayHold");
        QTest::newRow("nothing") << QStringList{} << false;
        QTest::newRow("window options") << QStringList{"--address", "h", "--port=7"} << false;
        QTest::newRow("-h and -V") << QStringList{"-h", "-V"} << false;
        QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << true;
        QTest::newRow("-style after an option") << QStringList{"--port", "7", "-style", "fusion"} << true;
        QTest::newRow("after --") << QStringList{"--", "-platform"} << false;
        QTest::newRow("a command") << QStringList{"send", "min", "-platform", "offscreen"} << false;
    }

    void mayHoldQtOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, mayHold);
        QCOMPARE(CommandLine::mayHoldQtOptions(arguments), mayHold);
    }

    // The window's line once QApplication has taken Qt's own options out of it.
    void windowLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        QTest::newRow("preset") << QStringList{"--address=127.0.0.1"} << "127.0.0.1"
                                << "";
        // Unlike the general parse, which accepts send as a command, this one treats the word as
        // an error in a window line.
        QTest::newRow("a command is no window option") << QStringList{"send", "min"} << ""
                                                       << "unknown command 'send'";
        QTest::newRow("typo") << QStringList{"--adress", "h"} << ""
                              << "unknown option '--adress'";
    }

    void windowLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, address);
        QFETCH(QString, error);
        const ParsedCommandLine parsed = CommandLine::parseWindowLine(arguments);
        QCOMPARE(parsed.error, error);
        // Ties the two results together: there is a parsed line exactly when the error is empty.
        QCOMPARE(parsed.commandLine.has_value(), error.isEmpty());
        // Rows that expect an error have no parsed line to look into, so the field checks are
        // skipped for them.
        if (parsed.commandLine) {
            QCOMPARE(parsed.commandLine->command, CommandLine::Command::Window);
            QCOMPARE(parsed.commandLine->address.value_or(QString()), address);
        }
    }

    // --help lists the commands and every option with its default, each entry as it reads.
    void usage_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("first line") << "Usage:";
        QTest::newRow("send") << "  ipnd-testgen send standard|long|noadd|min|max|NEGATIVE\n"
                                 "        --address HOST [--port PORT] [--count N] [--duration SECONDS]\n"
                                 "        [--reply-timeout SECONDS] [--connect-timeout SECONDS] [--bind ADDRESS]";
        QTest::newRow("replay from standard input") << "  ipnd-testgen replay FILE|-\n"
                                                       "        --address HOST [--port PORT] [--period SECONDS] [--packets N]";
        QTest::newRow("merge") << "  ipnd-testgen merge SUMMARY... [--summary FILE] [--plot FILE]";
        QTest::newRow("check") << "  ipnd-testgen check FILE|-";
        QTest::newRow("a negative frame") << "  bad-length: the length field one more than the body;\n"
                                             "      a sound receiver waits for the missing byte, then refuses the body as too\n"
                                             "        short.";
        QTest::newRow("--expect") << "  --expect REGEX             send and replay: a regular expression that the\n"
                                     "                             whole reply must match; a reply that does not is a\n"
                                     "                             failed exchange (default: any reply).";
        QTest::newRow("--reply-until") << "  --reply-until TEXT         send and replay: the reply is whole once what came\n"
                                          "                             ends with TEXT, which takes the escapes \\r, \\n,\n"
                                          "                             \\xHH and \\\\ (default: the first read is the reply;\n"
                                          "                             with --reply-bytes or --reply-idle-ms, the first\n"
                                          "                             that holds ends it).";
        QTest::newRow("--help") << "  -h, --help                 Show this help and exit.";
        QTest::newRow("--version") << "  -V, --version              Show the version and exit.";
        QTest::newRow("--address") << "  --address HOST             The receiver: a host name, an IPv4 or IPv6 address\n"
                                      "                             or [IPv6], each optionally with :PORT (HOST:PORT,\n"
                                      "                             [IPv6]:PORT). send and replay need it; without it\n"
                                      "                             the window's address box reads 192.168.0.66.";
        QTest::newRow("--connect-timeout, the longest name")
            << "  --connect-timeout SECONDS  send and replay: how long a connection may take to\n"
               "                             be made, with TLS its handshake too, before the\n"
               "                             frame counts as not sent (default 10).";
        QTest::newRow("--log-file, the last option")
            << "  --log-file FILE            Append every event-log line, with its date and\n"
               "                             time, to FILE.\n"
               "An option takes its value as the next argument or after '=' (--port=50003);";
        QTest::newRow("-- and =") << "An option takes its value as the next argument or after '=' (--port=50003);\n"
                                     "'--' ends the options, so that a data file's name may start with '-'.";
        QTest::newRow("--results, or - for standard output")
            << "  --results FILE             send and replay: write one JSON line per frame\n"
               "                             offered to FILE, or - for standard output, as the\n"
               "                             run goes.";
        QTest::newRow("- for standard output") << "'--' ends the options, so that a data file's name may start with '-'.\n"
                                                  "With - for standard output (one of --junit, --results and --summary at\n"
                                                  "most), the lines that standard output shows otherwise go to standard error,\n"
                                                  "and the progress line is off unless --progress is given.";
        QTest::newRow("the stop signals") << "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM, after the summary";
    }

    void usage()
    {
        QFETCH(QString, entry);
        // The line break put in front lets an entry match at the very start of the text, as
        // "Usage:" does. With a break on both sides, an entry matches only as whole lines: "
        // ipnd-testgen check FILE" would fail if more words followed it on its line.
        const QString text = u'\n' + CommandLine::usage();
        QVERIFY2(text.contains(u'\n' + entry + u'\n'), qPrintable(CommandLine::usage()));
    }
};

// Runs the tests without creating an application object, so the parser functions called here must
// work without one.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
