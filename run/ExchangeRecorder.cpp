#include "run/ExchangeRecorder.h"

#include "core/Clock.h"
#include "core/Digits.h"
#include "core/EscapedText.h"
#include "core/EventLog.h"
#include "core/FrameLayout.h"
#include "link/TcpLink.h"
#include "link/TcpSocketControl.h"

ExchangeRecorder::ExchangeRecorder(TcpLink &link, EventLog &log, const std::optional<ReplyPattern> &expect, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_expect(expect)
{
    connect(&log, &EventLog::lineAdded, this, [this](const QString &line) {
        if (m_offer)
            m_lines.append(line);
    });
    // Taken as the connection is made, while it is the socket's: a frame that does not get
    // written on it has it too, and the socket's port of the connection before is never taken.
    TcpSocketControl &socket = link.wskMessage();
    connect(&socket, &TcpSocketControl::Connected, this, [this, &link, &socket] {
        if (m_offer && link.stage() == TcpLink::Stage::Connecting)
            m_exchange.localPort = socket.LocalPort();
    });
    connect(&link, &TcpLink::replyReceived, this, [this](const QString &reply) {
        if (!m_offer || m_exchange.reply)
            return;
        m_exchange.reply = reply;
        m_exchange.roundTripNs = steadyNanoseconds() - m_startNs;
        // Its "Reply:" line is made only if the exchange fails, in this place among the lines.
        m_replyLineAt = m_lines.size();
    });
    connect(&link, &TcpLink::sendFinished, this, [this](quint64 offer, TcpLink::SendResult result) {
        if (!m_offer || offer != *m_offer)
            return;
        if (result == TcpLink::SendResult::Written) {
            m_exchange.sent = true;
            return;
        }
        if (m_notSentAtOnce) {
            finish(Exchange::Verdict::NotSent);
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, offer] {
                if (m_offer && offer == *m_offer)
                    finish(Exchange::Verdict::NotSent);
            },
            Qt::QueuedConnection);
    });
    connect(&link, &TcpLink::exchangeFinished, this, [this](quint64 offer, bool answered) {
        if (!m_offer || offer != *m_offer)
            return;
        if (!answered || !m_exchange.reply) {
            finish(Exchange::Verdict::NotAnswered);
            return;
        }
        const ReplyPattern::Judgement judgement = m_expect ? m_expect->judge(*m_exchange.reply)
                                                           : ReplyPattern::Judgement{ReplyPattern::Outcome::Match, {}};
        switch (judgement.outcome) {
        case ReplyPattern::Outcome::Match: break;
        case ReplyPattern::Outcome::NoMatch:
            m_log.InsertLog(
                QStringLiteral("Event: Reply does not match %1: %2").arg(m_expect->text(), escapedText(*m_exchange.reply)));
            finish(Exchange::Verdict::Mismatch);
            return;
        case ReplyPattern::Outcome::NotJudged:
            m_log.InsertLog(QStringLiteral("Event: Reply could not be judged against %1 (%2): %3")
                                .arg(m_expect->text(), judgement.reason, escapedText(*m_exchange.reply)));
            finish(Exchange::Verdict::NotJudged);
            return;
        }
        finish(Exchange::Verdict::Answered);
    });
}

void ExchangeRecorder::offered(quint64 offer, Exchange exchange, const QString &frame, qint64 startNs)
{
    if (m_offer)
        finish(Exchange::Verdict::NotSent); // the link dropped the frame before it without a word
    m_exchange = std::move(exchange);
    m_exchange.code = frame.left(FrameLayout::CodeWidth);
    const QStringView length = QStringView(frame).mid(FrameLayout::CodeWidth, FrameLayout::LengthWidth);
    if (length.size() == FrameLayout::LengthWidth) {
        if (const std::optional<qint64> value = Digits::value(length))
            m_exchange.length = int(*value);
    }
    m_exchange.started = QDateTime::currentDateTimeUtc();
    m_startNs = startNs;
    m_offer = offer;
}

void ExchangeRecorder::finish(Exchange::Verdict verdict)
{
    m_offer.reset();
    m_exchange.verdict = verdict;
    m_exchange.durationNs = steadyNanoseconds() - m_startNs;
    // Only the report of a failed exchange shows its lines; the others go without them.
    if (m_exchange.failed()) {
        if (m_exchange.reply)
            m_lines.insert(m_replyLineAt, QStringLiteral("Reply: ") + escapedText(*m_exchange.reply));
        m_exchange.logLines = std::move(m_lines);
    }
    m_lines.clear(); // kept with its room for the next exchange when it was not handed on
    Q_EMIT finished(m_exchange);
    m_exchange = Exchange();
}
