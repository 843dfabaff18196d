#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct ParsedCommandLine;

// The program's command line: no command opens the window (optionally preset), the commands
// send, replay and check run without one.
struct CommandLine
{
    enum class Command { Window, Send, Replay, Check, Help, Version };

    Command command = Command::Window;
    QString frameName;  // send: standard, long, noadd, min or max
    QString dataFile;   // replay and check
    std::optional<QString> address;
    std::optional<QString> port;
    int count = 1;
    double periodSeconds = 7;
    std::optional<int> packets; // replay: the budget of cycles; none runs to the end of the file
    double replyTimeoutSeconds = 10;

    static ParsedCommandLine parse(const QStringList &arguments);
    static QString usage();
};

// The parsed line, or a one-line reason why it cannot be used.
struct ParsedCommandLine
{
    std::optional<CommandLine> commandLine;
    QString error;
};
