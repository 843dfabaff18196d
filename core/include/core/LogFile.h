#pragma once

#include "core/OutputChannel.h"

#include <QString>

// The file that keeps every event-log line, each with its date, for a run longer than the log's
// 100 lines: opened for appending, so that runs follow one another in it.
class LogFile
{
public:
    // The reason the file cannot be opened, or an empty text.
    QString open(const QString &path);
    bool isOpen() const { return m_channel.isOpen(); }
    // The file's channel: its failed() says once that a line could not be written, and closes it.
    OutputChannel &channel() { return m_channel; }

    // line: one log line as the log shows it, starting with the time of day. False once the file
    // is closed.
    bool append(const QString &line);

private:
    OutputChannel m_channel;
};
