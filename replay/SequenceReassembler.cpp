/*
 * Joins the parts of a record, one per line behind a seven-digit header, into one message.
 * takeLine() checks the header, stores the text in the slot of its part number and, once as many
 * parts are counted as the header announces, checks the slots and joins them. Duplicate and
 * out-of-sequence refusals leave the collected parts in place; the other refusals reset the
 * sequence.
 */
#include "replay/SequenceReassembler.h"

#include "core/Digits.h"
#include "core/EventLog.h"

#include <QStringList>

namespace {

constexpr qsizetype HeaderLength = 7;

// Formatted once: logged for nearly every line of a multi-part record.
const QString &partPacketMessage(int partNumber)
{
    // Built on the first call and then shared. The index must be below PartSlots, which takeLine()
    // has checked before it logs.
    static const auto messages = [] {
        std::array<QString, SequenceReassembler::PartSlots> texts;
        for (int i = 0; i < SequenceReassembler::PartSlots; ++i)
            texts[i] = QStringLiteral("SFIP: Part packet:[%1]").arg(i);
        return texts;
    }();
    return messages[partNumber];
}

} // namespace

SequenceReassembler::SequenceReassembler(EventLog &log)
    : m_log(&log)
{
}

SequenceReassembler::SequenceReassembler(const SequenceReassembler &state, EventLog &log)
    : SequenceReassembler(state)
{
    // The delegated copy also took over the other object's log pointer, so it is replaced here;
    // otherwise both would write to the same log.
    m_log = &log;
}

void SequenceReassembler::clearSlotsOneToTen()
{
    // Part slot 0 is never cleared: once a part 0 is held, it stays held.
    for (int slot = 1; slot < PartSlots; ++slot) {
        m_PartReceived[slot] = false;
        m_PartTerminal[slot] = 0;
    }
}

// Part texts stay behind, but they are not joined unless their slots are marked as received again.
void SequenceReassembler::ResetSequence()
{
    m_PartCount = 0;
    m_PartTotal = 0;
    m_TerminalId = 0;
    m_ExpectedPart = 0;
    m_linesInRecord = 0;
    clearSlotsOneToTen();
}

SequenceReassembler::LineResult SequenceReassembler::refuse(const QString &message)
{
    m_log->InsertLog(message);
    return {LineResult::Outcome::Refused, message, 0};
}

SequenceReassembler::LineResult SequenceReassembler::refuseAndReset(const QString &message)
{
    LineResult result = refuse(message);
    ResetSequence();
    return result;
}

