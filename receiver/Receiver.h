#pragma once

#include "FrameCheck.h"

#include <QHash>
#include <QTcpServer>

#include <cstdio>

class QTcpSocket;

// A receiver for testing senders: one frame per connection, judged, answered and closed, with
// modes that misbehave on purpose.
class Receiver : public QTcpServer
{
    Q_OBJECT

public:
    struct Options
    {
        QByteArray reply = "ACK";
        QByteArray rejectReply = "NAK";
        bool closeWithoutReply = false;
        bool noReply = false;
        int delayMs = 0;
        bool replyInPieces = false;
        bool jsonLines = false;
        int frameTimeoutMs = 5000;
        qint64 exitAfter = 0; // frames; 0 runs until stopped
    };

    Receiver(const Options &options, std::FILE *out, QObject *parent = nullptr);

    QString summary() const;

Q_SIGNALS:
    void done();

private:
    struct Connection
    {
        QByteArray received;
        bool judged = false;
    };

    void onNewConnection();
    void onData(QTcpSocket *socket, bool ended);
    void report(QTcpSocket *socket, const FrameCheck &check);
    void answer(QTcpSocket *socket, const QByteArray &text);

    Options m_options;
    std::FILE *m_out;
    QHash<QTcpSocket *, Connection> m_connections;
    qint64 m_frames = 0;
    qint64 m_accepted = 0;
    qint64 m_rejected = 0;
};
