#pragma once

#include "core/FrameSender.h"
#include "replay/RecordSource.h"

#include <QObject>
#include <QString>

#include <optional>

class EventLog;
class Front;
class OpenFileDialog;

// The replay of a data file: Start and Stop, the tick that runs a cycle on every
// (Period + 2)-th tick, and the cycle that reads lines until a record is complete, frames it and
// offers it to the sender. Its state lives as long as the window; Start and Stop reset none of it.
class DataFile : public QObject
{
    Q_OBJECT

public:
    struct Counts
    {
        qint64 linesRead = 0;
        qint64 linesRefused = 0; // lines that the reassembler did not take
        qint64 recordsOffered = 0; // records handed to the link, each once however often it was offered
        qint64 framesWritten = 0;
        qint64 offersNotTaken = 0; // offers that the link could not take, retries of a held record included
        qint64 recordsDropped = 0; // held records given up for another data file
        qint64 recordsNotFramed = 0; // completed records too short or unfit for a frame
    };

    static const QString DialogTitle;
    static const QString FilterList;
    // The values of a replay at start-up, which the window shows: a cycle on every seventh tick,
    // and a budget of cycles for the whole run of the program.
    static constexpr int StartPeriod = 5;
    static constexpr int StartPacketsLeft = 10000;

    DataFile(Front &front, EventLog &log, FrameSender &sender, OpenFileDialog &dialog, QObject *parent = nullptr);

    bool Running() const { return m_Running; }
    int TickCount() const { return m_TickCount; }
    int Period() const { return m_Period; }
    void setPeriod(int period) { m_Period = period; }
    int PacketsLeft() const { return m_PacketsLeft; }
    // Nothing for no budget: cycles then neither count down nor show PacketsLeft.
    void setPacketsLeft(std::optional<int> packetsLeft);
    bool budgetSpent() const { return m_budgeted && m_PacketsLeft <= 0; }
    bool isFileOpen() const { return m_records.isOpen(); }
    std::optional<QString> heldRecord() const;
    Counts counts() const;
    bool readFailed() const { return m_records.hasReadError(); }

    // The path that the dialog starts with and that a cancel opens when no file is open:
    // defaultDataFilePath() unless set otherwise, as a test does with a folder of its own.
    void setDefaultPath(const QString &path) { m_defaultPath = path; }
    void OpenDataFile();
    // Opens the file without a dialog, from its first line.
    bool openFile(const QString &path);
    // One replay cycle: takes one from PacketsLeft, if there is a budget, and reads, frames and
    // offers one record to the sender. Does nothing when the budget is spent or another cycle is
    // still in progress. It ends at once, or when the sender answers: inCycle() until then.
    void cycle();
    bool inCycle() const { return m_inCycle; }

    // The offer of a record's frame; a record that cannot be framed (counted, and its refusal
    // logged, as it was read) is not offered.
    void SendSequencePacket(RecordSource::Record record);

public Q_SLOTS:
    // Start or Stop; clicked while a cycle is in progress, it takes effect when the cycle ends.
    void RunControl_Click();
    void Timer1_Timer();

Q_SIGNALS:
    // The replay stopped by itself (end of the data file, a read error, no data file open).
    void replayEnded();

private:
    void readLoop();
    void stopReplay();
    void applyWaitingClick();
    void endCycle();
    void senderAnswered(quint64 offer, FrameSender::SendResult result);

    Front &m_front;
    EventLog &m_log;
    FrameSender &m_sender;
    OpenFileDialog &m_dialog;
    QString m_defaultPath;
    // The data file, the record being collected and a record that the sender could not take,
    // which the next cycle offers again before reading on.
    RecordSource m_records;

    bool m_Running = false;
    int m_TickCount = 0;
    int m_Period = StartPeriod;
    int m_PacketsLeft = StartPacketsLeft;
    bool m_budgeted = true;
    bool m_inCycle = false;
    std::optional<quint64> m_awaitedOffer; // the sender's number for the record offered in this cycle
    std::optional<RecordSource::Record> m_offeredRecord;
    // A Start or Stop clicked while a cycle runs: whether the replay should run once it ends.
    // Acting at once would open the dialog, and so swap the file, under the cycle's send.
    std::optional<bool> m_runWanted;
    Counts m_counts; // what the records do not count
};
