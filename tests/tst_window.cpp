/*
 * Drives the real main window through its named widgets: clicks, typed addresses and timer ticks
 * go in, and the frames a receiver got, the log box and the counters are read back. Widgets are
 * found by object name, so renaming one breaks the tests that look it up. Many results appear only
 * after the event loop has run, which is why checks on replies and on the log box wait with the
 * QTRY macros. The event log behind the window is also read directly, with its newest line at
 * entry 100.
 */
#include "core/TimeTexts.h"
#include "gui/frmIPNDTCPServer.h"
#include "link/TcpLink.h"
#include "link/TcpSocketControl.h"
#include "replay/DataFile.h"
#include "support/ScriptedDialog.h"
#include "support/SilentReceiver.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the text a user would see, whatever the kind of widget, so that one table can cover them
// all. A widget of another kind gives an empty string.
QString textOf(QWidget *widget)
{
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *box = qobject_cast<QPlainTextEdit *>(widget))
        return box->toPlainText();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    return QString();
}

// Lines of the log box, newest first, without their time of day.
QStringList logMessages(frmIPNDTCPServer &window)
{
    QStringList messages;
    const QString text = window.findChild<QPlainTextEdit *>(QStringLiteral("txbLog"))->toPlainText();
    // Cuts each line at its first space, so a time followed by "Event: Connected" gives "Event:
    // Connected". Empty lines are left out, so the size of the result is the number of messages.
    for (const QString &line : text.split(u'\n')) {
        const QString message = line.section(u' ', 1);
        if (!line.isEmpty())
            messages.append(message);
    }
    return messages;
}

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void captionSizeAndIcon()
    {
        frmIPNDTCPServer window;
        // The same version numbers that tst_startup.cpp expects from --version, written there as
        // 1.10.0.21.
        QCOMPARE(window.windowTitle(), QStringLiteral("NUVARO TCP 000 Test Generator 1.10 (21)"));
        QCOMPARE(window.size(), QSize(500, 551));
        const QList<QSize> sizes = window.windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(32, 32)));
        QVERIFY(sizes.contains(QSize(16, 16)));
    }

    void controlsAtStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentName");
        // Positions are relative to the parent, so a button inside Frame1 or Frame7 counts from
        // that frame's corner and not from the window's.
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        const QString window = QStringLiteral("frmIPNDTCPServer");
        QTest::newRow("txbPort") << "txbPort" << window << QRect(13, 10, 69, 21) << "50003";
        QTest::newRow("txbAddress") << "txbAddress" << window << QRect(89, 10, 111, 21) << "192.168.0.66";
        QTest::newRow("cmdClose") << "cmdClose" << window << QRect(231, 10, 61, 19) << "Close";
        QTest::newRow("Label1") << "Label1" << window << QRect(336, 20, 101, 15) << "Packets Processed";
        QTest::newRow("lbProcessed") << "lbProcessed" << window << QRect(440, 18, 47, 19) << "";
        QTest::newRow("txbMessage") << "txbMessage" << window << QRect(10, 42, 477, 50) << "";
        QTest::newRow("txbLog") << "txbLog" << window << QRect(10, 100, 479, 301) << "";
        QTest::newRow("Frame1") << "Frame1" << window << QRect(14, 413, 470, 50) << "Single Test Packets";
        QTest::newRow("cmdStandard") << "cmdStandard"
                                     << "Frame1" << QRect(14, 21, 61, 19) << "Standard";
        QTest::newRow("cmdLongAdd") << "cmdLongAdd"
                                    << "Frame1" << QRect(105, 21, 61, 19) << "Long";
        QTest::newRow("cmdNoAdd") << "cmdNoAdd"
                                  << "Frame1" << QRect(196, 21, 61, 19) << "No Add";
        QTest::newRow("cmdMinAdd") << "cmdMinAdd"
                                   << "Frame1" << QRect(287, 21, 61, 19) << "Min";
        QTest::newRow("cmdMaxAdd") << "cmdMaxAdd"
                                   << "Frame1" << QRect(378, 21, 61, 19) << "Max";
        QTest::newRow("Frame7") << "Frame7" << window << QRect(14, 469, 472, 65) << "Cycle Packet Control";
        QTest::newRow("Label21") << "Label21"
                                 << "Frame7" << QRect(8, 16, 49, 17) << "Packets";
        // These two values are where a replay starts: the test of the replay below counts one
        // packet down from 10000 and leaves the period at 5.
        QTest::newRow("PktNum") << "PktNum"
                                << "Frame7" << QRect(56, 14, 41, 19) << "10000";
        QTest::newRow("label22") << "label22"
                                 << "Frame7" << QRect(8, 40, 41, 17) << "Period";
        QTest::newRow("PktPer") << "PktPer"
                                << "Frame7" << QRect(56, 40, 41, 19) << "5";
        QTest::newRow("RunControl") << "RunControl"
                                    << "Frame7" << QRect(120, 16, 97, 17) << "Start";
        QTest::newRow("timerlabel") << "timerlabel"
                                    << "Frame7" << QRect(120, 40, 113, 17) << "Timer";
        QTest::newRow("lbIPNDfile") << "lbIPNDfile"
                                    << "Frame7" << QRect(245, 35, 215, 19) << "";
    }

    void controlsAtStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        frmIPNDTCPServer window;
        // Shown first, so that the geometry is the one a user gets, after any pending layout has
        // been applied.
        window.show();
        auto *widget = window.findChild<QWidget *>(name);
        // A wrong name gives a null pointer, which has to stop the test before the lines below use
        // it.
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(textOf(widget), text);
    }

    void fontsColourAndScrollBars()
    {
        frmIPNDTCPServer window;
        for (const char *name : {"RunControl", "timerlabel"}) {
            const QFont font = window.findChild<QWidget *>(QLatin1String(name))->font();
            QCOMPARE(font.family(), QStringLiteral("Arial"));
            QCOMPARE(font.weight(), QFont::Bold);
            QCOMPARE(font.pointSizeF(), 8.25);
        }
        auto *label = window.findChild<QLabel *>(QStringLiteral("timerlabel"));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 128, 128));
        // An ordinary label has the window's own font, so the bold Arial above is set on those two
        // widgets and not on the window.
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("Label1"))->font(), window.font());

        auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("txbLog"));
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        auto *message = window.findChild<QPlainTextEdit *>(QStringLiteral("txbMessage"));
        QCOMPARE(message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(message->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }

    void focusStartsInTheReplyBoxAndTabFollowsTheTabIndex()
    {
        frmIPNDTCPServer window;
        window.show();
        // The widget that has the focus once the window is active, and the widgets that Tab
        // visits from there, in order: read from the window, whether or not it is active now.
        QCOMPARE(window.focusWidget()->objectName(), QStringLiteral("txbMessage"));

        // One full round of 15 stops: it ends at txbMessage, where the focus started, so a widget
        // that is missing or extra shifts the rest.
        const QStringList expected = {"txbLog",   "lbProcessed", "txbPort",     "txbAddress", "cmdClose",
                                      "PktNum",   "PktPer",      "RunControl",  "cmdMaxAdd",  "cmdMinAdd",
                                      "cmdNoAdd", "cmdLongAdd",  "cmdStandard", "lbIPNDfile", "txbMessage"};
        QStringList seen;
        QWidget *widget = window.focusWidget();
        while (seen.size() < expected.size()) {
            widget = widget->nextInFocusChain();
            // The chain holds every widget of the window, also labels and frames. This keeps those
            // at which the Tab key would stop: they take focus by Tab, are not hidden within the
            // window, and are enabled.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&window) && widget->isEnabled())
                seen.append(widget->objectName());
        }
        QCOMPARE(seen, expected);
    }

    void buttonsSendTheirFramesAndTheLogShowsTheExchange_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("frame");
        QTest::newRow("Standard") << "cmdStandard" << TestFrames::Standard();
        QTest::newRow("Long") << "cmdLongAdd" << TestFrames::Long();
        QTest::newRow("No Add") << "cmdNoAdd" << TestFrames::NoAdd();
        QTest::newRow("Min") << "cmdMinAdd" << TestFrames::Min();
        QTest::newRow("Max") << "cmdMaxAdd" << TestFrames::Max();
    }

    void buttonsSendTheirFramesAndTheLogShowsTheExchange()
    {
        QFETCH(QString, button);
        QFETCH(QString, frame);
        TestReceiver receiver;
        receiver.setReply("ACK");
        frmIPNDTCPServer window;
        window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
        window.findChild<QLineEdit *>(QStringLiteral("txbPort"))->setText(receiver.portText());
        window.show();

        auto *processed = window.findChild<QLineEdit *>(QStringLiteral("lbProcessed"));
        // The time just before the second click is the earliest moment that reply can be stamped
        // with; the time taken after the loop is the latest.
        QDateTime lastClick;
        for (int i = 1; i <= 2; ++i) {
            lastClick = QDateTime::currentDateTime();
            QTest::mouseClick(window.findChild<QPushButton *>(button), Qt::LeftButton);
            // Waits until the reply is counted before clicking again, so that the second frame
            // gets an exchange of its own.
            QTRY_COMPARE(processed->text(), QString::number(i));
        }
        const QDateTime replied = QDateTime::currentDateTime();
        QCOMPARE(receiver.received(), QList<QByteArray>({frame.toLatin1(), frame.toLatin1()}));
        // The port in this line is the receiver's, although the text calls it local.
        const QString originate =
            QStringLiteral("TCP TCP Originate: Local port <%1> Local IP <127.0.0.1 > ").arg(receiver.port());
        // Newest first, so the exchange reads backwards: reply, connection, start.
        QTRY_COMPARE(logMessages(window).mid(0, 3),
                     QStringList({"Event: <127.0.0.1> Data Pkt Rxd", "Event: Connected", originate}));
        // Two exchanges with three messages each, and nothing besides.
        QCOMPARE(logMessages(window).size(), 6);
        // The last reply, stamped with the regional short date and long time of its arrival.
        const QString shown = window.findChild<QPlainTextEdit *>(QStringLiteral("txbMessage"))->toPlainText();
        QVERIFY2(shown.endsWith(QStringLiteral(" ACK")), qPrintable(shown));
        const QLocale locale;
        // Built from the locale of the machine, as the stamp is, so the test holds under any
        // regional setting.
        const QString format = locale.dateFormat(QLocale::ShortFormat) + u' ' + TimeTexts::timeFormatWithoutZone(locale);
        bool stampedInTime = false;
        // The stamp shows whole seconds, so each second from one before the click to one after the
        // reply is tried. With a click at 5.9 s and the reply in by 6.1 s, the times 4.9, 5.9 and
        // 6.9 are formatted, and a stamp of second 6 is found by the last.
        for (QDateTime second = lastClick.addSecs(-1); second <= replied.addSecs(1) && !stampedInTime; second = second.addSecs(1))
            stampedInTime = shown == locale.toString(second, format) + QStringLiteral(" ACK");
        QVERIFY2(stampedInTime, qPrintable(shown));
        // Only six messages were logged, yet the text has 100 line ends: its number of lines is
        // fixed and does not follow the messages.
        QCOMPARE(window.eventLog().text().count(QStringLiteral("\r\n")), 100);
    }

    void startChoosesTheFileAndTheReplaySendsIt()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("records.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One record spread over two lines. Without the seven characters in front of each and the
        // line ends, the parts join to "3|42|alpha|beta|gamma", with the cut in the middle of
        // alpha.
        file.write("0010201"
                   "3|42|al\r\n"
                   "0010202"
                   "pha|beta|gamma\r\n");
        file.close();

        TestReceiver receiver;
        ScriptedDialog dialog;
        dialog.answers = {file.fileName()};
        // The window is handed the scripted dialog in place of one that would wait for a person;
        // the dialog is declared first, so it outlives the window.
        frmIPNDTCPServer window(dialog);
        window.findChild<QTimer *>(QStringLiteral("Timer1"))->stop(); // the test ticks itself
        window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
        window.findChild<QLineEdit *>(QStringLiteral("txbPort"))->setText(receiver.portText());
        window.show();

        auto *runControl = window.findChild<QPushButton *>(QStringLiteral("RunControl"));
        QTest::mouseClick(runControl, Qt::LeftButton);
        // One click asks for the file once; title, presets and filter are what the window passed
        // to the dialog.
        QCOMPARE(dialog.shown, 1);
        QCOMPARE(dialog.title, QStringLiteral("IPND Data File"));
        QCOMPARE(dialog.presets, QStringList({QStringLiteral("/logs/logs/ipnd.dat")}));
        QCOMPARE(dialog.filter, QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*"));
        QCOMPARE(runControl->text(), QStringLiteral("Stop"));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lbIPNDfile"))->text(), file.fileName());

        // The seven calls run one after the other with the window's own timer stopped, so the
        // count of ticks is exact however slow the machine is.
        for (int i = 0; i < 7; ++i)
            window.replay().Timer1_Timer();
        // The label and the packet count, down from 10000 to 9999, are changed by the ticks
        // themselves and can be read at once. The processed count needs the receiver's reply and
        // is therefore waited for.
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("timerlabel"))->text(), QStringLiteral("Timer 6"));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("PktNum"))->text(), QStringLiteral("9999"));
        QTRY_COMPARE(window.findChild<QLineEdit *>(QStringLiteral("lbProcessed"))->text(), QStringLiteral("1"));
        // The frame puts 042, from the record's second field, and 0021 ahead of the joined text,
        // which has 21 characters.
        QCOMPARE(receiver.received(), QList<QByteArray>({"04200213|42|alpha|beta|gamma"}));
        QTRY_COMPARE(
            logMessages(window).mid(0, 3),
            QStringList({"Event: <127.0.0.1> Data Pkt Rxd", "RSFP: Data Sent: 3|42|alpha|beta|gamma", "Event: Connected"}));

        // The same button ends the replay, and its caption goes back to what the next click would
        // do.
        QTest::mouseClick(runControl, Qt::LeftButton);
        QCOMPARE(runControl->text(), QStringLiteral("Start"));
    }

    void logFileKeepsTheLinesBeyondTheBox()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("window.log"));
        {
            // The window lives in a block of its own, so it is gone and done with the file before
            // the file is read back.
            frmIPNDTCPServer window;
            window.setLogFile(path);
            // Twenty lines more than the log can hold: the oldest have dropped out of it by the
            // end, but the file has to keep them.
            for (int i = 0; i < EventLog::Capacity + 20; ++i)
                window.eventLog().InsertLog(QStringLiteral("Event: line %1").arg(i));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), EventLog::Capacity + 20);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d .* Event: line 0$")).match(lines.first()).hasMatch(),
                 qPrintable(lines.first()));
        // With a capacity of 100 the numbers run from 0 to 119; another capacity means another
        // number here.
        QVERIFY(lines.last().endsWith(QLatin1String(" Event: line 119")));

        frmIPNDTCPServer refused;
        // A folder cannot be opened for writing, so the window reports it in its own log. The
        // system's reason after the last colon is left open.
        refused.setLogFile(dir.path());
        QTRY_COMPARE(logMessages(refused).size(), 1);
        QVERIFY2(logMessages(refused).first().startsWith(
                     QStringLiteral("Event: Log file not kept: cannot open the log file '%1': ").arg(dir.path())),
                 qPrintable(logMessages(refused).first()));

        // A FIFO that no process reads is refused at once, not waited for.
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // Opening a FIFO for writing normally blocks until a reader opens it, which would freeze
        // the window. The path is encoded the way Qt encodes file names, so that mkfifo makes the
        // same file the window opens.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        frmIPNDTCPServer unread;
        unread.setLogFile(fifo);
        QTRY_COMPARE(logMessages(unread),
                     QStringList({QStringLiteral("Event: Log file not kept: cannot open the log file '%1': no process is "
                                                 "reading it")
                                      .arg(fifo)}));
    }

    // A line that cannot be written closes the file with one line, and the window runs on.
    void logFileThatCannotBeWrittenIsClosed()
    {
        frmIPNDTCPServer window;
        // This device opens without trouble and then fails each write as if the disk were full, so
        // the error comes from writing and not from opening.
        window.setLogFile(QStringLiteral("/dev/full"));
        window.eventLog().InsertLog(QStringLiteral("Event: first"));
        window.eventLog().InsertLog(QStringLiteral("Event: second"));
        // The two messages and the report of the failure. The report comes third, after both
        // messages, although the first already could not be written.
        QTRY_COMPARE(logMessages(window).size(), 3);
        window.eventLog().InsertLog(QStringLiteral("Event: after"));
        // Gives a second report time to appear. None may: the file was closed at the first
        // failure, so the message after it reaches the box alone.
        QTest::qWait(50);
        QCOMPARE(logMessages(window),
                 QStringList({"Event: after", "Event: Log file not kept: cannot write '/dev/full': No space left on device",
                              "Event: second", "Event: first"}));
    }

    void typedLogTextIsReplacedAtTheNextLine()
    {
        frmIPNDTCPServer window;
        auto *log = window.findChild<QPlainTextEdit *>(QStringLiteral("txbLog"));
        // Stands for text typed into the box, which accepts input. The box is no source for the
        // log: the next logged line rewrites it from the event log, and the typed text is lost.
        log->setPlainText(QStringLiteral("typed by the operator"));
        window.eventLog().InsertLog(QStringLiteral("Event: Port Closed"));
        QTRY_VERIFY(!log->toPlainText().contains(QStringLiteral("typed")));
        QCOMPARE(logMessages(window), QStringList({"Event: Port Closed"}));
    }

    void closingTheWindowDuringAWaitEndsItCleanly()
    {
        SilentReceiver silent;
        QVERIFY(silent.isReady());
        frmIPNDTCPServer window;
        window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
        window.findChild<QLineEdit *>(QStringLiteral("txbPort"))->setText(QString::number(silent.port()));
        window.show();

        // Has to be set before the click. The click returns only when its handler does, and that
        // handler waits for the connection with the event loop running; this timer fires inside
        // that wait.
        QTimer::singleShot(0, &window, &QWidget::close); // while the connection is awaited
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cmdStandard")), Qt::LeftButton);
        QTRY_VERIFY(!window.isVisible());
        // The wait has to end with the socket closed and with one line saying that the frame was
        // not written, and not with a handler still waiting on a window that is gone from the
        // screen.
        QCOMPARE(window.link().wskMessage().State(), TcpSocketControl::sckClosed);
        QCOMPARE(window.eventLog().entry(100).section(u' ', 1),
                 QStringLiteral("Event: Connect abandoned: the connection was closed before the frame was written"));
    }

    // A connection that cannot even be tried (no descriptor left) is said at once, and the next
    // click goes out.
    void connectThatFailsAtOnceFreesTheSocket()
    {
#ifdef IPND_SANITIZED
        QSKIP("the sanitizers' runtime needs a descriptor for its own checks, and this test uses them up");
#endif
        TestReceiver receiver;
        frmIPNDTCPServer window;
        window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
        window.findChild<QLineEdit *>(QStringLiteral("txbPort"))->setText(receiver.portText());
        window.show();
        auto *button = window.findChild<QPushButton *>(QStringLiteral("cmdMinAdd"));

        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Kept so that the limit can be put back exactly as it was.
        const rlimit before = limit;
        // No descriptor below the lowest free one is free: none is left for a socket.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        // The limit is one more than the highest number allowed. If dup gave 12, then 0 to 11 are
        // all taken and a limit of 12 forbids the rest, so the next socket cannot be made.
        // Descriptors already open go on working.
        limit.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QTest::mouseClick(button, Qt::LeftButton);
        // Put back right after the click and before anything is checked: a failing check leaves
        // the test at once, and later tests would then run without descriptors. The receiver also
        // needs one to accept the second connection.
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        QTRY_VERIFY(window.eventLog().entry(100).contains(QStringLiteral("Event: Connect failed: ")));
        // The system's reason has to read as plain words that begin with a capital, such as "Too
        // many open files", followed by the remark that the frame was not sent.
        QVERIFY2(QRegularExpression(QStringLiteral("Event: Connect failed: [A-Z][a-z ]+, frame not sent$"))
                     .match(window.eventLog().entry(100))
                     .hasMatch(),
                 qPrintable(window.eventLog().entry(100)));
        QCOMPARE(window.link().wskMessage().State(), TcpSocketControl::sckClosed);

        QTest::mouseClick(button, Qt::LeftButton);
        // Counts 1 and not 2: the failed attempt does not count as processed, and the receiver got
        // just the second click's frame.
        QTRY_COMPARE(window.findChild<QLineEdit *>(QStringLiteral("lbProcessed"))->text(), QStringLiteral("1"));
        QCOMPARE(receiver.received(), QList<QByteArray>({TestFrames::Min().toLatin1()}));
    }

    void closeButtonFreesABusySocket()
    {
        // Two receivers: the first leaves the connection waiting, the second answers, which shows
        // afterwards that the socket can be used again.
        SilentReceiver silent;
        TestReceiver receiver;
        frmIPNDTCPServer window;
        auto *port = window.findChild<QLineEdit *>(QStringLiteral("txbPort"));
        window.findChild<QLineEdit *>(QStringLiteral("txbAddress"))->setText(QStringLiteral("127.0.0.1"));
        port->setText(QString::number(silent.port()));
        window.show();

        // Queued before the click below for the same reason as in the closing test: it has to fire
        // while that click's handler is still waiting. The Close button is thus pressed in the
        // middle of another button's work.
        QTimer::singleShot(0, &window, [&] { // while the connection is awaited
            QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cmdClose")), Qt::LeftButton);
        });
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cmdMinAdd")), Qt::LeftButton);
        QTRY_COMPARE(window.link().wskMessage().State(), TcpSocketControl::sckClosed);
        QCOMPARE(window.eventLog().entry(100).section(u' ', 1),
                 QStringLiteral("Event: Connect abandoned: the connection was closed before the frame was written"));

        // The port box is read anew for this click, so the same window and socket now reach the
        // receiver that answers.
        port->setText(receiver.portText());
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cmdMinAdd")), Qt::LeftButton);
        QTRY_COMPARE(window.findChild<QLineEdit *>(QStringLiteral("lbProcessed"))->text(), QStringLiteral("1"));
        QCOMPARE(receiver.received(), QList<QByteArray>({TestFrames::Min().toLatin1()}));
    }
};

// Widgets need a QApplication, which this macro makes when the Qt widgets module is in use; the
// other tests here do without one.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
