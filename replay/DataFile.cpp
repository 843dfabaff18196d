#include "replay/DataFile.h"

#include "core/EventLog.h"
#include "core/Front.h"
#include "replay/OpenDialogBox.h"
#include "replay/ReplayTexts.h"

#include <utility>

const QString DataFile::DialogTitle = QStringLiteral("IPND Data File");
const QString DataFile::FilterList = QStringLiteral("Data file (*.dat)|*.dat|All (*.*)|*.*");

DataFile::DataFile(Front &front, EventLog &log, FrameSender &sender, OpenFileDialog &dialog, QObject *parent)
    : QObject(parent)
    , m_front(front)
    , m_log(log)
    , m_sender(sender)
    , m_dialog(dialog)
    , m_defaultPath(defaultDataFilePath())
    , m_records(log)
{
    connect(&m_sender, &FrameSender::sendFinished, this, &DataFile::senderAnswered);
}

DataFile::Counts DataFile::counts() const
{
    Counts counts = m_counts;
    counts.linesRead = m_records.counts().linesRead;
    counts.linesRefused = m_records.counts().linesRefused;
    counts.recordsNotFramed = m_records.counts().recordsNotFramed;
    return counts;
}

std::optional<QString> DataFile::heldRecord() const
{
    if (const RecordSource::Record *held = m_records.firstHeld())
        return held->text;
    return std::nullopt;
}

void DataFile::OpenDataFile()
{
    m_front.setText(Control::lbIPNDfile, m_defaultPath);
    QString Source = m_defaultPath;
    const bool accepted = OpenDialogBox(m_dialog, DialogTitle, Source, FilterList);

    if (m_records.isOpen() && !accepted) {
        // A cancel keeps the open file where reading has reached, so Stop and Start resume.
        m_front.setText(Control::lbIPNDfile, m_records.path());
        return;
    }
    if (m_records.isOpen()) {
        for (const RecordSource::Record &dropped : m_records.dropHeld()) {
            ++m_counts.recordsDropped;
            m_log.InsertLog(ReplayTexts::dataDropped(dropped.text));
        }
        m_records.resetSequence();
    }
    openFile(Source);
    m_front.setText(Control::lbIPNDfile, Source);
}

bool DataFile::openFile(const QString &path)
{
    return m_records.open(path);
}

void DataFile::setPacketsLeft(std::optional<int> packetsLeft)
{
    m_budgeted = packetsLeft.has_value();
    m_PacketsLeft = packetsLeft.value_or(0);
}

void DataFile::RunControl_Click()
{
    if (m_inCycle) {
        // The caption stays as it is until the cycle ends, so every click meant what it offered.
        m_runWanted = !m_Running;
        return;
    }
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
    if (m_inCycle || budgetSpent())
        return;
    m_inCycle = true;
    if (m_budgeted) {
        --m_PacketsLeft;
        m_front.setText(Control::PktNum, QString::number(m_PacketsLeft));
    }
    readLoop();
    // A record offered to the sender ends the cycle when the sender answers.
    if (!m_awaitedOffer)
        endCycle();
}

void DataFile::endCycle()
{
    m_inCycle = false;
    applyWaitingClick();
}

void DataFile::senderAnswered(quint64 offer, FrameSender::SendResult result)
{
    if (!m_awaitedOffer || offer != *m_awaitedOffer)
        return; // a frame of the test buttons
    m_awaitedOffer.reset();
    RecordSource::Record record = std::move(*std::exchange(m_offeredRecord, std::nullopt));
    if (result == FrameSender::SendResult::Written) {
        ++m_counts.framesWritten;
        m_log.InsertLog(ReplayTexts::dataSent(record.text));
    } else {
        ++m_counts.offersNotTaken;
        m_log.InsertLog(ReplayTexts::dataHeld(record.text));
        m_records.hold(std::move(record));
    }
    endCycle();
}

void DataFile::applyWaitingClick()
{
    const std::optional<bool> wanted = std::exchange(m_runWanted, std::nullopt);
    if (wanted && *wanted != m_Running)
        RunControl_Click();
}

void DataFile::readLoop()
{
    // The file cannot change under the loop: a click during the cycle waits for its end.
    if (!m_records.isOpen() && !m_records.holdsRecords()) {
        m_log.InsertLog(QStringLiteral("SFIP: No data file open"));
        stopReplay();
        return;
    }
    // A cycle ends once the sequence is complete, at the first record completed whatever it is;
    // at the end of the file the source has said why there is none.
    std::optional<RecordSource::Record> record = m_records.holdsRecords() ? m_records.next() : m_records.readCycle();
    if (record)
        SendSequencePacket(std::move(*record));
    else if (m_records.reachedEnd())
        stopReplay();
}

void DataFile::stopReplay()
{
    m_Running = false;
    m_front.setText(Control::RunControl, QStringLiteral("Start"));
    Q_EMIT replayEnded();
}

void DataFile::SendSequencePacket(RecordSource::Record record)
{
    if (record.frame.outcome != RecordFrame::Outcome::Framed)
        return;
    if (!record.held)
        ++m_counts.recordsOffered;
    const QString frame = record.frame.frame;
    m_offeredRecord = std::move(record);
    m_awaitedOffer = m_sender.offerFrame(frame);
}
