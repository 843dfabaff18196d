#include "cli/CommandLine.h"

#include "core/CommandLineOptions.h"
#include "link/PortText.h"
#include "testframes/TestFrames.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

namespace {

using Command = CommandLine::Command;

// Far above what one machine carries, low enough that a typing slip is caught.
constexpr int MaxConnections = 4096;
constexpr int MaxThreads = 256;
constexpr double MaxRate = 1000000;

struct NamedCommand
{
    QLatin1String name;
    Command command;
};

const NamedCommand Commands[] = {
    {QLatin1String("send"), Command::Send},
    {QLatin1String("replay"), Command::Replay},
    {QLatin1String("check"), Command::Check},
};

QString nameOf(Command command)
{
    for (const NamedCommand &entry : Commands) {
        if (entry.command == command)
            return entry.name;
    }
    return {};
}

// Every option, in the order the help lists them; the defaults are those of a CommandLine.
QList<QCommandLineOption> allOptions()
{
    const CommandLine defaults;
    return {
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
        QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                           QStringLiteral("Show the version and exit.")),
        QCommandLineOption(QStringLiteral("address"),
                           QStringLiteral("The receiver: a host name or an IPv4 or IPv6 address. send and replay "
                                          "need it; without it the window's address box reads 192.168.0.66."),
                           QStringLiteral("HOST")),
        QCommandLineOption(QStringLiteral("port"), QStringLiteral("The receiver's port, 1 to 65535 (default 50003)."),
                           QStringLiteral("PORT")),
        QCommandLineOption(
            QStringLiteral("count"),
            QStringLiteral("send: how many times to send the frame, one connection each (default %1).").arg(defaults.count),
            QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("period"),
                           QStringLiteral("replay: the time between cycles; 0 runs the next cycle as soon as the last "
                                          "reply is in (default %1).")
                               .arg(defaults.periodSeconds),
                           QStringLiteral("SECONDS")),
        QCommandLineOption(QStringLiteral("packets"),
                           QStringLiteral("replay: the budget of cycles (default: none, to the end of the file)."),
                           QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("reply-timeout"),
                           QStringLiteral("send and replay: how long to wait for a reply before the frame counts as "
                                          "not answered (default %1).")
                               .arg(defaults.replyTimeoutSeconds),
                           QStringLiteral("SECONDS")),
        QCommandLineOption(QStringLiteral("connections"),
                           QStringLiteral("send and replay: how many connections are busy at once, each frame on a "
                                          "connection of its own (default 1)."),
                           QStringLiteral("K")),
        QCommandLineOption(QStringLiteral("threads"),
                           QStringLiteral("send and replay: the threads that carry the connections (default: the "
                                          "smaller of K and the number of cores)."),
                           QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("rate"),
                           QStringLiteral("send and replay: frames started per second over all connections, each at "
                                          "its planned time, from which its round trip counts (default: as fast as "
                                          "the connections go)."),
                           QStringLiteral("R")),
        QCommandLineOption(QStringLiteral("shard"),
                           QStringLiteral("replay: send only records I, I+N, I+2N, ... of the file, counted from 0 "
                                          "in file order after reassembly, so that N runs share one file."),
                           QStringLiteral("I/N")),
        QCommandLineOption(QStringLiteral("expect"),
                           QStringLiteral("send and replay: a regular expression that the whole reply must match; a "
                                          "reply that does not is a failed exchange (default: any reply)."),
                           QStringLiteral("REGEX")),
        QCommandLineOption(QStringLiteral("junit"),
                           QStringLiteral("send and replay: write a JUnit XML report of the run to FILE, one test "
                                          "case per frame offered."),
                           QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("results"),
                           QStringLiteral("send and replay: write one JSON line per frame offered to FILE, as the run "
                                          "goes."),
                           QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("log-file"),
                           QStringLiteral("Append every event-log line, with its date and time, to FILE."),
                           QStringLiteral("FILE")),
    };
}

