#include "replay/DataFile.h"

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/Front.h"
#include "link/TcpLink.h"
#include "replay/OpenDialogBox.h"
#include "replay/RecordReader.h"

#include <utility>

#include <utility>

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
    connect(&m_link, &TcpLink::sendFinished, this, &DataFile::linkAnswered);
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
        if (m_heldRecord) {
            ++m_counts.recordsDropped;
            m_log.InsertLog(QStringLiteral("RSFP: Data Dropped: ") + *m_heldRecord);
        }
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
    m_wroteInCycle = false;
    if (m_budgeted) {
        --m_PacketsLeft;
        m_front.setText(Control::PktNum, QString::number(m_PacketsLeft));
    }
    if (m_heldRecord)
        SendSequencePacket(*m_heldRecord, RecordFrame::build(*m_heldRecord));
    else
        readLoop();
    // A record offered to the link ends the cycle when the link answers.
    if (!m_awaitedOffer)
        endCycle();
}

void DataFile::endCycle()
{
    m_inCycle = false;
    applyWaitingClick();
    Q_EMIT cycleFinished();
}

void DataFile::linkAnswered(quint64 offer, TcpLink::SendResult result)
{
    if (!m_awaitedOffer || offer != *m_awaitedOffer)
        return; // a frame of the test buttons
    m_awaitedOffer.reset();
    const QString record = std::exchange(m_offeredRecord, QString());
    if (result == TcpLink::SendResult::Written) {
        ++m_counts.framesWritten;
        m_wroteInCycle = true;
        m_heldRecord.reset();
        m_log.InsertLog(QStringLiteral("RSFP: Data Sent: ") + record);
    } else {
        ++m_counts.offersNotTaken;
        m_heldRecord = record;
        m_log.InsertLog(QStringLiteral("RSFP: Data Held: ") + record);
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
    if (!m_reader.isOpen()) {
        m_log.InsertLog(QStringLiteral("SFIP: No data file open"));
        stopReplay();
        return;
    }
    RecordReader records(m_reader, m_reassembler);
    const auto takeLine = [this](const RecordReader::Line &line) {
        ++m_counts.linesRead;
        if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Refused)
            ++m_counts.linesRefused;
        else if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Completed) {
            m_recordLine = line.number;
            SendSequencePacket(line.record, line.frame);
        }
    };
    const RecordReader::End end = records.read(RecordReader::Until::RecordComplete, takeLine);
    if (end == RecordReader::End::RecordComplete)
        return;
    if (end == RecordReader::End::ReadError)
        logReadError();
    else
        m_log.InsertLog(QStringLiteral("SFIP: End of data file"));
    stopReplay();
}

void DataFile::logReadError()
{
    m_log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + m_reader.readError());
}

DataFile::Rest DataFile::readRest()
{
    // A copy of the reassembler goes on from the record being collected, logging to a log of
    // its own that nobody shows.
    SystemClock clock;
    EventLog silent(clock);
    SequenceReassembler lookahead(m_reassembler, silent);
    Rest rest;
    RecordReader records(m_reader, lookahead);
    const RecordReader::End end = records.read(RecordReader::Until::EndOfFile, [&rest](const RecordReader::Line &line) {
        ++rest.lines;
        if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Completed)
            ++rest.records;
    });
    if (end == RecordReader::End::ReadError)
        logReadError();
    return rest;
}

void DataFile::stopReplay()
{
    m_Running = false;
    m_front.setText(Control::RunControl, QStringLiteral("Start"));
    Q_EMIT replayEnded();
}

void DataFile::SendSequencePacket(QString record, const RecordFrame &framed)
{
    if (framed.outcome == RecordFrame::Outcome::TooShort) {
        ++m_counts.recordsNotFramed;
        m_heldRecord.reset();
        return;
    }
    if (framed.outcome == RecordFrame::Outcome::Refused) {
        ++m_counts.recordsNotFramed;
        m_heldRecord.reset();
        m_log.InsertLog(framed.refusal);
        return;
    }
    if (!m_heldRecord)
        ++m_counts.recordsOffered;
    m_offeredRecord = std::move(record);
    m_awaitedOffer = m_link.SendTCPPacket(framed.frame);
    Q_EMIT recordOffered(*m_awaitedOffer, m_recordLine, framed.frame);
}
