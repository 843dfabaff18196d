// A plain POSIX receiver for the exchange benchmarks: one frame per connection, read by its
// header, answered with "ACK", closed. fast_receiver [PORT [THREADS]]; prints the port it listens
// on. With THREADS above 1, that many threads accept and serve connections at once, so that many
// senders in parallel are not held up by the receiver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

bool readFully(int fd, char *buffer, size_t length)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, buffer + got, length - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

void serve(int listener)
{
    static thread_local char body[10000];
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        char header[8] = {};
        if (readFully(fd, header, 7)) {
            const int bodyLength = std::atoi(header + 3);
            if (bodyLength >= 0 && bodyLength < int(sizeof body) && readFully(fd, body, size_t(bodyLength))) [[maybe_unused]]
                const ssize_t sent = ::write(fd, "ACK", 3);
        }
        ::close(fd);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(argc > 1 ? uint16_t(std::atoi(argv[1])) : 0);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1024) != 0) {
        std::perror("fast_receiver");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i)
        workers.emplace_back(serve, listener);
    serve(listener);
}
