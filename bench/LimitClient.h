#pragma once

// What limit_client and tls_limit_client share: their options, the loopback address they may
// reach, the jobs their threads take (paced or not), each thread's loop over its connections and
// the one line each prints. Each program keeps its own exchange; this keeps the rest in one
// place, so that the two measure alike.
#include "link/SplitPoint.h"
#include "testframes/TestFrames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace LimitClient {

using Clock = std::chrono::steady_clock;

struct Options
{
    uint16_t port = 0;
    long count = 0;
    int connections = 1;
    int threads = 1;
    std::string frame = "standard";
    double rate = 0; // frames started a second over all connections; 0: as fast as they go
    std::string address = "127.0.0.1";
    std::string caFile; // TLS: verify the receiver against these certificates; none: no verification
    bool resume = false; // TLS: offer each connection the last session of its thread
};

inline void usage(const char *program, bool tls)
{
    std::fprintf(stderr,
                 "usage: %s --port PORT --count N [--connections K] [--threads T] [--frame NAME] [--rate R]\n"
                 "       [--address 127.x.y.z|::1]%s\n",
                 program, tls ? " [--ca FILE] [--resume]" : "");
}

// The options, or none after saying what was wrong.
inline std::optional<Options> parseOptions(int argc, char *argv[], bool tls)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (tls && name == "--resume") {
            options.resume = true;
            continue;
        }
        if (i + 1 == argc) {
            usage(argv[0], tls);
            return std::nullopt;
        }
        const char *value = argv[++i];
        if (name == "--port")
            options.port = uint16_t(std::atoi(value));
        else if (name == "--count")
            options.count = std::atol(value);
        else if (name == "--connections")
            options.connections = std::atoi(value);
        else if (name == "--threads")
            options.threads = std::atoi(value);
        else if (name == "--frame")
            options.frame = value;
        else if (name == "--rate")
            options.rate = std::atof(value);
        else if (name == "--address")
            options.address = value;
        else if (tls && name == "--ca")
            options.caFile = value;
        else {
            usage(argv[0], tls);
            return std::nullopt;
        }
    }
    if (options.port == 0 || options.count < 1 || options.connections < 1 || options.threads < 1 || options.rate < 0) {
        usage(argv[0], tls);
        return std::nullopt;
    }
    // A thread without a connection would have nothing to do.
    options.threads = std::min(options.threads, options.connections);
    return options;
}

// The receiver's address: 127.0.0.0/8 or ::1 only, as a benchmark talks to this machine alone.
struct Address
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

inline std::optional<Address> loopbackAddress(const std::string &text, uint16_t port)
{
    Address address;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address.storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1 && (ntohl(v4->sin_addr.s_addr) >> 24) == 127) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof *v4;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1 && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof *v6;
        return address;
    }
    std::fprintf(stderr, "the address must be in 127.0.0.0/8 or ::1, not %s\n", text.c_str());
    return std::nullopt;
}

// The frame's bytes as send sends them, and where its first write ends.
struct Frame
{
    std::string bytes;
    size_t split = 0;
};

inline std::optional<Frame> namedFrame(const std::string &name)
{
    const std::optional<QString> frame = TestFrames::sendable(QString::fromStdString(name));
    if (!frame) {
        std::fprintf(stderr, "no frame named %s\n", name.c_str());
        return std::nullopt;
    }
    const QByteArray bytes = frame->toLatin1();
    return Frame{bytes.toStdString(), size_t(splitPoint(bytes.size()))};
}

// The exchanges of the run, taken one at a time by whichever thread has a connection free. Paced,
// exchange i is planned at start + i / rate, whatever became of those before it.
class Jobs
{
public:
    Jobs(long count, double rate)
        : m_count(count)
        , m_rate(rate)
        , m_start(Clock::now())
    {
    }
    // The next exchange's planned start, or none when all are taken.
    std::optional<Clock::time_point> take()
    {
        const long index = m_next.fetch_add(1, std::memory_order_relaxed);
        if (index >= m_count)
            return std::nullopt;
        if (m_rate <= 0)
            return Clock::now();
        return m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(index) / m_rate));
    }
    Clock::time_point start() const { return m_start; }

private:
    const long m_count;
    const double m_rate;
    const Clock::time_point m_start;
    std::atomic<long> m_next{0};
};

// What a thread's exchanges came to; the round trips are from the planned start to the whole
// reply, so that a start made late counts, as it does in send's round trips.
struct Tally
{
    long answered = 0;
    long failed = 0;
    long handshakes = 0;
    long resumed = 0;
    std::vector<double> roundTripsMs;

    void add(const Tally &other)
    {
        answered += other.answered;
        failed += other.failed;
        handshakes += other.handshakes;
        resumed += other.resumed;
        roundTripsMs.insert(roundTripsMs.end(), other.roundTripsMs.begin(), other.roundTripsMs.end());
    }
};

// The exchange's reply is whole at three bytes ("ACK" or "NAK"), or when the receiver closes.
constexpr size_t ReplyBytes = 3;

// A connection that has not finished its exchange in this time is given up as failed.
constexpr auto ExchangeTimeout = std::chrono::seconds(10);

