#pragma once

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/Front.h"
#include "core/LogFile.h"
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
class TestPacketButtons;
class DataFile;

// The one window: it owns the controls, the socket, the timer and the event log, and leaves
// what they do to the link, the test frames and the replay.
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

    EventLog &eventLog() { return m_log; }
    TcpLink &link() { return *m_link; }
    DataFile &replay() { return *m_replay; }
    // Appends every event-log line from now on to the file; a file that cannot be opened is said
    // in the log.
    void setLogFile(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void setTabOrderAndFocus();
    void wireSignals();
    void Form_Load();
    void Form_Unload();
    void refreshLogBox();

    SystemClock m_clock;
    EventLog m_log;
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
    TestPacketButtons *m_testPackets = nullptr;
    QtOpenFileDialog m_fileDialog{this};
    OpenFileDialog &CommonDialog1;
    DataFile *m_replay = nullptr;
    bool m_logRefreshPending = false;
};
