// The start-up of ipnd-testgen, run as a process: bad usage, help and version (ipnd-receiver's
// too), Qt's own options for the window, the window with no display, ipnd-testgen without the
// window's program, and output times in any locale.
#include "Version.h"
#include "support/Processes.h"
#include "support/TestReceiver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Programs;

class tst_Startup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badUsageExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no address") << QStringList{"send", "min"} << "ipnd-testgen: send needs --address HOST\n";
        QTest::newRow("bad port") << QStringList{"send", "min", "--address", "127.0.0.1", "--port", "99999"}
                                  << "ipnd-testgen: --port: '99999' is not a port from 1 to 65535\n";
        QTest::newRow("bad host") << QStringList{"send", "min", "--address", "no such host"}
                                  << "ipnd-testgen: --address: 'no such host' cannot be used: ";
        QTest::newRow("missing data file") << QStringList{"check", "/nonexistent/x.dat"}
                                           << "ipnd-testgen: cannot open the data file '/nonexistent/x.dat'\n";
        QTest::newRow("directory as data file")
            << QStringList{"replay", "/", "--address", "127.0.0.1"} << "ipnd-testgen: cannot open the data file '/'\n";
        QTest::newRow("window option typo") << QStringList{"--adress", "127.0.0.1"}
                                            << "ipnd-testgen: unknown option '--adress'\n";
        QTest::newRow("values after =") << QStringList{"send", "min", "--address=127.0.0.1", "--port=99999"}
                                        << "ipnd-testgen: --port: '99999' is not a port from 1 to 65535\n";
        QTest::newRow("option of another command")
            << QStringList{"check", "f", "--count=2"} << "ipnd-testgen: unknown option '--count'\n";
        QTest::newRow("-- ends the options")
            << QStringList{"check", "--", "--count"} << "ipnd-testgen: cannot open the data file '--count'\n";
        QTest::newRow("value missing") << QStringList{"replay", "f", "--address", "127.0.0.1", "--period"}
                                       << "ipnd-testgen: --period needs a value\nTry 'ipnd-testgen --help'.\n";
        QTest::newRow("no connections") << QStringList{"send", "min", "--address", "127.0.0.1", "--connections", "0"}
                                        << "ipnd-testgen: --connections: '0' is not a whole number from 1 to 2147483647\n";
        QTest::newRow("shard past the count") << QStringList{"replay", "f", "--address", "127.0.0.1", "--shard", "3/3"}
                                              << "ipnd-testgen: --shard: '3/3' is not I/N with I from 0 to N - 1\n";
        QTest::newRow("no rate") << QStringList{"send", "min", "--address", "127.0.0.1", "--rate", "0"}
                                 << "ipnd-testgen: --rate: '0' is not a number of frames a second from 0.001 to 1000000\n";
    }

    void badUsageExitsWithTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run result = testgen(arguments);
        QCOMPARE(result.status, 2);
        // Only the start is compared, so a reason or a hint may follow; the whole text is shown
        // when the check fails. Standard output has to stay empty, so that a program reading it
        // does not take an error for a result.
        QVERIFY2(result.err.startsWith(error), qPrintable(result.err));
        QVERIFY(result.out.isEmpty());
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines"); // the first line, then lines that follow it
        QTest::addColumn<bool>("whole"); // the lines are the whole output
        const QString testgen = QStringLiteral(IPND_TESTGEN);
        const QString receiver = QStringLiteral(IPND_RECEIVER);
        const QStringList testgenHelp = {
            "Usage:",
            "  -h, --help                 Show this help and exit.",
            "  -V, --version              Show the version and exit.",
            "  --address HOST             The receiver: a host name, an IPv4 or IPv6 address",
            "  --port PORT                The receiver's port, 1 to 65535 (default 50003).",
            "  --count N                  send: how many times to send the frame, one",
            "  --period SECONDS           replay: the time between cycles; 0 runs the next",
            "  --packets N                replay: at most N distinct records offered; records",
            "  --reply-timeout SECONDS    send and replay: how long to wait for a reply",
            "Exit status:",
            "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM, after the summary",
        };
        const QStringList receiverHelp = {
            "Usage: ipnd-receiver [--listen ADDRESS:PORT] [--reply TEXT]",
            "  -h, --help             Show this help and exit.",
            "  -V, --version          Show the version and exit.",
            "  --listen ADDRESS:PORT  Listen on that address and port: [::1]:50003 for IPv6,",
            "                         port 0 for any free port (default 127.0.0.1:50003).",
            "  --reply TEXT           The reply to an accepted frame (default ACK).",
            "  --reject-reply TEXT    The reply to a rejected frame (default NAK).",
            "  --close-without-reply  Close once the frame is in, without a reply.",
            "  --no-reply             Keep the connection open and never reply.",
            "  --delay-ms N           Wait N ms before replying (default 0).",
            "  --reply-in-pieces      Reply one byte at a time, 20 ms apart.",
            "  --jsonl                Print verdicts as JSON lines.",
            "  --frame-timeout-ms N   Judge a frame that stops arriving after N ms (default",
            "  --exit-after N         Stop after N frames (default: run until stopped).",
            "  --max-connections N    Hold at most N connections at once (default 256); more",
        };
        QTest::newRow("testgen --help") << testgen << QStringList{"--help"} << testgenHelp << false;
        QTest::newRow("testgen -h") << testgen << QStringList{"-h"} << testgenHelp << false;
        QTest::newRow("testgen --version") << testgen << QStringList{"--version"}
                                           << QStringList{QStringLiteral("ipnd-testgen " IPND_VERSION_STRING)} << true;
        QTest::newRow("testgen -V") << testgen << QStringList{"-V"}
                                    << QStringList{QStringLiteral("ipnd-testgen " IPND_VERSION_STRING)} << true;
        QTest::newRow("receiver --help") << receiver << QStringList{"--help"} << receiverHelp << false;
        QTest::newRow("receiver -h") << receiver << QStringList{"-h"} << receiverHelp << false;
        QTest::newRow("receiver --version") << receiver << QStringList{"--version"}
                                            << QStringList{QStringLiteral("ipnd-receiver " IPND_VERSION_STRING)} << true;
        QTest::newRow("receiver -V") << receiver << QStringList{"-V"}
                                     << QStringList{QStringLiteral("ipnd-receiver " IPND_VERSION_STRING)} << true;
    }

    // -v is verbose in the tools users come from: it is refused, loudly, rather than taken for
    // the version, so that a script that adds it does not pass without a run. The help fits 80
    // columns.
    void verboseIsNotTheVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // its first line
        QTest::newRow("testgen send -v") << QStringLiteral(IPND_TESTGEN)
                                         << QStringList{"send", "min", "--address", "127.0.0.1", "-v"}
                                         << "ipnd-testgen: unknown option '-v'";
        QTest::newRow("testgen -v") << QStringLiteral(IPND_TESTGEN) << QStringList{"-v"} << "ipnd-testgen: unknown option '-v'";
        QTest::newRow("receiver -v") << QStringLiteral(IPND_RECEIVER) << QStringList{"-v"}
                                     << "ipnd-receiver: unknown option '-v'";
    }

    void verboseIsNotTheVersion()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run result = run(program, arguments);
        QCOMPARE(result.status, 2);
        QVERIFY(result.out.isEmpty());
        QCOMPARE(result.err.section(u'\n', 0, 0), error);
    }

    void helpFitsEightyColumns_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("testgen") << QStringLiteral(IPND_TESTGEN);
        QTest::newRow("receiver") << QStringLiteral(IPND_RECEIVER);
    }

    void helpFitsEightyColumns()
    {
        QFETCH(QString, program);
        const Run result = run(program, {"--help"});
        QCOMPARE(result.status, 0);
        for (const QString &line : result.out)
            QVERIFY2(line.size() <= 80, qPrintable(QStringLiteral("%1 characters: %2").arg(line.size()).arg(line)));
    }

    void helpAndVersion()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        QFETCH(bool, whole);
        const Run result = run(program, arguments);
        QCOMPARE(result.status, 0);
        QVERIFY(result.err.isEmpty());
        // For a version row this settles everything, and the checks below hold as a matter of
        // course. They matter for the help rows, where only the first line has a fixed place and
        // the others may stand anywhere.
        if (whole)
            QCOMPARE(result.out, lines);
        // Calling first() on an empty list is not allowed, so emptiness is ruled out before it.
        QVERIFY(!result.out.isEmpty());
        QCOMPARE(result.out.first(), lines.first());
        for (const QString &line : lines)
            QVERIFY2(result.out.contains(line), qPrintable(line));
    }

    // Qt's own options go to the window's QApplication, and the window's options are read from
    // what it leaves; these lines then stop at a bad window option, before any window opens.
    void qtOptionsGoToTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("-platform, then a typo")
            << QStringList{"-platform", "offscreen", "--adress", "127.0.0.1"} << "ipnd-testgen: unknown option '--adress'\n";
        QTest::newRow("-style, then a bad port")
            << QStringList{"-style", "fusion", "--port=0"} << "ipnd-testgen: --port: '0' is not a port from 1 to 65535\n";
        // The word send is a command only in first place. Here a Qt option comes first, so the
        // line belongs to the window, and what Qt leaves over, send, is refused.
        QTest::newRow("a command after them")
            << QStringList{"-reverse", "send", "min"} << "ipnd-testgen: unknown command 'send'\n";
    }

    void qtOptionsGoToTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // A runtime folder of its own, so that Qt has nothing to say about a missing one.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the QApplication start on a machine without a display; otherwise the run could end
        // there and not reach the option under test.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(IPND_TESTGEN), arguments);
        // No reply from this process is needed, so a blocking wait will do. It lasts at most 30
        // seconds, so a window that opened by mistake and stayed open fails the test instead of
        // hanging it.
        QVERIFY2(process.waitForFinished(30000), "ipnd-testgen did not end");
        // The exit code means something only after a normal exit, so this is checked first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        // The whole error output is compared here, not just its start, so one warning line from Qt
        // is enough to fail it.
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error + "Try 'ipnd-testgen --help'.\n");
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }

    void windowWithoutADisplaySaysSo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("window options") << QStringList{"--address", "127.0.0.1"};
        // Qt's own options on the line must not lead to a different message: the missing display
        // is reported in the same way.
        QTest::newRow("Qt's own options") << QStringList{"-style", "fusion", "--address", "127.0.0.1"};
    }

    void windowWithoutADisplaySaysSo()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With all three variables gone Qt is told of no display and no substitute for one.
        // QT_QPA_PLATFORM has to go as well, since a test run may itself be set to offscreen, and
        // then the window would open.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(IPND_TESTGEN), arguments);
        QVERIFY(process.waitForFinished(30000));
        // A QApplication that finds no display aborts the process, which would show here as a
        // crash; the program has to notice first and end by itself with 2.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QStringLiteral("ipnd-testgen: no display for the window; use send, replay or check, or set QT_QPA_PLATFORM\n"));
    }

    // ipnd-testgen in a folder of an installation's layout, bin/, whose lib/ipnd-testgen holds no
    // window program: a line for the window says where the window is, and the rest runs as ever.
    void aloneWithoutTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments"); // PORT stands for the receiver's port
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line"); // one of the standard output's; empty where there is none
        const QString noWindow = QStringLiteral("ipnd-testgen: the window is in the package ipnd-testgen, which is not "
                                                "installed here; the headless commands are send, replay, check and merge\n");
        QTest::newRow("no arguments") << QStringList{} << 2 << noWindow << QString();
        QTest::newRow("window options") << QStringList{"--address", "127.0.0.1"} << 2 << noWindow << QString();
        QTest::newRow("Qt's own options") << QStringList{"-style", "fusion", "--adress", "x"} << 2 << noWindow << QString();
        QTest::newRow("window option typo") << QStringList{"--adress", "127.0.0.1"} << 2
                                            << "ipnd-testgen: unknown option '--adress'\nTry 'ipnd-testgen --help'.\n"
                                            << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QString()
                                   << QStringLiteral("ipnd-testgen " IPND_VERSION_STRING);
        QTest::newRow("send without an address")
            << QStringList{"send", "min"} << 2 << "ipnd-testgen: send needs --address HOST\nTry 'ipnd-testgen --help'.\n"
            << QString();
        QTest::newRow("send") << QStringList{"send", "min", "--address", "127.0.0.1", "--port", "PORT", "--quiet"} << 0
                              << QString()
                              << "Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0, run ended: count";
    }

    void aloneWithoutTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, line);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A copy, not a link: the program finds its folder through what /proc/self/exe resolves.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("bin")));
        const QString alone = folder.filePath(QStringLiteral("bin/ipnd-testgen"));
        QVERIFY(QFile::copy(QStringLiteral(IPND_TESTGEN), alone));
        TestReceiver receiver;
        arguments.replaceInStrings(QStringLiteral("PORT"), receiver.portText());
        const Run result = run(alone, arguments);
        QCOMPARE(result.status, status);
        QCOMPARE(result.err, error);
        if (line.isEmpty())
            QCOMPARE(result.out, QStringList());
        else
            QVERIFY2(result.out.contains(line), qPrintable(result.out.join(u'\n')));
    }

    // Installed, the window's program is in lib/ipnd-testgen beside the bin folder, and is handed
    // the line as it came: here it finds no display.
    void installedFindsTheWindowInItsLibFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDir root(folder.path());
        QVERIFY(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("lib/ipnd-testgen")));
        const QString program = root.filePath(QStringLiteral("bin/ipnd-testgen"));
        QVERIFY(QFile::copy(QStringLiteral(IPND_TESTGEN), program));
        QVERIFY(QFile::link(QStringLiteral(IPND_TESTGEN_WINDOW),
                            root.filePath(QStringLiteral("lib/ipnd-testgen/ipnd-testgen-window"))));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("--address"), QStringLiteral("127.0.0.1")});
        QVERIFY2(process.waitForFinished(30000), "ipnd-testgen did not end");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QStringLiteral("ipnd-testgen: no display for the window; use send, replay or check, or set QT_QPA_PLATFORM\n"));
        QCOMPARE(process.exitCode(), 2);
    }

    // Programs read the output: its times are hh:mm:ss in every locale.
    void outputTimesDoNotDependOnTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        // The three locales differ in ways that would show in a time: es_ES may write the hour
        // with one digit, en_US adds AM or PM, and fa_IR has digits of its own.
        QTest::newRow("es_ES") << "es_ES.UTF-8";
        QTest::newRow("en_US") << "en_US.UTF-8";
        QTest::newRow("fa_IR") << "fa_IR.UTF-8";
    }

    void outputTimesDoNotDependOnTheLocale()
    {
        QFETCH(QString, locale);
        TestReceiver receiver;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL takes precedence over LANG and the separate LC_ variables, so settings inherited
        // from the machine cannot win over the row's locale.
        environment.insert(QStringLiteral("LC_ALL"), locale);
        environment.insert(QStringLiteral("LANG"), locale);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(IPND_TESTGEN), sendArguments(QStringLiteral("min"), receiver.portText()));
        QSignalSpy finished(&process, &QProcess::finished);
        // Waiting on the signal runs this thread's event loop, which waitForFinished does not do.
        // A receiver served by that loop can therefore answer while the child waits for its reply.
        QVERIFY(finished.wait(30000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // Spelled with 0-9 so that only ASCII digits match. The hour needs two digits, and the
        // space right after the seconds leaves no room for an AM or PM. Being static, the
        // expression is compiled once for all rows.
        static const QRegularExpression stamped(QStringLiteral("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] (TCP|Event|Reply)"));
        // Six lines that are not empty, of which the first four have to begin with a time; the
        // last two are only counted.
        QCOMPARE(out.size(), 6);
        for (const QString &line : out.mid(0, 4))
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
