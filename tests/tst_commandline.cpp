#include "cli/CommandLine.h"

#include <QTest>

Q_DECLARE_METATYPE(CommandLine::Command)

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
        QTest::newRow("window") << QStringList{} << C::Window << "" << "" << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("window preset") << QStringList{"--address", "127.0.0.1", "--port=50010"} << C::Window << ""
                                       << "127.0.0.1" << "50010" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("send") << QStringList{"send", "max", "--address", "::1"} << C::Send << "max" << "::1" << ""
                              << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("send counted") << QStringList{"send", "--count", "5", "noadd", "--address=h", "--reply-timeout", "0.5"}
                                      << C::Send << "noadd" << "h" << "" << 5 << 7.0 << -1 << 0.5;
        QTest::newRow("replay") << QStringList{"replay", "a.dat", "--address", "h", "--period", "0", "--packets", "3", "--port", "7"}
                                << C::Replay << "a.dat" << "h" << "7" << 1 << 0.0 << 3 << 10.0;
        QTest::newRow("replay without a budget") << QStringList{"replay", "a.dat", "--address", "h"} << C::Replay
                                                 << "a.dat" << "h" << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("replay with a budget of 0") << QStringList{"replay", "a.dat", "--address", "h", "--packets=0"}
                                                   << C::Replay << "a.dat" << "h" << "" << 1 << 7.0 << 0 << 10.0;
        QTest::newRow("check") << QStringList{"check", "b.dat"} << C::Check << "b.dat" << "" << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("help anywhere") << QStringList{"send", "--help"} << C::Help << "" << "" << "" << 1 << 7.0 << -1 << 10.0;
        QTest::newRow("version") << QStringList{"--version"} << C::Version << "" << "" << "" << 1 << 7.0 << -1 << 10.0;
    }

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
        QVERIFY2(parsed.commandLine, qPrintable(parsed.error));
        const CommandLine &line = *parsed.commandLine;
        QCOMPARE(line.command, command);
        QCOMPARE(command == CommandLine::Command::Send ? line.frameName : line.dataFile, detail);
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
        QTest::newRow("send without frame") << QStringList{"send", "--address", "h"}
                                            << "send needs one frame name: standard, long, noadd, min or max";
        QTest::newRow("unknown frame") << QStringList{"send", "huge", "--address", "h"}
                                       << "send needs one frame name: standard, long, noadd, min or max";
        QTest::newRow("port zero") << QStringList{"send", "min", "--address", "h", "--port", "0"}
                                   << "--port: '0' is not a port from 1 to 65535";
        QTest::newRow("port letters") << QStringList{"--port", "http"} << "--port: 'http' is not a port from 1 to 65535";
        QTest::newRow("count zero") << QStringList{"send", "min", "--address", "h", "--count", "0"}
                                    << "--count: '0' is not a whole number of at least 1";
        QTest::newRow("negative period") << QStringList{"replay", "f", "--address", "h", "--period", "-1"}
                                         << "--period: '-1' is not a number of seconds from 0 to 86400";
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
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParsedCommandLine parsed = CommandLine::parse(arguments);
        QVERIFY(!parsed.commandLine);
        QCOMPARE(parsed.error, error);
    }
};

QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