// Help, the version and the options of the command: an option of another command is unknown
// to this one.
QList<QCommandLineOption> optionsOf(Command command)
{
    QStringList names = {QStringLiteral("help"), QStringLiteral("version")};
    switch (command) {
    case Command::Window: names << QStringLiteral("address") << QStringLiteral("port") << QStringLiteral("log-file"); break;
    case Command::Send:
        names << QStringLiteral("address") << QStringLiteral("port") << QStringLiteral("count") << QStringLiteral("reply-timeout")
              << QStringLiteral("connections") << QStringLiteral("threads") << QStringLiteral("rate");
        break;
    case Command::Replay:
        names << QStringLiteral("address") << QStringLiteral("port") << QStringLiteral("period") << QStringLiteral("packets")
              << QStringLiteral("reply-timeout") << QStringLiteral("connections") << QStringLiteral("threads")
              << QStringLiteral("rate") << QStringLiteral("shard");
        break;
    case Command::Check:
    case Command::Help:
    case Command::Version: break;
    }
    if (command == Command::Send || command == Command::Replay)
        names << QStringLiteral("expect") << QStringLiteral("junit") << QStringLiteral("results") << QStringLiteral("log-file");
    switch (command) {
    case Command::Window:
    case Command::Send:
    case Command::Replay:
    case Command::Check:
    case Command::Help:
    case Command::Version: break;
    }
    QList<QCommandLineOption> options;
    for (const QCommandLineOption &option : allOptions()) {
        if (names.contains(option.names().constLast()))
            options.append(option);
    }
    return options;
}

std::optional<double> nonNegativeNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0) || value > 86400)
        return std::nullopt;
    return value;
}

std::optional<int> wholeNumber(const QString &text, int minimum)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum)
        return std::nullopt;
    return value;
}

std::optional<CommandLine::Shard> shardOf(const QString &text)
{
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<int> index = wholeNumber(parts.at(0), 0);
    const std::optional<int> count = wholeNumber(parts.at(1), 1);
    if (!index || !count || *index >= *count)
        return std::nullopt;
    return CommandLine::Shard{*index, *count};
}

// Takes one value of the option into the line, or says why it cannot be used.
QString take(CommandLine &line, const QString &name, const QString &value)
{
    if (name == QLatin1String("address")) {
        line.address = value;
    } else if (name == QLatin1String("port")) {
        if (!parsePortText(value))
            return QStringLiteral("--port: '%1' is not a port from 1 to 65535").arg(value);
        line.port = value;
    } else if (name == QLatin1String("count")) {
        const std::optional<int> count = wholeNumber(value, 1);
        if (!count)
            return QStringLiteral("--count: '%1' is not a whole number of at least 1").arg(value);
        line.count = *count;
    } else if (name == QLatin1String("packets")) {
        const std::optional<int> packets = wholeNumber(value, 0);
        if (!packets)
            return QStringLiteral("--packets: '%1' is not a whole number of at least 0").arg(value);
        line.packets = *packets;
    } else if (name == QLatin1String("period")) {
        const std::optional<double> period = nonNegativeNumber(value);
        if (!period)
            return QStringLiteral("--period: '%1' is not a number of seconds from 0 to 86400").arg(value);
        line.periodSeconds = *period;
    } else if (name == QLatin1String("reply-timeout")) {
        const std::optional<double> timeout = nonNegativeNumber(value);
        // The wait is counted in whole milliseconds: less than one would wait for nothing.
        if (!timeout || *timeout < 0.001)
            return QStringLiteral("--reply-timeout: '%1' is not a number of seconds from 0.001 to 86400").arg(value);
        line.replyTimeoutSeconds = *timeout;
    } else if (name == QLatin1String("connections")) {
        const std::optional<int> connections = wholeNumber(value, 1);
        if (!connections || *connections > MaxConnections)
            return QStringLiteral("--connections: '%1' is not a whole number from 1 to %2").arg(value).arg(MaxConnections);
        line.connections = *connections;
    } else if (name == QLatin1String("threads")) {
        const std::optional<int> threads = wholeNumber(value, 1);
        if (!threads || *threads > MaxThreads)
            return QStringLiteral("--threads: '%1' is not a whole number from 1 to %2").arg(value).arg(MaxThreads);
        line.threads = *threads;
    } else if (name == QLatin1String("rate")) {
        bool ok = false;
        const double rate = value.toDouble(&ok);
        if (!ok || !(rate > 0) || rate > MaxRate)
            return QStringLiteral("--rate: '%1' is not a number of frames a second above 0, at most %2")
                .arg(value)
                .arg(MaxRate, 0, 'f', 0);
        line.rate = rate;
    } else if (name == QLatin1String("shard")) {
        const std::optional<CommandLine::Shard> shard = shardOf(value);
        if (!shard)
            return QStringLiteral("--shard: '%1' is not I/N with I from 0 to N - 1").arg(value);
        line.shard = *shard;
    } else if (name == QLatin1String("expect")) {
        const QRegularExpression pattern(value);
        if (!pattern.isValid())
            return QStringLiteral("--expect: '%1' is not a regular expression: %2").arg(value, pattern.errorString());
        line.expect = value;
    } else if (name == QLatin1String("junit")) {
        line.junitFile = value;
    } else if (name == QLatin1String("results")) {
        line.resultsFile = value;
    } else if (name == QLatin1String("log-file")) {
        line.logFile = value;
    }
    return {};
}

