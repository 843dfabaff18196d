// The machine's limit for a receiver of send's exchange: N threads, each with a listening socket
// of its own on the one port (SO_REUSEPORT, as ipnd-receiver's threads have) and an epoll set of
// its own; a connection is read as soon as it is accepted, and waits in the set only when its
// frame has not all come. One frame per connection, read by its header, answered with "ACK",
// closed; nothing is printed per frame.
//   epoll_receiver [PORT [THREADS]]   (port 0, the system's choice, and one thread by default)
// It prints the port it listens on and serves until it is stopped.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t HeaderBytes = 7; // the frame code's 3 digits, then the body's length in 4

// What has come of a connection's frame; connections are found by their descriptor.
struct Frame
{
    char header[HeaderBytes];
    size_t got = 0; // bytes of the frame so far

    // Whole once its body's length has come after the header.
    bool whole() const
    {
        if (got < HeaderBytes)
            return false;
        size_t body = 0;
        for (size_t i = 3; i < HeaderBytes; ++i)
            body = body * 10 + size_t(header[i] - '0');
        return got >= HeaderBytes + body;
    }
};

int listenOn(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4096) != 0) {
        std::perror("epoll_receiver");
        std::exit(1);
    }
    return fd;
}

// Reads what has come; true once the connection is over (answered, or ended by the peer or an
// error) and closed.
bool serve(int fd, Frame &frame)
{
    static thread_local char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n <= 0)
            break;
        size_t taken = 0;
        while (taken < size_t(n) && frame.got < HeaderBytes)
            frame.header[frame.got++] = buffer[taken++];
        frame.got += size_t(n) - taken;
        if (frame.whole()) {
            [[maybe_unused]] const ssize_t written = ::write(fd, "ACK", 3);
            break;
        }
    }
    ::close(fd);
    return true;
}

void serveOn(int listener)
{
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
    std::vector<Frame> frames;
    epoll_event events[256];
    for (;;) {
        const int ready = ::epoll_wait(poll, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd != listener) {
                serve(fd, frames[size_t(fd)]);
                continue;
            }
            for (int accepted = 0; accepted < 64; ++accepted) {
                const int connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (connection < 0)
                    break;
                if (frames.size() <= size_t(connection))
                    frames.resize(size_t(connection) + 1024);
                frames[size_t(connection)] = Frame{};
                if (serve(connection, frames[size_t(connection)]))
                    continue;
                event.events = EPOLLIN | EPOLLET;
                event.data.fd = connection;
                ::epoll_ctl(poll, EPOLL_CTL_ADD, connection, &event);
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const int first = listenOn(argc > 1 ? uint16_t(std::atoi(argv[1])) : 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(first, reinterpret_cast<sockaddr *>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    std::printf("%u\n", port);
    std::fflush(stdout);

    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i)
        workers.emplace_back(serveOn, listenOn(port));
    serveOn(first);
}
