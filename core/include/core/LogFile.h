#pragma once

#include <QFile>
#include <QString>

// The event log's lines kept in a file beyond what the log holds: each line is appended with the
// date before it and flushed at once, so that a run that ends abruptly keeps its history.
class LogFile
{
public:
    // Opens the file for appending; the reason it cannot be, or an empty text.
    QString open(const QString &path);
    bool isOpen() const { return m_file.isOpen(); }

    // line: one log line as the log shows it, starting with the time of day.
    void append(const QString &line);

private:
    QFile m_file;
};
