#include "run/LinkExchange.h"

#include "core/Digits.h"
#include "core/EscapedText.h"
#include "core/FrameLayout.h"

#include <QDateTime>

#include <utility>

void LinkExchange::startRecord(RunJobs::Job &&job, qint64 startedMs)
{
    m_exchange = Exchange();
    m_exchange.n = qint64(job.number) + 1;
    if (job.line >= 0)
        m_exchange.line = job.line;
    m_exchange.name = std::move(job.name);
    m_exchange.code = job.frame.left(FrameLayout::CodeWidth);
    const QStringView length = QStringView(job.frame).mid(FrameLayout::CodeWidth, FrameLayout::LengthWidth);
    if (length.size() == FrameLayout::LengthWidth) {
        if (const std::optional<qint64> value = Digits::value(length))
            m_exchange.length = int(*value);
    }
    m_exchange.started = QDateTime::fromMSecsSinceEpoch(startedMs, Qt::UTC);
}

void LinkExchange::keepReply(const QString &reply)
{
    m_exchange.reply = reply;
    // Its "Reply:" line is made only if the exchange fails, in this place among the lines.
    m_replyLineAt = m_lines.size();
}

void LinkExchange::finishRecord()
{
    // Only the report of a failed exchange shows its lines; the others go without them.
    if (m_exchange.failed()) {
        if (m_exchange.reply)
            m_lines.insert(m_replyLineAt, QStringLiteral("Reply: ") + escapedText(*m_exchange.reply));
        m_exchange.logLines = std::move(m_lines);
    }
    m_lines.clear(); // kept with its room for the next exchange when it was not handed on
}