SequenceReassembler::LineResult SequenceReassembler::takeLine(QString line)
{
    // "0120301ABC" gives terminal id 12, a total of 3, part number 1 and the text "ABC". A line
    // shorter than the header fails the size test below.
    const QStringView header = QStringView(line).left(HeaderLength);
    const std::optional<qint64> terminalId = Digits::value(header.mid(0, 3));
    const std::optional<qint64> partTotal = Digits::value(header.mid(3, 2));
    const std::optional<qint64> partNumber = Digits::value(header.mid(5, 2));
    if (header.size() < HeaderLength || !terminalId || !partTotal || !partNumber)
        return refuseAndReset(QStringLiteral("SFIP: Unable to send packet header: Non Numeric"));

    // The remainders turn id 999 and a total or part number of 99 into 0; smaller values stay as
    // they are.
    m_TerminalId = int(*terminalId % 999);
    m_PartTotal = int(*partTotal % 99);
    // Rises for every line with a numeric header, also for one refused below. After parts 1, 2 and
    // 2 again, part 3 meets an expected 4 and is out of sequence.
    ++m_ExpectedPart;
    m_PartNumber = int(*partNumber % 99);

    if (m_PartNumber >= PartSlots)
        return refuseAndReset(QStringLiteral("SFIP: Unable to send packet: part number %1 is above 10").arg(m_PartNumber));

    if (m_PartReceived[m_PartNumber]) {
        m_log->InsertLog(QStringLiteral("SFIP: Found duplicate sequence pkt"));
        if (m_PartNumber != 1)
            return refuse(QStringLiteral("SFIP: Dumping duplicate sequence pkt"));
        m_log->InsertLog(QStringLiteral("SFIP: Found new start sequence pkt"));
        // A repeated part 1 abandons what was collected. The counters are set as if this line were
        // the first, so it passes the sequence test below with a count of 1.
        clearSlotsOneToTen();
        m_PartCount = 0;
        m_ExpectedPart = 1;
        m_linesInRecord = 0;
    }

    // Recorded before the sequence test: a part out of sequence still occupies its slot.
    m_PartReceived[m_PartNumber] = true;
    m_PartTerminal[m_PartNumber] = m_TerminalId;
    m_PartText[m_PartNumber] = std::move(line.remove(0, HeaderLength));
    // Out-of-sequence parts count as well, so this can differ from m_linesInRecord, which counts
    // only the parts that passed the sequence test.
    ++m_PartCount;

    if (m_PartNumber != m_ExpectedPart)
        return refuse(QStringLiteral("SFIP: Dumping pkt out of sequence"));
    ++m_linesInRecord;

    // The total comes from the current line's header, so the latest line decides when the record
    // is full.
    if (m_PartCount != m_PartTotal) {
        m_log->InsertLog(partPacketMessage(m_PartNumber));
        m_SequenceComplete = false;
        return {LineResult::Outcome::Taken, QString(), 0};
    }

    const QString otherTerminalMessage = QStringLiteral("SFIP: Found different terminal id in sequence pkt");
    bool otherTerminal = false;
    // Parts of different terminals can fill the count together: if slot 1 holds id 12 and the last
    // line has id 13, the whole record is refused.
    for (int slot = 1; slot <= m_PartTotal; ++slot) {
        if (partTerminal(slot) != m_TerminalId) {
            m_log->InsertLog(otherTerminalMessage);
            otherTerminal = true;
        }
    }
    // The message is already logged for each differing slot, so the result is built here; refuse()
    // would log it once more.
    if (otherTerminal) {
        ResetSequence();
        return {LineResult::Outcome::Refused, otherTerminalMessage, 0};
    }

    // With terminal id 0 an empty slot passes the terminal test; joining the parts up to it would
    // make a short record of a record that lacks a part.
    bool partMissing = false;
    for (int slot = 1; slot <= m_PartTotal; ++slot)
        partMissing = partMissing || !PartReceived(slot); // also a slot past 10, which no part can fill
    if (partMissing) {
        QStringList missing;
        for (int slot = 1; slot <= m_PartTotal; ++slot) {
            if (!PartReceived(slot))
                missing.append(QString::number(slot));
        }
        // With slot 2 of 3 empty the text ends "part 2 of 3 missing"; with slots 2 and 3 empty,
        // "parts 2, 3 of 3 missing".
        return refuseAndReset(
            QStringLiteral("SFIP: Dumping incomplete sequence pkt: %1 %2 of %3 missing")
                .arg(missing.size() == 1 ? QStringLiteral("part") : QStringLiteral("parts"), missing.join(QStringLiteral(", ")))
                .arg(m_PartTotal));
    }

    m_SequenceComplete = true;
    m_log->InsertLog(QStringLiteral("SFIP: Packet sequence complete"));
    // The sizes are added up first so that the message is allocated once and does not grow part by
    // part.
    qsizetype length = 0;
    for (int slot = 1; slot <= m_PartTotal; ++slot)
        length += m_PartText[slot].size();
    m_SequenceMessage.clear();
    m_SequenceMessage.reserve(length);
    for (int slot = 1; slot <= m_PartTotal; ++slot)
        m_SequenceMessage += m_PartText[slot];
    // Copied first because ResetSequence() sets the member to 0. The joined message is not touched
    // by the reset.
    const qint64 linesInRecord = m_linesInRecord;
    ResetSequence();
    return {LineResult::Outcome::Completed, QString(), linesInRecord};
}
