#pragma once

#include "cli/Exchange.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QIODevice;

// The reports of a run for other programs: JSON Lines written as the exchanges end, one object
// each, and a JUnit XML report written when the run is over, one test case per frame offered.
class RunReport
{
public:
    explicit RunReport(const QString &suiteName);
    ~RunReport();

    // Opens the files asked for, so that one that cannot be written is refused before any frame
    // goes out; the reason, or an empty text.
    QString open(const std::optional<QString> &junitPath, const std::optional<QString> &resultsPath);

    // Takes an exchange that is over; its JSON line is written at once, and handed to the system
    // at most once a second and when the run is over.
    void add(const Exchange &exchange);
    // Writes the JUnit report, if asked for; the reason it could not be written, or empty.
    QString finish();

    qint64 mismatches() const { return m_mismatches; }

    // The exchange's JSON line, its line feed at the end; appendJsonLine() puts it after what
    // out holds.
    static QByteArray jsonLine(const Exchange &exchange);
    static void appendJsonLine(QByteArray &out, const Exchange &exchange);
    static void writeJUnit(QIODevice &device, const QString &suiteName, const QDateTime &timestamp, double seconds,
                           const std::vector<Exchange> &exchanges);

private:
    QString m_suiteName;
    QDateTime m_timestamp;
    qint64 m_startMs = 0;
    std::unique_ptr<QFile> m_junit;
    std::unique_ptr<QFile> m_results;
    QElapsedTimer m_sinceFlush;
    QByteArray m_line; // the JSON line being written
    std::vector<Exchange> m_exchanges; // kept only for the JUnit report
    qint64 m_mismatches = 0;
};
