#include "support/ScriptedReceiver.h"

#include "support/ScriptedSocket.h"

#include <QMutexLocker>

#include <atomic>
#include <utility>

// A scripted socket that asks its receiver how to answer the link, and answers one pass of its
// thread's event loop later; an answer meant for a connection the link has closed meanwhile is
// dropped.
class ScriptedReceiver::Socket : public ScriptedSocket
{
public:
    Socket(ScriptedReceiver &receiver, int number)
        : m_receiver(receiver)
        , m_number(number)
    {
    }

    int number() const { return m_number; }

    void Connect() override
    {
        ScriptedSocket::Connect();
        const quint64 own = ++m_generation;
        m_frame.clear();
        m_writes = 0;
        m_replyToFirstPart = false;
        switch (m_receiver.connectAsked(m_number)) {
        case Connection::ReplyToFirstPart: m_replyToFirstPart = true; [[fallthrough]];
        case Connection::Accept: later(own, [this] { connectionEstablished(); }); break;
        case Connection::Refuse: later(own, [this] { attemptFails(QStringLiteral("Connection refused")); }); break;
        case Connection::Silence: break;
        }
    }

    bool SendData(const QString &data) override
    {
        if (!ScriptedSocket::SendData(data))
            return false;
        m_frame += data;
        if (++m_writes < 2) {
            // Queued at once: a link that waits one pass before its second part has it first.
            if (m_replyToFirstPart)
                replyLater();
            return true;
        }
        switch (m_receiver.frameWritten(*this, m_frame)) {
        case Answer::Reply: replyLater(); break;
        case Answer::Silence:
        case Answer::Hold: break;
        case Answer::Close: later(m_generation, [this] { peerCloses(); }); break;
        case Answer::ReplyThenClose: replyLater(true); break;
        case Answer::CloseAndConnectBack:
            later(m_generation, [this] {
                peerCloses();
                if (State() != sckListening)
                    return;
                // The link takes the connection back, which closes its listen first.
                peerAsksToConnect(1, QStringLiteral("127.0.0.1"));
                replyLater();
            });
            break;
        }
        return true;
    }

    void Close() override
    {
        if (State() != sckClosed)
            m_receiver.add({Event::Kind::Close, m_number, QString()});
        ++m_generation;
        ScriptedSocket::Close();
    }

    // From any thread; closeAfter: the receiver closes once the whole reply is out.
    void replyLater(bool closeAfter = false)
    {
        const QStringList pieces = m_receiver.replyPieces.isEmpty() ? QStringList{m_receiver.reply} : m_receiver.replyPieces;
        pieceLater(m_generation, pieces, 0, closeAfter);
    }

private:
    void pieceLater(quint64 own, const QStringList &pieces, qsizetype index, bool closeAfter)
    {
        QMetaObject::invokeMethod(
            this,
            [this, own, pieces, index, closeAfter] {
                if (own != m_generation || State() != sckConnected)
                    return;
                if (index == 0)
                    m_receiver.add({Event::Kind::Reply, m_number, QString()});
                dataArrives(pieces.at(index));
                if (index + 1 < pieces.size())
                    pieceLater(own, pieces, index + 1, closeAfter);
                else if (closeAfter)
                    later(own, [this] { peerCloses(); });
            },
            Qt::QueuedConnection);
    }

    void later(quint64 own, std::function<void()> event)
    {
        QMetaObject::invokeMethod(
            this,
            [this, own, event = std::move(event)] {
                if (own == m_generation)
                    event();
            },
            Qt::QueuedConnection);
    }

    ScriptedReceiver &m_receiver;
    int m_number;
    std::atomic<quint64> m_generation{0}; // each connection and each close is a new one
    QString m_frame;
    int m_writes = 0;
    bool m_replyToFirstPart = false;
};

ScriptedReceiver::ScriptedReceiver() = default;

ScriptedReceiver::~ScriptedReceiver() = default;

std::function<std::unique_ptr<TcpSocketControl>()> ScriptedReceiver::factory()
{
    return [this]() -> std::unique_ptr<TcpSocketControl> {
        const QMutexLocker locker(&m_lock);
        return std::make_unique<Socket>(*this, m_sockets++);
    };
}

ScriptedReceiver::Connection ScriptedReceiver::connectAsked(int link)
{
    const QMutexLocker locker(&m_lock);
    m_journal.push_back({Event::Kind::Connect, link, QString()});
    const int attempt = m_attempts++;
    return onConnect ? onConnect(link, attempt) : Connection::Accept;
}

ScriptedReceiver::Answer ScriptedReceiver::frameWritten(Socket &socket, const QString &frame)
{
    const QMutexLocker locker(&m_lock);
    m_journal.push_back({Event::Kind::Frame, socket.number(), frame});
    const int number = m_frames++;
    const Answer answer = onFrame ? onFrame(socket.number(), number) : Answer::Reply;
    if (answer != Answer::Hold)
        return answer;
    if (m_released)
        return Answer::Reply;
    m_held.push_back(&socket);
    return Answer::Hold;
}

void ScriptedReceiver::release()
{
    const QMutexLocker locker(&m_lock);
    m_released = true;
    for (Socket *socket : std::exchange(m_held, {}))
        socket->replyLater();
}

void ScriptedReceiver::add(Event event)
{
    const QMutexLocker locker(&m_lock);
    m_journal.push_back(std::move(event));
}

std::vector<ScriptedReceiver::Event> ScriptedReceiver::journal() const
{
    const QMutexLocker locker(&m_lock);
    return m_journal;
}
