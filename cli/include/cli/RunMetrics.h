#pragma once

#include <QByteArray>

#include <memory>

class HeadlessSession;
class MetricsEndpoint;
class Run;
struct CommandLine;

// The --metrics endpoint of send and replay: it listens before anything is sent, serves what the
// run has gathered of its seconds over, and stays --metrics-linger after the run.
class RunMetrics
{
public:
    RunMetrics();
    ~RunMetrics();
    RunMetrics(const RunMetrics &) = delete;
    RunMetrics &operator=(const RunMetrics &) = delete;

    // Listens where --metrics says, and says where on standard error; nothing without it. False
    // after saying why it cannot listen.
    bool open(const CommandLine &commandLine);
    void watch(const Run &run) { m_run = &run; }
    // Serves the run's final counts for --metrics-linger, or until a stop signal.
    void linger(HeadlessSession &session);

    // A scrape's text: the run's counts of the seconds over, and the rate asked.
    static QByteArray textOf(const Run &run);

private:
    std::unique_ptr<MetricsEndpoint> m_endpoint;
    const Run *m_run = nullptr;
    double m_lingerSeconds = 0;
};
