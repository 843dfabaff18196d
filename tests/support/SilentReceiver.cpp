/*
 * Sets up a loopback port on which a further connection attempt gets no answer. The constructor
 * listens with the smallest queue, never accepts, and opens connections of its own until one no
 * longer completes; only then is the receiver marked ready. The sockets stay open until the
 * destructor, because closing them earlier could free places in the queue.
 */
#include "SilentReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether a non-blocking connect completed within a short time.
bool completes(int fd)
{
    // A connect in progress makes the socket writable once it is settled; 200 ms without that
    // counts as unanswered.
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 200) == 1;
}

} // namespace

SilentReceiver::SilentReceiver()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listener, 0) != 0)
        return;
    // Port 0 lets the system choose a free port, so the real number has to be asked for after the
    // bind.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);

    // Fill the queue until an attempt no longer completes.
    for (int &fd : m_fillers) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        sockaddr_in target = loopback(m_port);
        ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target);
        // The attempt left hanging shows that the queue is full. If all the fillers complete,
        // m_ready is not set here.
        if (!completes(fd)) {
            m_ready = true;
            return;
        }
    }
}

SilentReceiver::~SilentReceiver()
{
    for (int fd : m_fillers) {
        if (fd >= 0)
            ::close(fd);
    }
    if (m_listener >= 0)
        ::close(m_listener);
}
