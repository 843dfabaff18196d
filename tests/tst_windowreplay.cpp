// The window's replay (DataFile) driven by calling its tick, with a scripted dialog, against
// receivers on 127.0.0.1.
#include "link/QtTcpSocketControl.h"
#include "link/TcpLinkSender.h"
#include "replay/DataFile.h"
#include "support/DataFiles.h"
#include "support/LinkFixture.h"
#include "support/RecordingFront.h"
#include "support/ScriptedDialog.h"
#include "support/ScriptedSocket.h"
#include "support/SilentReceiver.h"
#include "support/TestReceiver.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString A = QStringLiteral("3|81|alpha record");
const QString B = QStringLiteral("3|82|bravo record");
const QString C = QStringLiteral("3|83|charlie record");

QString frameOf(const QString &record)
{
    return QStringLiteral("0%1%2").arg(record.mid(2, 2)).arg(record.size(), 4, 10, QLatin1Char('0')) + record;
}

// Runs one cycle of the replay and waits, for a bounded time, for it to end: at once, or when the
// link has answered the record it offered.
void runCycle(DataFile &replay)
{
    replay.cycle();
    QVERIFY2(QTest::qWaitFor([&replay] { return !replay.inCycle(); }, 15000), "the cycle did not end");
}

// The replay's offers go to the link as the window sends them: to the address and port the
// fixture holds at that moment.
template<typename Socket>
struct ReplayFixture : LinkFixture<Socket>
{
    RecordingFront front;
    TcpLinkSender sender{this->link, [this] { return TcpLinkSender::Destination{this->address, this->port}; }};
    ScriptedDialog dialog;
    DataFile replay{front, this->log, sender, dialog};
};

struct Fixture : ReplayFixture<QtTcpSocketControl>
{
    Fixture() { port = receiver.portText(); }

    QString writeFile(const QString &name, const QStringList &fileLines) { return writeDataFile(dir, name, fileLines); }

    void start(const QString &answer)
    {
        dialog.answers.append(answer);
        replay.RunControl_Click();
    }

    void runCycle() { ::runCycle(replay); }

    // A cycle, then the reply to what it sent.
    void cycleAndReply()
    {
        const qint32 before = link.Processed();
        const int framesBefore = receiver.connectionCount();
        runCycle();
        if (receiver.connectionCount() > framesBefore || socket.State() != TcpSocketControl::sckClosed)
            QTRY_COMPARE_WITH_TIMEOUT(link.Processed(), before + 1, 5000);
    }

    QStringList sent(const QString &record) const
    {
        return {QStringLiteral("TCP TCP Originate: Local port <%1> Local IP <127.0.0.1 > ").arg(receiver.port()),
                "Event: Connected", "RSFP: Data Sent: " + record, "Event: <127.0.0.1> Data Pkt Rxd"};
    }

    QTemporaryDir dir;
    TestReceiver receiver;
};

// The replay over a scripted socket, whose events the test raises while a cycle's send waits.
struct ScriptedFixture : ReplayFixture<ScriptedSocket>
{
    void runCycle() { ::runCycle(replay); }

    QTemporaryDir dir;
};

const QString Complete = QStringLiteral("SFIP: Packet sequence complete");

} // namespace