inline double percentile(const std::vector<double> &sorted, double percent)
{
    if (sorted.empty())
        return 0;
    const auto rank = size_t(std::max(1.0, percent / 100 * double(sorted.size()) + 0.999999));
    return sorted.at(std::min(rank, sorted.size()) - 1);
}

inline double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The one line, key=value pairs that a script reads: the exchanges, the time from the first
// start to the last end, the rate, the round trips' percentiles and the process's CPU time.
inline void printLine(Tally &tally, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(tally.roundTripsMs.begin(), tally.roundTripsMs.end());
    const long exchanges = tally.answered + tally.failed;
    std::printf("exchanges=%ld answered=%ld failed=%ld seconds=%.3f rate=%.0f p50_ms=%.3f p95_ms=%.3f p99_ms=%.3f "
                "cpu_s=%.3f",
                exchanges, tally.answered, tally.failed, seconds, seconds > 0 ? double(exchanges) / seconds : 0.0,
                percentile(tally.roundTripsMs, 50), percentile(tally.roundTripsMs, 95), percentile(tally.roundTripsMs, 99),
                cpuSeconds());
    if (tally.handshakes > 0)
        std::printf(" handshakes=%ld resumed=%ld", tally.handshakes, tally.resumed);
    std::printf("\n");
}

// What a connection's events came to.
enum class Step { Busy, Answered, Failed };

// One thread's connections over its own epoll set. A Connection has
//   bool start(int poll, uint32_t index): a new socket connecting, added to poll with index;
//   Step step(uint32_t events): moves the exchange on as far as it goes without blocking;
//   void finish(bool answered, Tally &tally): closes the socket.
// An idle connection takes the next job and starts at its planned time; the epoll wait sleeps
// until the earliest planned start (to the nanosecond), or a second to look for exchanges that
// have gone on too long.
template<typename Connection>
void runThread(std::vector<Connection> &connections, Jobs &jobs, Tally &tally)
{
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<uint32_t> idle;
    for (uint32_t i = 0; i < connections.size(); ++i)
        idle.push_back(i);
    std::deque<std::pair<uint32_t, Clock::time_point>> planned;
    std::vector<Clock::time_point> started(connections.size());
    std::vector<bool> busy(connections.size(), false);
    size_t busyCount = 0;
    bool more = true;
    auto lastScan = Clock::now();

    const auto end = [&](uint32_t index, bool answered, Clock::time_point now) {
        connections[index].finish(answered, tally);
        if (answered) {
            ++tally.answered;
            tally.roundTripsMs.push_back(std::chrono::duration<double, std::milli>(now - started[index]).count());
        } else {
            ++tally.failed;
        }
        busy[index] = false;
        --busyCount;
        idle.push_back(index);
    };

    epoll_event events[64];
    for (;;) {
        while (more && !idle.empty()) {
            const std::optional<Clock::time_point> start = jobs.take();
            if (!start) {
                more = false;
                break;
            }
            planned.emplace_back(idle.back(), *start);
            idle.pop_back();
        }
        Clock::time_point now = Clock::now();
        bool refill = false;
        while (!planned.empty() && planned.front().second <= now) {
            const auto [index, start] = planned.front();
            planned.pop_front();
            started[index] = start;
            busy[index] = true;
            ++busyCount;
            if (!connections[index].start(poll, index)) {
                end(index, false, now);
                refill = true;
            }
        }
        if (refill)
            continue;
        if (busyCount == 0 && planned.empty() && !more)
            break;

        std::chrono::nanoseconds wait = std::chrono::seconds(1);
        if (!planned.empty())
            wait = std::min(wait, std::chrono::nanoseconds(planned.front().second - now));
        const timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        const int ready = ::epoll_pwait2(poll, events, 64, &timeout, nullptr);
        now = Clock::now();
        for (int i = 0; i < ready; ++i) {
            const uint32_t index = events[i].data.u32;
            const Step step = connections[index].step(events[i].events);
            if (step != Step::Busy)
                end(index, step == Step::Answered, now);
        }
        if (now - lastScan >= std::chrono::seconds(1)) {
            lastScan = now;
            for (uint32_t index = 0; index < connections.size(); ++index) {
                if (busy[index] && now - started[index] > ExchangeTimeout)
                    end(index, false, now);
            }
        }
    }
    ::close(poll);
}

// Runs the connections of each thread on threads of their own, and prints the line.
template<typename Connection, typename Make>
int run(const Options &options, Make make)
{
    Jobs jobs(options.count, options.rate);
    std::vector<Tally> tallies(size_t(options.threads));
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t) {
        const int share = options.connections / options.threads + (t < options.connections % options.threads ? 1 : 0);
        threads.emplace_back([&, t, share] {
            std::vector<Connection> connections;
            connections.reserve(size_t(share));
            for (int i = 0; i < share; ++i)
                connections.push_back(make(t));
            runThread(connections, jobs, tallies[size_t(t)]);
        });
    }
    Tally total;
    for (size_t t = 0; t < threads.size(); ++t) {
        threads[t].join();
        total.add(tallies[t]);
    }
    printLine(total, jobs.start());
    return total.failed == 0 ? 0 : 1;
}

} // namespace LimitClient
