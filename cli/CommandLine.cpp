#include "cli/CommandLine.h"

#include "link/PortText.h"

namespace {

const QStringList FrameNames = {QStringLiteral("standard"), QStringLiteral("long"), QStringLiteral("noadd"),
                                QStringLiteral("min"), QStringLiteral("max")};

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

} // namespace

ParsedCommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    QStringList positional;
    QStringList allowed = {QStringLiteral("--address"), QStringLiteral("--port")};

    qsizetype i = 0;
    if (!arguments.isEmpty() && !arguments.first().startsWith(u'-')) {
        const QString command = arguments.first();
        if (command == QLatin1String("send")) {
            line.command = Command::Send;
            allowed << QStringLiteral("--count") << QStringLiteral("--reply-timeout");
        } else if (command == QLatin1String("replay")) {
            line.command = Command::Replay;
            allowed << QStringLiteral("--period") << QStringLiteral("--packets") << QStringLiteral("--reply-timeout");
        } else if (command == QLatin1String("check")) {
            line.command = Command::Check;
            allowed.clear();
        } else {
            return {std::nullopt, QStringLiteral("unknown command '%1'").arg(command)};
        }
        i = 1;
    }

    for (; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.command = Command::Help;
            return {line, QString()};
        }
        if (argument == QLatin1String("--version")) {
            line.command = Command::Version;
            return {line, QString()};
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            positional.append(argument);
            continue;
        }
        QString name = argument;
        QString value;
        const qsizetype equals = argument.indexOf(u'=');
        if (equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
        } else if (allowed.contains(name)) {
            if (i + 1 >= arguments.size())
                return {std::nullopt, QStringLiteral("%1 needs a value").arg(name)};
            value = arguments.at(++i);
        }
        if (!allowed.contains(name))
            return {std::nullopt, QStringLiteral("unknown option '%1'").arg(name)};

        if (name == QLatin1String("--address")) {
            line.address = value;
        } else if (name == QLatin1String("--port")) {
            if (!parsePortText(value))
                return {std::nullopt, QStringLiteral("--port: '%1' is not a port from 1 to 65535").arg(value)};
            line.port = value;
        } else if (name == QLatin1String("--count")) {
            const std::optional<int> count = wholeNumber(value, 1);
            if (!count)
                return {std::nullopt, QStringLiteral("--count: '%1' is not a whole number of at least 1").arg(value)};
            line.count = *count;
        } else if (name == QLatin1String("--packets")) {
            const std::optional<int> packets = wholeNumber(value, 0);
            if (!packets)
                return {std::nullopt, QStringLiteral("--packets: '%1' is not a whole number of at least 0").arg(value)};
            line.packets = *packets;
        } else if (name == QLatin1String("--period")) {
            const std::optional<double> period = nonNegativeNumber(value);
            if (!period)
                return {std::nullopt, QStringLiteral("--period: '%1' is not a number of seconds from 0 to 86400").arg(value)};
            line.periodSeconds = *period;
        } else if (name == QLatin1String("--reply-timeout")) {
            const std::optional<double> timeout = nonNegativeNumber(value);
            // The wait is counted in whole milliseconds: less than one would wait for nothing.
            if (!timeout || *timeout < 0.001)
                return {std::nullopt,
                        QStringLiteral("--reply-timeout: '%1' is not a number of seconds from 0.001 to 86400").arg(value)};
            line.replyTimeoutSeconds = *timeout;
        }
    }

    switch (line.command) {
    case Command::Window:
        if (!positional.isEmpty())
            return {std::nullopt, QStringLiteral("unknown command '%1'").arg(positional.first())};
        break;
    case Command::Send:
        if (positional.size() != 1 || !FrameNames.contains(positional.first()))
            return {std::nullopt, QStringLiteral("send needs one frame name: standard, long, noadd, min or max")};
        line.frameName = positional.first();
        break;
    case Command::Replay:
    case Command::Check:
        if (positional.size() != 1)
            return {std::nullopt, QStringLiteral("%1 needs one data file").arg(arguments.first())};
        line.dataFile = positional.first();
        break;
    case Command::Help:
    case Command::Version:
        break;
    }
    if ((line.command == Command::Send || line.command == Command::Replay) && !line.address)
        return {std::nullopt, QStringLiteral("%1 needs --address HOST").arg(arguments.first())};
    return {line, QString()};
}

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage:\n"
        "  ipnd-testgen [--address HOST] [--port PORT]\n"
        "      Open the window, with the address and port boxes preset.\n"
        "  ipnd-testgen send standard|long|noadd|min|max --address HOST [--port PORT]\n"
        "               [--count N] [--reply-timeout SECONDS]\n"
        "      Send a built-in frame N times (default 1), one connection each.\n"
        "  ipnd-testgen replay FILE --address HOST [--port PORT] [--period SECONDS]\n"
        "               [--packets N] [--reply-timeout SECONDS]\n"
        "      Replay a data file: one record per cycle, SECONDS between cycles (default 7;\n"
        "      0 runs the next cycle as soon as the reply is in), at most N cycles (default: no\n"
        "      limit, to the end of the file).\n"
        "  ipnd-testgen check FILE\n"
        "      List the records a replay of FILE would send, and the lines it refuses.\n"
        "\n"
        "The port defaults to 50003 and the reply time-out to 10 seconds.\n"
        "Exit status: 0 every frame offered was sent and answered (check: every line went into a\n"
        "record that would be sent), 1 some were not or none was offered, 2 bad usage, an unusable\n"
        "address, port or file, or a data file that could not be read to its end.\n");
}
