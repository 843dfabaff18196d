#pragma once

#include <QString>

#include <array>

class EventLog;

// Collects the numbered parts of one record at a time from data-file lines. Each line begins
// with a seven-digit header: terminal id (3 digits), part total (2) and part number (2); the
// rest is the part text. Every decision is logged with a message beginning "SFIP: ".
class SequenceReassembler
{
public:
    static constexpr int PartSlots = 11; // part numbers 0 to 10

    // What one line did.
    struct LineResult
    {
        enum class Outcome {
            Taken, // a part in its place; the record still lacks parts
            Completed, // the line completed the record, now in SequenceMessage()
            Refused, // the line was refused, or the record it completed was dropped
        };

        Outcome outcome = Outcome::Refused;
        // Refused: why, as the last message logged for the line says it.
        QString refusal;
        // Completed: the lines taken in their place into the record since its sequence began, this
        // one included; a part recorded out of its place is not among them.
        qint64 linesInRecord = 0;
    };

    explicit SequenceReassembler(EventLog &log);
    // The same state, logging elsewhere: to look ahead without a word in the real log.
    SequenceReassembler(const SequenceReassembler &state, EventLog &log);

    // Taken when the line was taken in its place and the record is still incomplete
    // (SequenceComplete() false), Completed when the line completed it (SequenceComplete() true
    // and SequenceMessage() the record), Refused when the line was refused or the sequence
    // abandoned (SequenceComplete() unchanged).
    // Taken by value: a line moved in becomes its part text without a copy.
    LineResult takeLine(QString line);
    void ResetSequence();

    bool SequenceComplete() const { return m_SequenceComplete; }
    QString SequenceMessage() const { return m_SequenceMessage; }

    int PartNumber() const { return m_PartNumber; }
    qint64 ExpectedPart() const { return m_ExpectedPart; }
    qint64 PartCount() const { return m_PartCount; }
    bool PartReceived(int slot) const { return slot >= 0 && slot < PartSlots && m_PartReceived[slot]; }

private:
    int partTerminal(int slot) const { return slot >= 0 && slot < PartSlots ? m_PartTerminal[slot] : 0; }
    void clearSlotsOneToTen();
    // Logs the message and returns it as the line's refusal; the second ends the sequence too.
    LineResult refuse(const QString &message);
    LineResult refuseAndReset(const QString &message);

    EventLog *m_log;
    int m_TerminalId = 0;
    int m_PartTotal = 0;
    int m_PartNumber = 0;
    // Wider than the 16 bits that the counts once had: a long run of lines must not overflow them.
    qint64 m_ExpectedPart = 0;
    qint64 m_PartCount = 0;
    qint64 m_linesInRecord = 0; // lines taken in their place since the sequence began
    bool m_SequenceComplete = false;
    QString m_SequenceMessage;
    std::array<bool, PartSlots> m_PartReceived{};
    std::array<int, PartSlots> m_PartTerminal{};
    std::array<QString, PartSlots> m_PartText;
};
