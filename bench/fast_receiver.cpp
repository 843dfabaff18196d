// A plain POSIX receiver for the exchange benchmarks: one frame per connection, read by its
// header, answered with "ACK", closed. fast_receiver [PORT]; prints the port it listens on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
        std::perror("fast_receiver");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    static char body[10000];
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        char header[8] = {};
        if (readFully(fd, header, 7)) {
            const int bodyLength = std::atoi(header + 3);
            if (bodyLength >= 0 && bodyLength < int(sizeof body) && readFully(fd, body, size_t(bodyLength)))
                [[maybe_unused]] const ssize_t sent = ::write(fd, "ACK", 3);
        }
        ::close(fd);
    }
}
