// The machine's limit for send's exchange over plain TCP: K non-blocking connections over T
// threads, each thread its own epoll set, each exchange socket, connect, the frame in two writes
// (TCP_NODELAY, as the sender sets it), the reply read until it is whole, close: no event loop
// but the kernel's, and nothing else per exchange.
//   limit_client --port PORT --count N [--connections K] [--threads T] [--frame NAME] [--rate R]
//                [--address 127.x.y.z|::1]
// It prints one line of key=value pairs (LimitClient::printLine); the exit status is 1 if an
// exchange failed.
#include "LimitClient.h"

#include <netinet/tcp.h>

#include <cerrno>

namespace {

using LimitClient::Step;

class PlainConnection
{
public:
    PlainConnection(const LimitClient::Address &address, const LimitClient::Frame &frame)
        : m_address(&address)
        , m_frame(&frame)
    {
    }

    bool start(int poll, uint32_t index)
    {
        m_sent = 0;
        m_got = 0;
        m_fd = ::socket(m_address->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::connect(m_fd, m_address->get(), m_address->length) != 0 && errno != EINPROGRESS)
            return false;
        // Edge-triggered, both ways at once: the connection's one epoll_ctl.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u32 = index;
        return ::epoll_ctl(poll, EPOLL_CTL_ADD, m_fd, &event) == 0;
    }

    Step step(uint32_t events)
    {
        const std::string &bytes = m_frame->bytes;
        if (m_sent < bytes.size()) {
            // Both parts in one pass, each its own send, as soon as the connection takes them.
            while (m_sent < bytes.size()) {
                const size_t partEnd = m_sent < m_frame->split ? m_frame->split : bytes.size();
                const ssize_t n = ::send(m_fd, bytes.data() + m_sent, partEnd - m_sent, MSG_NOSIGNAL);
                if (n < 0)
                    return errno == EAGAIN ? Step::Busy : Step::Failed;
                m_sent += size_t(n);
            }
            // The reply cannot have come yet: its edge is still to come, so no read now.
            if ((events & EPOLLIN) == 0)
                return Step::Busy;
        }
        if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) == 0)
            return Step::Busy;
        for (;;) {
            const ssize_t n = ::recv(m_fd, m_reply + m_got, sizeof m_reply - m_got, 0);
            if (n > 0) {
                m_got += size_t(n);
                if (m_got >= LimitClient::ReplyBytes)
                    return Step::Answered;
            } else if (n == 0) {
                return m_got > 0 ? Step::Answered : Step::Failed;
            } else {
                return errno == EAGAIN ? Step::Busy : Step::Failed;
            }
        }
    }

    void finish(bool, LimitClient::Tally &)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    const LimitClient::Address *m_address;
    const LimitClient::Frame *m_frame;
    int m_fd = -1;
    size_t m_sent = 0;
    size_t m_got = 0;
    char m_reply[64];
};

} // namespace

int main(int argc, char *argv[])
{
    const std::optional<LimitClient::Options> options = LimitClient::parseOptions(argc, argv, false);
    if (!options)
        return 2;
    const std::optional<LimitClient::Address> address = LimitClient::loopbackAddress(options->address, options->port);
    const std::optional<LimitClient::Frame> frame = LimitClient::namedFrame(options->frame);
    if (!address || !frame)
        return 2;
    return LimitClient::run<PlainConnection>(*options, [&](int) { return PlainConnection(*address, *frame); });
}
