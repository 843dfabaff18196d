#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QHostAddress;
class QTcpServer;

// The listen for a connection back, on the port of the connection the receiver just closed,
// which may hold the port until the receiver has acknowledged the close (LAST_ACK): a moment, on
// a loaded machine longer. A listen that finds the port in use is tried again from a timer, so
// that the event loop goes on meanwhile, for at most RetryMs. Each socket control says how to
// try its own listen once.
class ListenRetry : public QObject
{
    Q_OBJECT

public:
    enum class Attempt { Listening, Retry, Failed };
    static constexpr int RetryMs = 200;

    ListenRetry(std::function<Attempt()> attempt, QObject *parent);

    // One try of server's listen on the address and port: a port in use may be tried again, any
    // other failure is for good and error says it.
    static Attempt listenOnce(QTcpServer &server, const QHostAddress &address, quint16 port, QString &error);

    // Tries at once: true when listening or trying again, false when the listen failed for good.
    bool start();
    void stop() { m_timer.stop(); }

Q_SIGNALS:
    // A listen tried again never got its port, or failed for good meanwhile.
    void failed();

private:
    void retry();

    std::function<Attempt()> m_attempt;
    QTimer m_timer{this};
    QDeadlineTimer m_deadline;
};
