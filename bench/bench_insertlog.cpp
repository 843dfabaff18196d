// The cost of one InsertLog call with a full table of 700-character lines, and of building the
// log box's text from that table.
#include "core/Clock.h"
#include "core/EventLog.h"

#include <chrono>
#include <cstdio>

int main()
{
    SystemClock clock;
    EventLog log(clock);
    const QString message = QString(700, u'x');
    for (int i = 0; i < EventLog::Capacity; ++i)
        log.InsertLog(message);

    constexpr int Calls = 200000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Calls; ++i)
        log.InsertLog(message);
    const double insert = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / Calls;

    constexpr int Builds = 2000;
    qsizetype total = 0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < Builds; ++i)
        total += log.text().size();
    const double build = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / Builds;

    std::printf("InsertLog, full table of 700-character lines: %.0f ns a call\n", insert);
    std::printf("log box text (%lld characters) built from the table: %.1f us\n", static_cast<long long>(total / Builds), build);
    return 0;
}
