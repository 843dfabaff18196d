#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TcpSocketControl;

// The receiver behind a run's links when every link's socket is scripted: it makes the sockets
// (as a run's socket factory, in each link's own thread), answers each connection attempt and
// each whole frame as the test says, one pass of the socket's own event loop later, and keeps
// one journal of what every link did in the order it happened, whatever its thread.
class ScriptedReceiver
{
public:
    enum class Connection {
        Accept,
        Refuse, // the attempt fails: the frame is not sent
        Silence, // nothing: the link's connect time-out ends the attempt
        ReplyToFirstPart, // accepted, and the reply is sent once the frame's first part is written
    };
    enum class Answer {
        Reply, // the reply at once
        Silence, // nothing: the link's reply time-out ends the exchange
        Close, // close without a reply, and never connect back
        CloseAndConnectBack, // close, then connect back to the link's port with the reply
        Hold, // the reply once release() is called
        ReplyThenClose, // the reply, then close, and never connect back
    };
    struct Event
    {
        enum class Kind {
            Connect, // the link asked for a connection
            Frame, // the link wrote a whole frame, in its two parts
            Reply, // the receiver replied
            Close, // the link closed its socket while it held something
        };
        Kind kind;
        int link; // the socket's number, in the order the links made them, from 0
        QString frame; // of a Frame
    };

    ScriptedReceiver();
    ~ScriptedReceiver();
    ScriptedReceiver(const ScriptedReceiver &) = delete;
    ScriptedReceiver &operator=(const ScriptedReceiver &) = delete;

    // Asked under the receiver's lock, in the link's thread, so that they must not call the
    // receiver themselves (queue such a call to the main thread). attempt counts the connection
    // attempts of every link, frame the whole frames, both from 0.
    std::function<Connection(int link, int attempt)> onConnect;
    std::function<Answer(int link, int frame)> onFrame;
    QString reply = QStringLiteral("ACK");
    // Set: the reply comes as these pieces instead, each one pass of the socket's event loop
    // after the one before.
    QStringList replyPieces;

    // A run's socket factory (Run::setSocketFactory); the receiver must outlive the run.
    std::function<std::unique_ptr<TcpSocketControl>()> factory();
    // Replies to every frame held so far and to every one after; while the run goes.
    void release();
    std::vector<Event> journal() const;

private:
    class Socket;

    Connection connectAsked(int link);
    // Journals the frame and says how to answer it; a held frame is kept for release().
    Answer frameWritten(Socket &socket, const QString &frame);
    void add(Event event);

    mutable QMutex m_lock;
    int m_sockets = 0;
    int m_attempts = 0;
    int m_frames = 0;
    bool m_released = false;
    std::vector<Socket *> m_held;
    std::vector<Event> m_journal;

    friend class Socket;
};
