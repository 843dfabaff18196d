#include "Receiver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

Receiver::Receiver(const Options &options, std::FILE *out, QObject *parent)
    : QTcpServer(parent)
    , m_options(options)
    , m_out(out)
{
    connect(this, &QTcpServer::newConnection, this, &Receiver::onNewConnection);
}

void Receiver::onNewConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket, false); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            onData(socket, true);
            m_connections.remove(socket);
            socket->deleteLater();
        });
        // A sender that stops in the middle of a frame is judged on what it sent.
        QTimer::singleShot(m_options.frameTimeoutMs, socket, [this, socket] {
            if (m_connections.contains(socket) && !m_connections[socket].judged) {
                onData(socket, true);
                socket->disconnectFromHost();
            }
        });
    }
}

void Receiver::onData(QTcpSocket *socket, bool ended)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Cap what one connection may buffer: a frame has at most 7 + 9999 bytes.
    const QByteArray bytes = socket->read(qMax<qint64>(0, 7 + 9999 + 1 - it->received.size()));
    socket->readAll();
    if (it->judged)
        return;
    it->received += bytes;
    const FrameCheck check = FrameCheck::judge(it->received, ended);
    if (check.state == FrameCheck::State::Incomplete)
        return;
    it->judged = true;
    report(socket, check);

    const bool accepted = check.state == FrameCheck::State::Accepted;
    if (ended)
        return;
    if (m_options.closeWithoutReply) {
        socket->disconnectFromHost();
        return;
    }
    if (m_options.noReply)
        return;
    const QByteArray text = accepted ? m_options.reply : m_options.rejectReply;
    if (m_options.delayMs > 0)
        QTimer::singleShot(m_options.delayMs, socket, [this, socket, text] { answer(socket, text); });
    else
        answer(socket, text);
}

void Receiver::answer(QTcpSocket *socket, const QByteArray &text)
{
    if (!m_options.replyInPieces) {
        socket->write(text);
        socket->disconnectFromHost();
        return;
    }
    // One byte at a time, 20 ms apart, then close.
    for (qsizetype i = 0; i < text.size(); ++i) {
        QTimer::singleShot(int(20 * i), socket, [socket, piece = text.mid(i, 1)] {
            socket->write(piece);
            socket->flush();
        });
    }
    QTimer::singleShot(int(20 * text.size()), socket, [socket] { socket->disconnectFromHost(); });
}

void Receiver::report(QTcpSocket *socket, const FrameCheck &check)
{
    ++m_frames;
    const bool accepted = check.state == FrameCheck::State::Accepted;
    accepted ? ++m_accepted : ++m_rejected;
    const QString peer = socket->peerAddress().toString();
    QString line;
    if (m_options.jsonLines) {
        QJsonObject object{{QStringLiteral("verdict"), accepted ? QStringLiteral("accepted") : QStringLiteral("rejected")},
                           {QStringLiteral("code"), check.code},
                           {QStringLiteral("length"), check.bodyLength},
                           {QStringLiteral("bytes"), qint64(check.bytes)},
                           {QStringLiteral("fields"), check.fields},
                           {QStringLiteral("peer"), peer},
                           {QStringLiteral("reason"), check.reason}};
        line = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    } else {
        line = QStringLiteral("%1 code=%2 length=%3 bytes=%4 fields=%5 peer=%6")
                   .arg(accepted ? QStringLiteral("accepted") : QStringLiteral("rejected"), check.code)
                   .arg(check.bodyLength)
                   .arg(check.bytes)
                   .arg(check.fields)
                   .arg(peer);
        if (!accepted)
            line += QStringLiteral(" reason=\"%1\"").arg(check.reason);
    }
    std::fprintf(m_out, "%s\n", line.toUtf8().constData());
    std::fflush(m_out);
    if (m_options.exitAfter > 0 && m_frames >= m_options.exitAfter)
        QTimer::singleShot(100, this, &Receiver::done);
}

QString Receiver::summary() const
{
    return QStringLiteral("Summary: frames %1, accepted %2, rejected %3").arg(m_frames).arg(m_accepted).arg(m_rejected);
}