class tst_WindowReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QLocale::setDefault(QLocale::c()); }

    // The default path is the test's own, so that a file at the window's (/logs/logs/ipnd.dat,
    // which stopAndStartResumeUnlessAnotherFileIsChosen shows) does not change what a cancel opens.
    void startWithCancelOpensTheDefaultPath_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("nothing there") << false;
        QTest::newRow("a data file there") << true;
    }

    void startWithCancelOpensTheDefaultPath()
    {
        QFETCH(bool, fileThere);
        Fixture f;
        const QString defaultPath = f.dir.filePath(QStringLiteral("ipnd.dat"));
        if (fileThere)
            f.writeFile(QStringLiteral("ipnd.dat"), {"0010101" + A});
        f.replay.setDefaultPath(defaultPath);
        f.replay.RunControl_Click();
        QCOMPARE(f.dialog.title, QStringLiteral("IPND Data File"));
        QCOMPARE(f.dialog.presets, QStringList({defaultPath}));
        QCOMPARE(f.dialog.filter, QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*"));
        QVERIFY(f.dialog.cancelError);
        QCOMPARE(f.front.text(Control::lbIPNDfile), defaultPath);
        QCOMPARE(f.front.text(Control::RunControl), QStringLiteral("Stop"));
        QVERIFY(f.replay.Running());
        QCOMPARE(f.replay.isFileOpen(), fileThere);
        QVERIFY(f.lines.isEmpty());

        QSignalSpy ended(&f.replay, &DataFile::replayEnded);
        for (int i = 0; i < 7; ++i)
            f.replay.Timer1_Timer();
        QCOMPARE(f.front.text(Control::PktNum), QStringLiteral("9999"));
        if (fileThere) {
            QTRY_COMPARE(f.link.Processed(), 1);
            QCOMPARE(f.receiver.received(), QList<QByteArray>({frameOf(A).toLatin1()}));
            QCOMPARE(f.lines, QStringList({Complete}) + f.sent(A));
            QVERIFY(f.replay.Running());
            return;
        }
        QCOMPARE(f.lines, QStringList({"SFIP: No data file open"}));
        QCOMPARE(ended.count(), 1);
        QVERIFY(!f.replay.Running());
        QCOMPARE(f.front.text(Control::RunControl), QStringLiteral("Start"));
    }

    void everySeventhTickIsACycle()
    {
        Fixture f;
        const QString path = f.writeFile(QStringLiteral("one.dat"), {"0010101" + A, "0010101" + B});
        for (int i = 0; i < 3; ++i)
            f.replay.Timer1_Timer(); // stopped: nothing shows
        QVERIFY(f.front.writes(Control::timerlabel).isEmpty());

        f.start(path);
        QCOMPARE(f.front.text(Control::lbIPNDfile), path);
        for (int i = 0; i < 6; ++i)
            f.replay.Timer1_Timer();
        QCOMPARE(f.front.writes(Control::timerlabel),
                 QStringList({"Timer 0", "Timer 1", "Timer 2", "Timer 3", "Timer 4", "Timer 5"}));
        QCOMPARE(f.receiver.connectionCount(), 0);
        QVERIFY(f.front.writes(Control::PktNum).isEmpty());

        f.replay.Timer1_Timer();
        QCOMPARE(f.front.text(Control::timerlabel), QStringLiteral("Timer 6"));
        QCOMPARE(f.front.text(Control::PktNum), QStringLiteral("9999"));
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frameOf(A).toLatin1()}));
        QCOMPARE(f.lines, QStringList({Complete}) + f.sent(A));
        QCOMPARE(f.replay.TickCount(), 0);
    }

    void mixedFileGoesOutRecordByRecord()
    {
        Fixture f;
        const QString E = QStringLiteral("3|85|echo record");
        const QString G = QStringLiteral("3|87|golf record");
        const QString H = QStringLiteral("3|8x|hotel record");
        const QString I = QStringLiteral("3|89|india record");
        const QString path = f.writeFile(QStringLiteral("mixed.dat"),
                                         {
                                             "0010101" + A,
                                             "0020201" + B.left(7),
                                             "0020202" + B.mid(7),
                                             "0030201" + C.left(5),
                                             "0030201" + C.left(5),
                                             "0030202" + C.mid(5),
                                             "This is a comment line",
                                             "0040202second",
                                             "0040201first",
                                             "0050101" + E,
                                             "0060201from six",
                                             "0070202from seven",
                                             "",
                                             "0080100slot zero",
                                             "0090101" + G,
                                             "0090101" + G,
                                             "0100101short",
                                             "0110101" + H,
                                             "0120101" + I,
                                         });
        f.start(path);
        QSignalSpy ended(&f.replay, &DataFile::replayEnded);
        int cycles = 0;
        while (ended.isEmpty() && cycles < 20) {
            f.cycleAndReply();
            ++cycles;
        }
        QCOMPARE(cycles, 12);
        QCOMPARE(f.front.text(Control::PktNum), QStringLiteral("9988"));

        QList<QByteArray> frames;
        for (const QString &record : {A, B, C, E, G, I})
            frames.append(frameOf(record).toLatin1());
        QCOMPARE(f.receiver.received(), frames);

        const QString NonNumeric = QStringLiteral("SFIP: Unable to send packet header: Non Numeric");
        const QString OutOfSequence = QStringLiteral("SFIP: Dumping pkt out of sequence");
        const QString Duplicate = QStringLiteral("SFIP: Found duplicate sequence pkt");
        const QString NewStart = QStringLiteral("SFIP: Found new start sequence pkt");
        QStringList expected;
        expected << Complete << f.sent(A);
        expected << "SFIP: Part packet:[1]" << Complete << f.sent(B);
        expected << "SFIP: Part packet:[1]" << Duplicate << NewStart << "SFIP: Part packet:[1]" << Complete << f.sent(C);
        expected << NonNumeric;
        expected << OutOfSequence;
        expected << OutOfSequence;
        expected << Duplicate << NewStart << Complete << f.sent(E);
        expected << "SFIP: Part packet:[1]"
                 << "SFIP: Found different terminal id in sequence pkt" << NonNumeric << OutOfSequence << OutOfSequence
                 << Duplicate << NewStart << Complete << f.sent(G);
        expected << Complete;
        expected << Complete << "RSFP: Record not sent: characters 3 and 4 <8x> are not a two-digit frame code";
        expected << Complete << f.sent(I);
        expected << "SFIP: End of data file";
        QCOMPARE(f.lines, expected);
        QVERIFY(!f.replay.Running());
        QCOMPARE(f.front.text(Control::RunControl), QStringLiteral("Start"));
    }

    void badDataFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // written to a file, unless path is given
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QString>("lastLine");
        const QByteArray a = A.toLatin1();
        const QByteArray aFrame = frameOf(A).toLatin1();
        QTest::newRow("empty") << QByteArray() << QString() << QList<QByteArray>{} << "SFIP: End of data file";
        QTest::newRow("missing") << QByteArray() << "/nonexistent/ipnd.dat" << QList<QByteArray>{} << "SFIP: No data file open";
        QTest::newRow("a directory") << QByteArray() << "/" << QList<QByteArray>{} << "SFIP: No data file open";
        QTest::newRow("cannot be read at all")
            << QByteArray() << "/proc/self/mem" << QList<QByteArray>{} << "SFIP: Data file read error: " + qt_error_string(EIO);
        QTest::newRow("NUL bytes go out unchanged") << QByteArray("0010101"
                                                                  "3|42|a\0b|c\0\0d\r\n",
                                                                  22)
                                                    << QString()
                                                    << QList<QByteArray>{QByteArray("0420013"
                                                                                    "3|42|a\0b|c\0\0d",
                                                                                    20)}
                                                    << "SFIP: End of data file";
        QTest::newRow("invalid UTF-8 goes out unchanged")
            << QByteArray("00101013|42|caf\xc3\x28 \xff\xfe\n") << QString()
            << QList<QByteArray>{QByteArray("04200133|42|caf\xc3\x28 \xff\xfe")} << "SFIP: End of data file";
        QTest::newRow("no final line end") << "0010101" + a << QString() << QList<QByteArray>{aFrame} << "SFIP: End of data file";
        QTest::newRow("part numbers 0 and 11 are passed over")
            << "0010100zero\n0010111eleven\n0010101" + a + "\n"
            << QString() << QList<QByteArray>{aFrame} << "SFIP: End of data file";
        QTest::newRow("record cut off at the end") << "0010101" + a + "\n0010201first half\n"
                                                   << QString() << QList<QByteArray>{aFrame} << "SFIP: End of data file";
    }

    void badDataFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, path);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, lastLine);
        Fixture f;
        if (path.isEmpty()) {
            QFile file(f.dir.filePath(QStringLiteral("bad.dat")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            path = file.fileName();
        }
        f.start(path);
        QSignalSpy ended(&f.replay, &DataFile::replayEnded);
        for (int cycles = 0; ended.isEmpty() && cycles < 10; ++cycles)
            f.cycleAndReply();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(f.receiver.received(), frames);
        QCOMPARE(f.lines.last(), lastLine);
        QCOMPARE(f.front.text(Control::RunControl), QStringLiteral("Start"));
    }

    void fifoDoesNotBlockTheStart()
    {
        Fixture f;
        const QString fifo = f.dir.filePath(QStringLiteral("fifo.dat"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        f.start(fifo);
        QVERIFY(f.replay.Running());
        QCOMPARE(f.front.text(Control::lbIPNDfile), fifo);
        f.runCycle();
        QCOMPARE(f.lines, QStringList({"SFIP: No data file open"}));
    }

    void unreadableFileIsNotOpened()
    {
        if (::geteuid() == 0)
            QSKIP("root reads files whatever their mode; the read-error row covers a file that cannot be read");
        Fixture f;
        const QString path = f.writeFile(QStringLiteral("locked.dat"), {"0010101" + A});
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        f.start(path);
        f.runCycle();
        QCOMPARE(f.lines, QStringList({"SFIP: No data file open"}));
    }

    void hundredMegabyteLineIsCutAndTheReplayGoesOn()
    {
        Fixture f;
        QFile file(f.dir.filePath(QStringLiteral("huge.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("00101013|42|");
        const QByteArray block(1024 * 1024, 'h');
        for (int i = 0; i < 100; ++i)
            file.write(block);
        file.write("\n0010101" + A.toLatin1() + "\n");
        file.close();

        f.start(file.fileName());
        f.runCycle();
        QCOMPARE(f.lines,
                 QStringList({Complete, "RSFP: Record not sent: its 1048569 characters do not fit the four-digit body length"}));
        f.cycleAndReply();
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frameOf(A).toLatin1()}));
    }

    void recordTheLinkCannotTakeIsHeldAndOfferedAgain()
    {
        Fixture f;
        const QString path = f.writeFile(QStringLiteral("held.dat"), {"0010101" + A, "0010101" + B});
        f.start(path);
        f.port = QString::number(TestReceiver::closedPort());
        f.runCycle();
        QCOMPARE(f.lines.mid(2),
                 QStringList({"Event: Connect failed: Connection refused, frame not sent", "RSFP: Data Held: " + A}));
        QCOMPARE(f.replay.heldRecord(), std::optional<QString>(A));
        f.runCycle();
        QCOMPARE(f.lines.last(), "RSFP: Data Held: " + A);
        QCOMPARE(f.replay.counts().offersNotTaken, 2);

        f.port = f.receiver.portText();
        f.lines.clear();
        f.cycleAndReply();
        QCOMPARE(f.lines, f.sent(A)); // offered again without reading a line
        f.lines.clear();
        f.cycleAndReply();
        QCOMPARE(f.lines, QStringList({Complete}) + f.sent(B)); // one record held, however often it was offered
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frameOf(A).toLatin1(), frameOf(B).toLatin1()}));
        QVERIFY(!f.replay.heldRecord());
        f.runCycle();
        QCOMPARE(f.lines.last(), QStringLiteral("SFIP: End of data file")); // nothing held any more
        QCOMPARE(f.receiver.connectionCount(), 2);
        QCOMPARE(f.replay.counts().recordsOffered, 2);
    }

    void busySocketHoldsTheRecordToo()
    {
        Fixture f;
        f.receiver.setBehaviour(TestReceiver::Behaviour::NeverReply);
        const QString path = f.writeFile(QStringLiteral("busy.dat"), {"0010101" + A, "0010101" + B});
        f.start(path);
        f.runCycle();
        QVERIFY(f.receiver.waitForFrames(1));
        f.runCycle(); // the first connection still waits for its reply
        QCOMPARE(f.lines.last(), "RSFP: Data Held: " + B);
        f.link.cmdClose_Click();
        f.receiver.setBehaviour(TestReceiver::Behaviour::Reply);
        f.cycleAndReply();
        QCOMPARE(f.receiver.received().last(), frameOf(B).toLatin1());
    }

    void stopAndStartResumeUnlessAnotherFileIsChosen()
    {
        Fixture f;
        const QString first = f.writeFile(QStringLiteral("first.dat"), {"0010101" + A, "0010101" + B, "0010101" + C});
        const QString second = f.writeFile(QStringLiteral("second.dat"), {"0010201" + C.left(4), "0010202" + C.mid(4)});
        f.start(first);
        f.cycleAndReply();
        f.replay.RunControl_Click();
        QCOMPARE(f.front.text(Control::RunControl), QStringLiteral("Start"));
        QVERIFY(!f.replay.Running());

        f.start(QString()); // cancel: the open file goes on where it was
        QCOMPARE(f.front.writes(Control::lbIPNDfile).mid(2), QStringList({"/logs/logs/ipnd.dat", first}));
        QCOMPARE(f.dialog.presets.last(), QStringLiteral("/logs/logs/ipnd.dat"));
        f.cycleAndReply();
        QCOMPARE(f.receiver.received().last(), frameOf(B).toLatin1());

        f.replay.RunControl_Click();
        f.start(second); // a new choice is read from its first line
        QCOMPARE(f.front.text(Control::lbIPNDfile), second);
        f.cycleAndReply();
        QCOMPARE(f.receiver.received().last(), frameOf(C).toLatin1());
        QCOMPARE(f.receiver.connectionCount(), 3);
    }

    void startAfterTheEndOfTheFile()
    {
        Fixture f;
        const QString path = f.writeFile(QStringLiteral("short.dat"), {"0010101" + A});
        f.start(path);
        f.cycleAndReply();
        f.runCycle();
        QCOMPARE(f.lines.last(), QStringLiteral("SFIP: End of data file"));
        f.start(QString());
        QVERIFY(f.replay.Running());
        f.runCycle();
        QCOMPARE(f.lines.last(), QStringLiteral("SFIP: End of data file"));
        QCOMPARE(f.lines.count(QStringLiteral("SFIP: End of data file")), 2);
        QVERIFY(!f.replay.Running());
    }

    void spentBudgetReadsNothing()
    {
        Fixture f;
        f.replay.setPacketsLeft(1);
        const QString path = f.writeFile(QStringLiteral("budget.dat"), {"0010101" + A, "0010101" + B});
        f.start(path);
        for (int i = 0; i < 7; ++i)
            f.replay.Timer1_Timer();
        QTRY_COMPARE(f.link.Processed(), 1);
        const QStringList linesAfterFirst = f.lines;
        for (int i = 0; i < 14; ++i)
            f.replay.Timer1_Timer();
        QCOMPARE(f.front.text(Control::timerlabel), QStringLiteral("Timer 6"));
        QCOMPARE(f.front.text(Control::PktNum), QStringLiteral("0"));
        QCOMPARE(f.front.writes(Control::PktNum), QStringList({"0"}));
        QCOMPARE(f.lines, linesAfterFirst);
        QCOMPARE(f.receiver.connectionCount(), 1);
    }

    void withoutABudgetTheReplayRunsToTheEnd()
    {
        Fixture f;
        f.replay.setPacketsLeft(std::nullopt);
        f.start(f.writeFile(QStringLiteral("unbudgeted.dat"), {"0010101" + A, "0010101" + B}));
        QSignalSpy ended(&f.replay, &DataFile::replayEnded);
        for (int cycles = 0; ended.isEmpty() && cycles < 5; ++cycles)
            f.cycleAndReply();
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frameOf(A).toLatin1(), frameOf(B).toLatin1()}));
        QCOMPARE(f.lines.last(), QStringLiteral("SFIP: End of data file"));
        QVERIFY(f.front.writes(Control::PktNum).isEmpty());
        QVERIFY(!f.replay.budgetSpent());
    }

    // A replay that ends before its file does counts the rest through the record source that both
    // replays read with.
    void restOfTheFileIsCountedWithoutLogging()
    {
        Fixture f;
        RecordSource records(f.log);
        QVERIFY(records.open(f.writeFile(QStringLiteral("rest.dat"),
                                         {"0010101" + A, "0020201" + B.left(5), "0020202" + B.mid(5), "junk", "0030101" + C})));
        const std::optional<RecordSource::Record> first = records.next();
        QVERIFY(first);
        QCOMPARE(first->text, A);
        const QStringList linesBefore = f.lines;
        const RecordSource::Rest rest = records.countRest();
        QCOMPARE(rest.lines, 4);
        QCOMPARE(rest.records, 2);
        QCOMPARE(f.lines, linesBefore);
    }

    void clicksDuringASendTakeEffectWhenTheCycleEnds_data()
    {
        QTest::addColumn<int>("clicks");
        QTest::newRow("Stop") << 1;
        QTest::newRow("Stop, then Start") << 2; // the button still reads Stop at the second click
    }

    void clicksDuringASendTakeEffectWhenTheCycleEnds()
    {
        QFETCH(int, clicks);
        ScriptedFixture f;
        const QString first = writeDataFile(f.dir, QStringLiteral("first.dat"), {"0010101" + A, "0010101" + B});
        const QString second = writeDataFile(f.dir, QStringLiteral("second.dat"), {"0010101" + C});
        f.dialog.answers = QStringList{first, second};
        f.replay.RunControl_Click();

        // The clicks come while the send waits for its connection, which then fails.
        int shownDuringSend = -1;
        QString captionDuringSend;
        QTimer::singleShot(0, [&] {
            for (int i = 0; i < clicks; ++i)
                f.replay.RunControl_Click();
            shownDuringSend = f.dialog.shown;
            captionDuringSend = f.front.text(Control::RunControl);
            f.socket.attemptFails(QStringLiteral("Connection refused"));
        });
        f.runCycle();
        QCOMPARE(shownDuringSend, 1);
        QCOMPARE(captionDuringSend, QStringLiteral("Stop"));
        QCOMPARE(f.lines.last(), "RSFP: Data Held: " + A);
        QVERIFY(!f.replay.Running());
        QCOMPARE(f.front.text(Control::RunControl), QStringLiteral("Start"));
        QCOMPARE(f.dialog.shown, 1);

        // The next Start chooses another file: the record held from the first file is given up
        // and the next cycle reads the new file from its first line.
        f.replay.RunControl_Click();
        QCOMPARE(f.dialog.shown, 2);
        QCOMPARE(f.lines.last(), "RSFP: Data Dropped: " + A);
        QTimer::singleShot(0, [&] { f.socket.connectionEstablished(); });
        f.runCycle();
        QCOMPARE(f.socket.written.join(QString()), frameOf(C));
        QCOMPARE(f.lines.last(), "RSFP: Data Sent: " + C);
    }

    void ticksDuringASendDoNotStartAnotherCycle()
    {
        SilentReceiver silent;
        QVERIFY(silent.isReady());
        Fixture f;
        f.link.setConnectTimeout(500);
        f.port = QString::number(silent.port());
        const QString path = f.writeFile(QStringLiteral("nested.dat"), {"0010101" + A, "0010101" + B, "0010101" + C});
        f.start(path);
        for (int i = 0; i < 6; ++i)
            f.replay.Timer1_Timer();

        // Ten ticks arrive while the cycle's send waits for its connection.
        QTimer::singleShot(50, [&] {
            for (int i = 0; i < 10; ++i)
                f.replay.Timer1_Timer();
        });
        f.replay.Timer1_Timer();
        QTRY_VERIFY_WITH_TIMEOUT(!f.replay.inCycle(), 5000);
        QCOMPARE(f.front.text(Control::PktNum), QStringLiteral("9999"));
        QCOMPARE(f.lines.count(Complete), 1);
        QCOMPARE(f.lines.last(), "RSFP: Data Held: " + A);
        QVERIFY(f.replay.TickCount() > f.replay.Period());

        // The first tick after the cycle runs the next one, which offers the held record.
        f.port = f.receiver.portText();
        f.replay.Timer1_Timer();
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frameOf(A).toLatin1()}));
        QCOMPARE(f.front.text(Control::PktNum), QStringLiteral("9998"));
    }
};

QTEST_GUILESS_MAIN(tst_WindowReplay)
#include "tst_windowreplay.moc"
