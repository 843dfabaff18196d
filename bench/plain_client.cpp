// The plain limit for one exchange: connect, the frame in two writes, read the reply, close.
// plain_client PORT COUNT [FRAME] (a frame name, max by default); prints exchanges per second.
#include "link/SplitPoint.h"
#include "testframes/TestFrames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char *argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: plain_client PORT COUNT [FRAME]\n");
        return 2;
    }
    const uint16_t port = uint16_t(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    // A name that TestFrames does not know ends the program before any connection is made.
    const std::optional<QString> named = TestFrames::sendable(QString::fromLatin1(argc == 4 ? argv[3] : "max"));
    if (!named) {
        std::fprintf(stderr, "plain_client: no frame named %s\n", argv[3]);
        return 2;
    }
    const QByteArray frame = named->toLatin1();
    // The first write ends here and the second sends the remaining frame.size() - split bytes.
    const size_t split = size_t(splitPoint(frame.size()));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);

    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        // Each exchange opens a socket of its own, so the cost of connecting is part of the
        // result.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A failed connect or a short write skips the steps after it; the socket is still closed
        // and the exchange counts as unanswered.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::write(fd, frame.constData(), split) == ssize_t(split)
            && ::write(fd, frame.constData() + split, frame.size() - split) == ssize_t(frame.size() - split)) {
            char reply[64];
            // One read is enough: any bytes count as an answer, whatever they say, while 0 (closed
            // by the receiver) or an error does not.
            if (::read(fd, reply, sizeof reply) > 0)
                ++answered;
        }
        ::close(fd);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate is taken over all attempts, answered or not: 1,000 in 0.5 s print 2000 exchanges/s.
    std::printf("%d exchanges, %d answered, %.3f s, %.0f exchanges/s\n", count, answered, seconds, count / seconds);
    return answered == count ? 0 : 1;
}
