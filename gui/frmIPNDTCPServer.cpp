#include "gui/frmIPNDTCPServer.h"

#include "Version.h"
#include "core/Defaults.h"
#include "gui/AppIcon.h"
#include "gui/MultiLineBox.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"
#include "link/TcpLinkSender.h"
#include "replay/DataFile.h"
#include "testframes/TestFrames.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Returns the widget under its own type, so that making, naming and placing it take one
// expression. The position counts from the parent's corner: cmdStandard at 14, 21 in Frame1,
// itself at 14, 413, stands at 28, 434 in the window.
template<typename Widget>
Widget *place(Widget *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QFont replayControlFont()
{
    QFont font(QStringLiteral("Arial"));
    // setPointSize() takes whole points only.
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

frmIPNDTCPServer::frmIPNDTCPServer(QWidget *parent)
    : frmIPNDTCPServer(m_fileDialog, parent)
{
}

// The dialog is held by reference and must live as long as the window may use it. m_log needs
// m_clock, which the class declares before it and so builds first; keep that order.
frmIPNDTCPServer::frmIPNDTCPServer(OpenFileDialog &dialog, QWidget *parent)
    : QWidget(parent)
    , m_log(m_clock)
    , CommonDialog1(dialog)
{
    setObjectName(QStringLiteral("frmIPNDTCPServer"));
    createControls();

    wskMessage = new QtTcpSocketControl(this);
    wskMessage->setObjectName(QStringLiteral("wskMessage"));
    m_link = new TcpLink(*wskMessage, m_log, this);
    // The boxes are read for every frame, as the operator may change them between two.
    m_sender = new TcpLinkSender(
        *m_link,
        [this] {
            return TcpLinkSender::Destination{txbAddress->text(), txbPort->text()};
        },
        this);
    m_replay = new DataFile(*this, m_log, *m_sender, CommonDialog1, this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    // Connecting needs the link, the replay and Timer1 to exist, and Form_Load() sets values on
    // the replay, so both come after them.
    wireSignals();
    setTabOrderAndFocus();
    Form_Load();
    Timer1->start();
}

frmIPNDTCPServer::~frmIPNDTCPServer() = default;

void frmIPNDTCPServer::createControls()
{
    setFixedSize(500, 551);
    // The layout's pixel positions are made for a small dialog font.
    setFont(QFont(QStringLiteral("Arial"), 8));
    setWindowIcon(appIcon());

    txbPort = place(new QLineEdit(this), "txbPort", 13, 10, 69, 21);
    txbAddress = place(new QLineEdit(this), "txbAddress", 89, 10, 111, 21);
    cmdClose = place(new QPushButton(QStringLiteral("Close"), this), "cmdClose", 231, 10, 61, 19);
    Label1 = place(new QLabel(QStringLiteral("Packets Processed"), this), "Label1", 336, 20, 101, 15);
    lbProcessed = place(new QLineEdit(this), "lbProcessed", 440, 18, 47, 19);
    txbMessage = place(new MultiLineBox(Qt::ScrollBarAlwaysOff, this), "txbMessage", 10, 42, 477, 50);
    txbLog = place(new MultiLineBox(Qt::ScrollBarAlwaysOn, this), "txbLog", 10, 100, 479, 301);

    Frame1 = place(new QGroupBox(QStringLiteral("Single Test Packets"), this), "Frame1", 14, 413, 470, 50);
    cmdStandard = place(new QPushButton(QStringLiteral("Standard"), Frame1), "cmdStandard", 14, 21, 61, 19);
    cmdLongAdd = place(new QPushButton(QStringLiteral("Long"), Frame1), "cmdLongAdd", 105, 21, 61, 19);
    cmdNoAdd = place(new QPushButton(QStringLiteral("No Add"), Frame1), "cmdNoAdd", 196, 21, 61, 19);
    cmdMinAdd = place(new QPushButton(QStringLiteral("Min"), Frame1), "cmdMinAdd", 287, 21, 61, 19);
    cmdMaxAdd = place(new QPushButton(QStringLiteral("Max"), Frame1), "cmdMaxAdd", 378, 21, 61, 19);

    Frame7 = place(new QGroupBox(QStringLiteral("Cycle Packet Control"), this), "Frame7", 14, 469, 472, 65);
    Label21 = place(new QLabel(QStringLiteral("Packets"), Frame7), "Label21", 8, 16, 49, 17);
    PktNum = place(new QLineEdit(Frame7), "PktNum", 56, 14, 41, 19);
    label22 = place(new QLabel(QStringLiteral("Period"), Frame7), "label22", 8, 40, 41, 17);
    PktPer = place(new QLineEdit(Frame7), "PktPer", 56, 40, 41, 19);
    RunControl = place(new QPushButton(QStringLiteral("Start"), Frame7), "RunControl", 120, 16, 97, 17);
    timerlabel = place(new QLabel(QStringLiteral("Timer"), Frame7), "timerlabel", 120, 40, 113, 17);
    lbIPNDfile = place(new QLineEdit(Frame7), "lbIPNDfile", 245, 35, 215, 19);

    RunControl->setFont(replayControlFont());
    timerlabel->setFont(replayControlFont());
    QPalette palette = timerlabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 128, 128));
    timerlabel->setPalette(palette);
}

void frmIPNDTCPServer::setTabOrderAndFocus()
{
    const QList<QWidget *> order = {txbMessage, txbLog,    lbProcessed, txbPort,  txbAddress, cmdClose,    PktNum,    PktPer,
                                    RunControl, cmdMaxAdd, cmdMinAdd,   cmdNoAdd, cmdLongAdd, cmdStandard, lbIPNDfile};
    // Each call links one pair of neighbours, first txbMessage to txbLog, so 15 widgets take 14
    // calls. The list crosses both frames, which setTabOrder() allows within one window.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
    txbMessage->setFocus(Qt::OtherFocusReason);
}

// Call it once: a second successful call would connect another append, and each line would go to
// append() twice. The append is connected only after the file has opened, so the message about a
// failed open goes to the log alone.
void frmIPNDTCPServer::setLogFile(const QString &path)
{
    if (const QString problem = m_logFile.open(path); !problem.isEmpty()) {
        m_log.InsertLog(QStringLiteral("Event: Log file not kept: ") + problem);
        return;
    }
    connect(&m_log, &EventLog::lineAdded, this, [this](const QString &line) { m_logFile.append(line); });
    // Said once the line that could not be written has been shown; the window runs on without
    // the file.
    connect(
        &m_logFile.channel(), &OutputChannel::failed, this,
        [this](const QString &error) { m_log.InsertLog(QStringLiteral("Event: Log file not kept: ") + error); },
        Qt::QueuedConnection);
}

void frmIPNDTCPServer::wireSignals()
{
    connect(&m_log, &EventLog::lineAdded, this, [this] {
        // Lines logged in one go are drawn once, when the event loop comes round again.
        if (m_logRefreshPending)
            return;
        // Later lines find the flag set and return, so ten lines logged in one handler cost one
        // redraw.
        m_logRefreshPending = true;
        QTimer::singleShot(0, this, &frmIPNDTCPServer::refreshLogBox);
    });

    // The timer runs from the constructor on, so the replay gets its tick each second whether or
    // not it was started.
    connect(Timer1, &QTimer::timeout, m_replay, &DataFile::Timer1_Timer);
    connect(RunControl, &QPushButton::clicked, m_replay, &DataFile::RunControl_Click);
    connect(cmdClose, &QPushButton::clicked, m_link, &TcpLink::cmdClose_Click);
    connect(m_link, &TcpLink::replyReceived, this, &frmIPNDTCPServer::showReply);
    connect(cmdStandard, &QPushButton::clicked, this, &frmIPNDTCPServer::cmdStandard_Click);
    connect(cmdLongAdd, &QPushButton::clicked, this, &frmIPNDTCPServer::cmdLongAdd_Click);
    connect(cmdNoAdd, &QPushButton::clicked, this, &frmIPNDTCPServer::cmdNoAdd_Click);
    connect(cmdMinAdd, &QPushButton::clicked, this, &frmIPNDTCPServer::cmdMinAdd_Click);
    connect(cmdMaxAdd, &QPushButton::clicked, this, &frmIPNDTCPServer::cmdMaxAdd_Click);
}

void frmIPNDTCPServer::cmdStandard_Click()
{
    // The offer's number is dropped, as the window does not follow up single frames; one offered
    // while the socket is not closed is lost without a message (SendResult::Busy). The same holds
    // for the four handlers below.
    m_sender->offerFrame(TestFrames::Standard());
}
void frmIPNDTCPServer::cmdLongAdd_Click()
{
    m_sender->offerFrame(TestFrames::Long());
}
void frmIPNDTCPServer::cmdNoAdd_Click()
{
    m_sender->offerFrame(TestFrames::NoAdd());
}
void frmIPNDTCPServer::cmdMinAdd_Click()
{
    m_sender->offerFrame(TestFrames::Min());
}
void frmIPNDTCPServer::cmdMaxAdd_Click()
{
    m_sender->offerFrame(TestFrames::Max());
}

void frmIPNDTCPServer::showReply(const QString &reply)
{
    // Replaces the reply shown before, so the box holds the latest one alone. The count is the
    // link's own, read at this moment, not kept a second time here.
    txbMessage->setPlainText(m_replyTimes.dateAndTime() + u' ' + reply);
    lbProcessed->setText(QString::number(m_link->Processed()));
}

void frmIPNDTCPServer::Form_Load()
{
    setWindowTitle(QStringLiteral("NUVARO TCP 000 Test Generator %1.%2 (%3)")
                       .arg(IPND_VERSION_MAJOR)
                       .arg(IPND_VERSION_MINOR)
                       .arg(IPND_VERSION_REVISION));
    txbAddress->setText(Defaults::WindowAddress);
    txbPort->setText(QString::number(Defaults::Port));
    m_replay->setPacketsLeft(DataFile::StartPacketsLeft);
    m_replay->setPeriod(DataFile::StartPeriod);
    PktPer->setText(QString::number(m_replay->Period()));
    PktNum->setText(QString::number(m_replay->PacketsLeft()));
}

void frmIPNDTCPServer::Form_Unload()
{
    m_link->Form_Unload();
}

void frmIPNDTCPServer::closeEvent(QCloseEvent *event)
{
    // The link gets its Form_Unload() before the window is hidden. Accepting the event does not by
    // itself delete the window.
    Form_Unload();
    event->accept();
}

void frmIPNDTCPServer::refreshLogBox()
{
    // Cleared so that the next line asks for a redraw again; left set, the box would never change
    // any more.
    m_logRefreshPending = false;
    txbLog->setPlainText(m_log.text());
}

QString frmIPNDTCPServer::text(Control control) const
{
    // There is no default, so that a compiler can warn of a Control added without a case; the
    // return after the switch serves a value outside the enumeration.
    switch (control) {
    case Control::PktNum: return PktNum->text();
    case Control::RunControl: return RunControl->text();
    case Control::timerlabel: return timerlabel->text();
    case Control::lbIPNDfile: return lbIPNDfile->text();
    }
    return QString();
}

void frmIPNDTCPServer::setText(Control control, const QString &text)
{
    switch (control) {
    case Control::PktNum: PktNum->setText(text); break;
    case Control::RunControl: RunControl->setText(text); break;
    case Control::timerlabel: timerlabel->setText(text); break;
    case Control::lbIPNDfile: lbIPNDfile->setText(text); break;
    }
}

// Replaces the default from Form_Load(); the text is not checked here, nor is the port's in
// setPort().
void frmIPNDTCPServer::setAddress(const QString &address)
{
    txbAddress->setText(address);
}

void frmIPNDTCPServer::setPort(const QString &port)
{
    txbPort->setText(port);
}