// "standard, long, noadd, min or max"
QString frameNamesInWords()
{
    const QStringList &names = TestFrames::names();
    return names.mid(0, names.size() - 1).join(QLatin1String(", ")) + QLatin1String(" or ") + names.constLast();
}

// The negative frames for send, each with what a receiver that checks its frames does with it.
QString negativeFramesHelp()
{
    QString text = QStringLiteral("\nNegative frames for send: the Standard frame with one fault, which a sound\n"
                                  "receiver refuses (with --expect NAK, the refusal passes):\n");
    for (const TestFrames::NegativeFrame &entry : TestFrames::Negative)
        text += QStringLiteral("  %1: %2;\n      a sound receiver %3.\n").arg(entry.name, entry.fault, entry.soundReceiver);
    return text;
}

ParsedCommandLine parseOptions(Command command, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QList<QCommandLineOption> options = optionsOf(command);
    parser.addOptions(options);
    // The parser takes the first argument for the program's name.
    const QStringList line = QStringList{QStringLiteral("ipnd-testgen")} + arguments;
    const bool parsed = parser.parse(line);

    CommandLine result;
    // Whatever else the line holds, it asks for help or the version.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        result.command = parser.isSet(QStringLiteral("help")) ? Command::Help : Command::Version;
        return {result, QString()};
    }
    if (!parsed) {
        const CommandLineOptions::Problem problem = CommandLineOptions::problem(parser, options, line);
        switch (problem.kind) {
        case CommandLineOptions::Problem::Kind::UnknownOption:
            return {std::nullopt, QStringLiteral("unknown option '%1'").arg(problem.written)};
        case CommandLineOptions::Problem::Kind::ValueMissing:
            return {std::nullopt, QStringLiteral("%1 needs a value").arg(problem.written)};
        case CommandLineOptions::Problem::Kind::ValueNotAllowed:
            return {std::nullopt, QStringLiteral("%1 takes no value").arg(problem.written)};
        case CommandLineOptions::Problem::Kind::None: break;
        }
        return {std::nullopt, parser.errorText()};
    }

    result.command = command;
    // Each value in the order given, so that the first one that cannot be used is the one named.
    QHash<QString, qsizetype> taken;
    for (const QString &name : parser.optionNames()) {
        const QString problem = take(result, name, parser.values(name).at(taken[name]++));
        if (!problem.isEmpty())
            return {std::nullopt, problem};
    }

    const QStringList positional = parser.positionalArguments();
    switch (command) {
    case Command::Window:
        if (!positional.isEmpty())
            return {std::nullopt, QStringLiteral("unknown command '%1'").arg(positional.first())};
        break;
    case Command::Send:
        if (positional.size() != 1 || !TestFrames::sendable(positional.first()))
            return {std::nullopt,
                    QStringLiteral("send needs one frame name: %1, or a negative frame: %2")
                        .arg(frameNamesInWords(), TestFrames::negativeNames().join(QLatin1String(", ")))};
        result.frameName = positional.first();
        break;
    case Command::Replay:
    case Command::Check:
        if (positional.size() != 1)
            return {std::nullopt, QStringLiteral("%1 needs one data file").arg(nameOf(command))};
        result.dataFile = positional.first();
        break;
    case Command::Help:
    case Command::Version: break;
    }
    if ((command == Command::Send || command == Command::Replay) && !result.address)
        return {std::nullopt, QStringLiteral("%1 needs --address HOST").arg(nameOf(command))};
    return {result, QString()};
}

