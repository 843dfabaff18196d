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

    explicit SequenceReassembler(EventLog &log);
    // The same state, logging elsewhere: to look ahead without a word in the real log.
    SequenceReassembler(const SequenceReassembler &state, EventLog &log);

    // True when the line was taken in its place: the record is still incomplete
    // (SequenceComplete() false) or the line completed it (SequenceComplete() true and
    // SequenceMessage() the record). False when the line was refused or the sequence abandoned.
    // Taken by value: a line moved in becomes its part text without a copy.
    bool takeLine(QString line);
    void ResetSequence();

    bool SequenceComplete() const { return m_SequenceComplete; }
    QString SequenceMessage() const { return m_SequenceMessage; }

    int TerminalId() const { return m_TerminalId; }
    int PartTotal() const { return m_PartTotal; }
    int PartNumber() const { return m_PartNumber; }
    qint64 ExpectedPart() const { return m_ExpectedPart; }
    qint64 PartCount() const { return m_PartCount; }
    bool PartReceived(int slot) const { return slot >= 0 && slot < PartSlots && m_PartReceived[slot]; }

private:
    int partTerminal(int slot) const { return slot >= 0 && slot < PartSlots ? m_PartTerminal[slot] : 0; }
    void clearSlotsOneToTen();

    EventLog *m_log;
    int m_TerminalId = 0;
    int m_PartTotal = 0;
    int m_PartNumber = 0;
    // Wider than the 16 bits that the counts once had: a long run of lines must not overflow them.
    qint64 m_ExpectedPart = 0;
    qint64 m_PartCount = 0;
    bool m_SequenceComplete = false;
    QString m_SequenceMessage;
    std::array<bool, PartSlots> m_PartReceived{};
    std::array<int, PartSlots> m_PartTerminal{};
    std::array<QString, PartSlots> m_PartText;
};
