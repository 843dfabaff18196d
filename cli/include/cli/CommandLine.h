#pragma once

#include "report/Threshold.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ParsedCommandLine;

// The program's command line: no command opens the window (optionally preset), the commands
// send, replay and check run without one. The command, if any, is the first argument; options
// take their value as the next argument or after '=', and "--" ends them.
struct CommandLine
{
    enum class Command { Window, Send, Replay, Check, Merge, Help, Version };

    Command command = Command::Window;
    QStringList arguments; // as given, after the program's name
    QString frameName; // send: one of TestFrames::names() or TestFrames::negativeNames()
    QString dataFile; // replay and check
    std::optional<QString> address; // a name or an address, without brackets
    std::optional<QString> port;
    std::optional<QString> addressPort; // the port that --address HOST:PORT gave
    int count = 1;
    bool countGiven = false; // --duration without --count runs for its time alone
    std::optional<double> durationSeconds; // send: no frame starts once it is up
    double periodSeconds = 7;
    double giveUpAfterSeconds = 60; // replay: the run ends once no record has been taken for this long
    std::optional<int> packets; // replay: the budget of distinct framed records offered; none runs to the end of the file
    double replyTimeoutSeconds = 10;
    // When a reply is whole, for send and replay; none given: the first read is the reply.
    std::optional<QString> replyUntil; // the text its end must be, its escapes taken
    std::optional<int> replyBytes;
    std::optional<int> replyIdleMs;
    double connectTimeoutSeconds = 10; // the connect, and with TLS the handshake
    std::optional<QString> bindAddress; // the outgoing connections' source address
    // TLS for send and replay: the receiver's certificate is checked against the system's
    // authorities, or those of caFile alone.
    struct Tls
    {
        bool on = false;
        std::optional<QString> caFile;
        std::optional<QString> certificateFile; // the client's certificate and its key
        std::optional<QString> keyFile;
        std::optional<QString> name; // checked and sent as SNI; the address by default
        bool insecure = false; // no check of the receiver's certificate
        bool resume = false; // each link offers the session of its last handshake
    };
    Tls tls;
    // Load, for send and replay: set only when given; without them a run has one connection.
    std::optional<int> connections;
    std::optional<int> threads;
    std::optional<double> rate; // frames started per second over all connections
    struct Shard
    {
        int index = 0; // from 0
        int count = 1;
    };
    std::optional<Shard> shard; // replay: records I, I+N, ...; send: runner I of N, its share of --count and --rate
    // send and replay: the wall-clock time the run starts at, in nanoseconds since 1970 (UTC),
    // once everything that can refuse the run has been checked.
    std::optional<qint64> startAtNs;
    // Reports, for send and replay.
    std::optional<QString> expect; // the pattern that the whole reply must match
    std::optional<QString> junitFile;
    std::optional<QString> resultsFile;
    std::optional<QString> logFile; // the window's too
    bool quiet = false; // only the lines of failed exchanges, and the closing lines
    std::optional<bool> progress; // set by --progress or --no-progress; else as the outputs are
    QList<Threshold> thresholds; // send, replay and merge: bounds on the whole run's figures, in the order given
    std::optional<QString> summaryFile; // send, replay and merge
    std::optional<QString> plotFile;
    // send and replay: GET /metrics served on this address (PORT alone: on the loopback address)
    // for as long as the run goes, and metricsLingerSeconds after it.
    std::optional<QString> metrics;
    double metricsLingerSeconds = 0;
    QStringList summaries; // merge: the summaries to merge
    bool mixed = false; // merge: runs that differ in their frame, data file, TLS or --expect too

    // Whether the run's exchanges are to be followed: for a reply to match, or for a report.
    bool asksForReports() const { return expect || junitFile || resultsFile; }

    static ParsedCommandLine parse(const QStringList &arguments);
    // Whether the line names no command and holds words after a single dash: it is the window's,
    // with what may be Qt's own options (-platform offscreen, -style fusion), which only
    // QApplication knows and which parse() refuses.
    static bool mayHoldQtOptions(const QStringList &arguments);
    // A window's line once QApplication has taken Qt's own options out of it.
    static ParsedCommandLine parseWindowLine(const QStringList &arguments);
    static QString usage();

    // An option as a shell completes it: its names with their dashes (-q, --quiet) and the name
    // of its value (FILE, N), empty for a switch.
    struct OptionNames
    {
        QStringList names;
        QString valueName;
    };
    // The commands that may start a line (send, replay, check, merge), and the options that the
    // command of that name takes (an empty name: those of a line without one), from the one table
    // of options.
    static QStringList commandNames();
    static QList<OptionNames> optionNames(const QString &commandName);
};

// The parsed line, or a one-line reason why it cannot be used.
struct ParsedCommandLine
{
    std::optional<CommandLine> commandLine;
    QString error;
};
