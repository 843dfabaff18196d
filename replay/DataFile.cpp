#include "DataFile.h"

#include "OpenDialogBox.h"
#include "RecordFrame.h"
#include "app/EventLog.h"
#include "app/Front.h"
#include "link/TcpLink.h"

#include <QScopedValueRollback>

const QString DataFile::DialogTitle = QStringLiteral("IPND Data File");
const QString DataFile::FilterList = QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*");

DataFile::DataFile(Front &front, EventLog &log, TcpLink &link, OpenFileDialog &dialog, QObject *parent)
    : QObject(parent)
    , m_front(front)
    , m_log(log)
    , m_link(link)
    , m_dialog(dialog)
    , m_reassembler(log)
{
}

void DataFile::OpenDataFile()
{
    const QString defaultPath = defaultDataFilePath();
    m_front.setText(Control::lbIPNDfile, defaultPath);
    QString Source = defaultPath;
    const bool accepted = OpenDialogBox(m_dialog, DialogTitle, Source, FilterList);

    if (m_reader.isOpen() && !accepted) {
        // A cancel keeps the open file where reading has reached, so Stop and Start resume.
        m_front.setText(Control::lbIPNDfile, m_reader.path());
        return;
    }
    if (m_reader.isOpen()) {
        if (m_heldRecord)
            m_log.InsertLog(QStringLiteral("RSFP: Data Dropped: ") + *m_heldRecord);
        m_heldRecord.reset();
        m_reassembler.ResetSequence();
    }
    openFile(Source);
    m_front.setText(Control::lbIPNDfile, Source);
}

bool DataFile::openFile(const QString &path)
{
    return m_reader.open(path);
}

void DataFile::RunControl_Click()
{
    if (m_Running) {
        m_front.setText(Control::RunControl, QStringLiteral("Start"));
    } else {
        OpenDataFile();
        m_front.setText(Control::RunControl, QStringLiteral("Stop"));
    }
    m_Running = !m_Running;
}

void DataFile::Timer1_Timer()
{
    if (!m_Running)
        return;
    if (m_TickCount > m_Period) {
        // A tick inside a cycle's send: the count stays, so the first tick after it runs the cycle.
        if (m_inCycle)
            return;
        m_front.setText(Control::timerlabel, QStringLiteral("Timer %1").arg(m_TickCount));
        m_TickCount = 0;
        cycle();
    } else {
        m_front.setText(Control::timerlabel, QStringLiteral("Timer %1").arg(m_TickCount));
        ++m_TickCount;
    }
}

void DataFile::cycle()
{
    if (m_inCycle || m_PacketsLeft <= 0)
        return;
    const QScopedValueRollback<bool> inCycle(m_inCycle, true);
    --m_PacketsLeft;
    m_front.setText(Control::PktNum, QString::number(m_PacketsLeft));
    if (m_heldRecord)
        SendSequencePacket(*m_heldRecord);
    else
        readLoop();
    Q_EMIT cycleFinished();
}

void DataFile::readLoop()
{
    do {
        if (!m_reader.isOpen()) {
            stopReplay(QStringLiteral("SFIP: No data file open"));
            return;
        }
        std::optional<QString> line = m_reader.readLine();
        if (!line) {
            stopReplay(QStringLiteral("SFIP: End of data file"));
            return;
        }
        ++m_counts.linesRead;
        const bool taken = m_reassembler.takeLine(std::move(*line));
        if (!taken)
            ++m_counts.linesRefused;
        else if (m_reassembler.SequenceComplete())
            SendSequencePacket(m_reassembler.SequenceMessage());
    } while (!m_reassembler.SequenceComplete());
}

void DataFile::stopReplay(const QString &reason)
{
    m_log.InsertLog(reason);
    m_Running = false;
    m_front.setText(Control::RunControl, QStringLiteral("Start"));
    Q_EMIT replayEnded();
}

QString DataFile::SendSequencePacket(const QString &record)
{
    const RecordFrame framed = RecordFrame::build(record);
    if (framed.outcome == RecordFrame::Outcome::TooShort) {
        ++m_counts.recordsNotFramed;
        m_heldRecord.reset();
        return QString();
    }
    if (framed.outcome == RecordFrame::Outcome::Refused) {
        ++m_counts.recordsNotFramed;
        m_heldRecord.reset();
        m_log.InsertLog(framed.refusal);
        return QString();
    }
    if (m_link.SendTCPPacket(framed.frame) != TcpLink::SendResult::Written) {
        ++m_counts.framesNotWritten;
        m_heldRecord = record;
        m_log.InsertLog(QStringLiteral("RSFP: Data Held: ") + record);
        return QString();
    }
    ++m_counts.framesWritten;
    m_heldRecord.reset();
    m_log.InsertLog(QStringLiteral("RSFP: Data Sent: ") + record);
    return framed.frame;
}