// The command is the first argument; a line without one is the window's.
bool isWindowLine(const QStringList &arguments)
{
    return arguments.isEmpty() || arguments.first().startsWith(u'-');
}

} // namespace

ParsedCommandLine CommandLine::parse(const QStringList &arguments)
{
    if (isWindowLine(arguments))
        return parseOptions(Command::Window, arguments);
    for (const NamedCommand &entry : Commands) {
        if (arguments.first() == entry.name)
            return parseOptions(entry.command, arguments.mid(1));
    }
    return {std::nullopt, QStringLiteral("unknown command '%1'").arg(arguments.first())};
}

bool CommandLine::mayHoldQtOptions(const QStringList &arguments)
{
    if (!isWindowLine(arguments))
        return false;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            return false;
        if (argument.size() > 2 && argument.startsWith(u'-') && argument.at(1) != u'-')
            return true;
    }
    return false;
}

ParsedCommandLine CommandLine::parseWindowLine(const QStringList &arguments)
{
    return parseOptions(Command::Window, arguments);
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage:\n"
                          "  ipnd-testgen [--address HOST] [--port PORT] [Qt's own options]\n"
                          "      Open the window, with the address and port boxes preset. Qt's own options,\n"
                          "      such as -platform offscreen, go to the window.\n"
                          "  ipnd-testgen send %1 --address HOST [--port PORT]\n"
                          "               [--count N] [--reply-timeout SECONDS]\n"
                          "               [--connections K] [--threads N] [--rate R]\n"
                          "               [--expect REGEX] [--junit FILE] [--results FILE] [--log-file FILE]\n"
                          "      Send a built-in frame, or a NEGATIVE frame (below), N times, one connection\n"
                          "      each, K at a time.\n"
                          "  ipnd-testgen replay FILE --address HOST [--port PORT] [--period SECONDS]\n"
                          "               [--packets N] [--reply-timeout SECONDS]\n"
                          "               [--connections K] [--threads N] [--rate R] [--shard I/N]\n"
                          "               [--expect REGEX] [--junit FILE] [--results FILE] [--log-file FILE]\n"
                          "      Replay a data file: one record per cycle, SECONDS between cycles, at most N\n"
                          "      cycles; with K connections each runs cycles of its own.\n"
                          "  ipnd-testgen check FILE\n"
                          "      List the records a replay of FILE would send, and the lines it refuses.\n"
                          "  ipnd-testgen --help | --version\n")
               .arg(TestFrames::names().join(u'|') + QLatin1String("|NEGATIVE"))
        + negativeFramesHelp() + QStringLiteral("\nOptions:\n") + CommandLineOptions::help(allOptions())
        + QStringLiteral("An option takes its value as the next argument or after '=' (--port=50003); '--'\n"
                         "ends the options, so that a data file's name may start with '-'.\n"
                         "\n"
                         "Exit status: 0 every frame offered was sent and answered (check: every line went into a\n"
                         "record that would be sent), 1 some were not or none was offered, 2 bad usage, an unusable\n"
                         "address, port or file, or a data file that could not be read to its end.\n");
}
