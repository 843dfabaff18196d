#pragma once

#include "report/Exchange.h"
#include "report/Threshold.h"

#include "core/OutputChannel.h"

#include <QDateTime>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;
struct RunSummary;

// The reports of a run for other programs: JSON Lines written as the exchanges end, one object
// each, and, when the run is over, a JUnit XML report, one test case per frame offered, the
// run's summary in JSON and its picture in SVG; the JUnit report holds a test case per threshold
// of the run as well.
// Only what the JUnit report shows is kept for it: a failed exchange's log lines, cut to
// FailureTextBound characters; a passed one's name and time.
class RunReport
{
public:
    static constexpr qsizetype FailureTextBound = 16384;

    explicit RunReport(const QString &suiteName);
    ~RunReport();

    // Whether an output's FILE is standard output: "-" as typed, not a path that leads there.
    static bool isStandardOutput(const QString &path) { return path == QLatin1String("-"); }

    // Opens the files asked for, so that one that cannot be written is refused before any frame
    // goes out; the reason, or an empty text. A FILE of "-" is standard output.
    QString open(const std::optional<QString> &junitPath, const std::optional<QString> &resultsPath,
                 const std::optional<QString> &summaryPath = std::nullopt, const std::optional<QString> &plotPath = std::nullopt);
    // Empties the files opened, once every output of the run could be opened.
    void begin();
    // The JSON Lines file's channel, once open: its failed() says that the file was not kept.
    OutputChannel *resultsChannel() { return m_results.get(); }
    // The channel of the report whose FILE is "-", if one is: its failed() says whether its reader
    // left.
    OutputChannel *standardOutputChannel() { return m_standardOutput; }

    // Takes an exchange that is over; its JSON line is gathered at once and handed to the file
    // once a second, also while no exchange ends, and when the run is over.
    void add(Exchange exchange);
    // The run's exit status as it stands once the other reports are written (or one could not
    // be), for the summary, which is written last.
    using ExitStatusNow = std::function<int(bool othersWritten)>;

    // Writes the picture, the JUnit report and the summary, those asked for, the summary last,
    // waiting for a slow reader as waitLeft() allows (see OutputChannel::finish()); the reason
    // the first that could not be written failed, or empty. The JSON Lines file's own failure is
    // said by its channel. With exitStatusNow, the summary keeps the status it gives.
    QString finish(
        const OutputChannel::WaitLeft &waitLeft = [] { return -1; }, const RunSummary *summary = nullptr,
        const ExitStatusNow &exitStatusNow = {});

    // The exchange's JSON line, its line feed at the end; appendJsonLine() puts it after what
    // out holds.
    static QByteArray jsonLine(const Exchange &exchange);
    static void appendJsonLine(QByteArray &out, const Exchange &exchange);
    // After the exchanges, a failed test case "Rate held" for a rate not held (rateVerdict, its
    // line), so that a reader of the report alone sees the run fail, then one test case per
    // threshold, a failed one with its verdict.
    static void writeJUnit(QIODevice &device, const QString &suiteName, const QDateTime &timestamp, double seconds,
                           const std::vector<Exchange> &exchanges, const std::vector<Threshold::Verdict> &thresholds = {},
                           const std::optional<QString> &rateVerdict = std::nullopt);

private:
    void handOnLines();

    QString m_suiteName;
    QDateTime m_timestamp;
    qint64 m_startMs = 0;
    std::unique_ptr<OutputChannel> m_junit;
    std::unique_ptr<OutputChannel> m_results;
    std::unique_ptr<OutputChannel> m_summary;
    std::unique_ptr<OutputChannel> m_plot;
    OutputChannel *m_standardOutput = nullptr; // one of the four, or none
    QTimer m_handOn; // hands the gathered JSON lines to the file
    QByteArray m_lines; // the JSON lines gathered since the last hand-on
    std::vector<Exchange> m_exchanges; // kept only for the JUnit report
};
