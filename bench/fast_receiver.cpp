// A plain POSIX receiver for the exchange benchmarks: one frame per connection, read by its
// header, answered with "ACK", closed. fast_receiver [PORT [THREADS [FRAMES [DELAY_MS]]]]; prints
// the port it listens on. With THREADS above 1, that many threads accept and serve connections at
// once, so that many senders in parallel are not held up by the receiver. With FRAMES, it stops
// after that many frames and prints its own view of them: the rate at which they arrived and how
// long each connection lasted at the receiver (accept to reply), DELAY_MS of which it waits before
// each reply, as a slow receiver would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long framesWanted = 0;
int delayMs = 0;
std::atomic<long> framesServed{0};
std::mutex timesLock;
std::vector<Clock::time_point> arrivals;
std::vector<double> servedMs;

void record(Clock::time_point accepted)
{
    const Clock::time_point replied = Clock::now();
    const std::lock_guard<std::mutex> locker(timesLock);
    arrivals.push_back(accepted);
    servedMs.push_back(std::chrono::duration<double, std::milli>(replied - accepted).count());
}

double percentile(const std::vector<double> &sorted, double percent)
{
    const auto rank = size_t(std::max(1.0, percent / 100 * double(sorted.size()) + 0.999999));
    return sorted.at(std::min(rank, sorted.size()) - 1);
}

void printView()
{
    const std::lock_guard<std::mutex> locker(timesLock);
    std::sort(arrivals.begin(), arrivals.end());
    std::sort(servedMs.begin(), servedMs.end());
    const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
    std::printf("receiver: frames %zu, arrived at %.0f/s; accept to reply p50 %.3f ms, p90 %.3f ms, p99 %.3f ms\n",
                arrivals.size(), span > 0 ? double(arrivals.size() - 1) / span : 0.0, percentile(servedMs, 50),
                percentile(servedMs, 90), percentile(servedMs, 99));
    std::fflush(stdout);
}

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
        const Clock::time_point accepted = Clock::now();
        char header[8] = {};
        bool served = false;
        if (readFully(fd, header, 7)) {
            const int bodyLength = std::atoi(header + 3);
            if (bodyLength >= 0 && bodyLength < int(sizeof body) && readFully(fd, body, size_t(bodyLength))) {
                if (delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                served = ::write(fd, "ACK", 3) == 3;
            }
        }
        ::close(fd);
        if (framesWanted > 0 && served) {
            record(accepted);
            if (++framesServed == framesWanted) {
                printView();
                std::_Exit(0);
            }
        }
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
    framesWanted = argc > 3 ? std::atol(argv[3]) : 0;
    delayMs = argc > 4 ? std::atoi(argv[4]) : 0;
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i)
        workers.emplace_back(serve, listener);
    serve(listener);
}
