#include "link/ListenRetry.h"

#include <QTcpServer>

#include <utility>

ListenRetry::ListenRetry(std::function<Attempt()> attempt, QObject *parent)
    : QObject(parent)
    , m_attempt(std::move(attempt))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &ListenRetry::retry);
}

bool ListenRetry::start()
{
    m_timer.stop();
    switch (m_attempt()) {
    case Attempt::Listening: return true;
    case Attempt::Failed: return false;
    case Attempt::Retry: break;
    }
    m_deadline = QDeadlineTimer(RetryMs);
    m_timer.start();
    return true;
}

void ListenRetry::retry()
{
    const Attempt attempt = m_attempt();
    if (attempt == Attempt::Listening)
        return;
    if (attempt == Attempt::Retry && !m_deadline.hasExpired()) {
        m_timer.start();
        return;
    }
    Q_EMIT failed();
}

ListenRetry::Attempt ListenRetry::listenOnce(QTcpServer &server, const QHostAddress &address, quint16 port, QString &error)
{
    if (server.listen(address, port))
        return Attempt::Listening;
    error = server.errorString();
    return server.serverError() == QAbstractSocket::AddressInUseError ? Attempt::Retry : Attempt::Failed;
}
