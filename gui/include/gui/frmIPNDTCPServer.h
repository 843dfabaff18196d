#pragma once

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/Front.h"
#include "core/LogFile.h"
#include "core/TimeTexts.h"
#include "gui/QtOpenFileDialog.h"

#include <QWidget>

#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QtTcpSocketControl;
class TcpLink;
class TcpLinkSender;
class DataFile;

// The one window: it owns the controls, the socket, the timer and the event log, and leaves
// what they do to the link and the replay. Each frame it offers goes to the address and port in
// its boxes at that moment; it shows each reply, stamped, and the count of replies.
class frmIPNDTCPServer : public QWidget, public Front
{
    Q_OBJECT

public:
    explicit frmIPNDTCPServer(QWidget *parent = nullptr);
    // A window whose Start asks this dialog for the data file instead of its own.
    explicit frmIPNDTCPServer(OpenFileDialog &dialog, QWidget *parent = nullptr);
    ~frmIPNDTCPServer() override;

    QString text(Control control) const override;
    void setText(Control control, const QString &text) override;
    // The receiver's address and port boxes, as a command line presets them.
    void setAddress(const QString &address);
    void setPort(const QString &port);

    EventLog &eventLog() { return m_log; }
    TcpLink &link() { return *m_link; }
    DataFile &replay() { return *m_replay; }
    // Appends every event-log line from now on to the file; a file that cannot be opened is said
    // in the log.
    void setLogFile(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private Q_SLOTS:
    void cmdStandard_Click();
    void cmdLongAdd_Click();
    void cmdNoAdd_Click();
    void cmdMinAdd_Click();
    void cmdMaxAdd_Click();

private:
    void createControls();
    void setTabOrderAndFocus();
    void wireSignals();
    void Form_Load();
    void Form_Unload();
    void refreshLogBox();
    void showReply(const QString &reply);

    SystemClock m_clock;
    EventLog m_log;
    TimeTexts m_replyTimes{m_clock};
    LogFile m_logFile;

    QLineEdit *txbPort = nullptr;
    QLineEdit *txbAddress = nullptr;
    QPushButton *cmdClose = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *lbProcessed = nullptr;
    QPlainTextEdit *txbMessage = nullptr;
    QPlainTextEdit *txbLog = nullptr;
    QGroupBox *Frame1 = nullptr;
    QPushButton *cmdStandard = nullptr;
    QPushButton *cmdLongAdd = nullptr;
    QPushButton *cmdNoAdd = nullptr;
    QPushButton *cmdMinAdd = nullptr;
    QPushButton *cmdMaxAdd = nullptr;
    QGroupBox *Frame7 = nullptr;
    QLabel *Label21 = nullptr;
    QLineEdit *PktNum = nullptr;
    QLabel *label22 = nullptr;
    QLineEdit *PktPer = nullptr;
    QPushButton *RunControl = nullptr;
    QLabel *timerlabel = nullptr;
    QLineEdit *lbIPNDfile = nullptr;
    QTimer *Timer1 = nullptr;

    QtTcpSocketControl *wskMessage = nullptr;
    TcpLink *m_link = nullptr;
    TcpLinkSender *m_sender = nullptr;
    QtOpenFileDialog m_fileDialog{this};
    OpenFileDialog &CommonDialog1;
    DataFile *m_replay = nullptr;
    bool m_logRefreshPending = false;
};
