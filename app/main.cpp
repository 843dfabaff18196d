#include "Version.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "gui/frmIPNDTCPServer.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int usageError(const QString &reason)
{
    std::fprintf(stderr, "ipnd-testgen: %s\nTry 'ipnd-testgen --help'.\n", reason.toLocal8Bit().constData());
    return 2;
}

// Help and the version, which need neither a display nor an application object.
int answer(CommandLine::Command command)
{
    if (command == CommandLine::Command::Help)
        std::fputs(CommandLine::usage().toLocal8Bit().constData(), stdout);
    else
        std::printf("ipnd-testgen %s\n", IPND_VERSION_STRING);
    return 0;
}

// Whether Qt can have a display: a platform named on the command line or in QT_QPA_PLATFORM,
// or an X11 or Wayland session. Without one Qt would abort the process.
bool displayAvailable(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The window, from a line the parser took or from one that may hold Qt's own options.
int runWindow(int argc, char *argv[], const ParsedCommandLine &parsed)
{
    if (!displayAvailable(argc, argv)) {
        std::fputs("ipnd-testgen: no display for the window; use send, replay or check, or set QT_QPA_PLATFORM\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // QApplication has taken Qt's own options out of argc and argv: what it leaves is the window's.
    const ParsedCommandLine windowLine = parsed.commandLine ? parsed : CommandLine::parseWindowLine(argumentsOf(argc, argv));
    if (!windowLine.commandLine)
        return usageError(windowLine.error);
    const CommandLine &commandLine = *windowLine.commandLine;
    if (commandLine.command != CommandLine::Command::Window)
        return answer(commandLine.command);
    frmIPNDTCPServer window;
    if (commandLine.address)
        window.setAddress(*commandLine.address);
    if (commandLine.port)
        window.setPort(*commandLine.port);
    if (commandLine.logFile)
        window.setLogFile(*commandLine.logFile);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList arguments = argumentsOf(argc, argv);
    const ParsedCommandLine parsed = CommandLine::parse(arguments);
    // A window's line that the parser refused may hold Qt's own options; only QApplication knows
    // them, and it needs a display, so a line without them is refused as it stands.
    if (!parsed.commandLine)
        return CommandLine::mayHoldQtOptions(arguments) ? runWindow(argc, argv, parsed) : usageError(parsed.error);
    const CommandLine &commandLine = *parsed.commandLine;

    switch (commandLine.command) {
    case CommandLine::Command::Help:
    case CommandLine::Command::Version: return answer(commandLine.command);
    case CommandLine::Command::Window: return runWindow(argc, argv, parsed);
    case CommandLine::Command::Send:
    case CommandLine::Command::Replay:
    case CommandLine::Command::Check:
    case CommandLine::Command::Merge: break;
    }

    // No widgets from here on: these commands need no display. Qt's own event dispatcher wakes
    // less often than GLib's when a connection's notifiers come and go, once per exchange.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    switch (commandLine.command) {
    case CommandLine::Command::Send: return runSend(commandLine);
    case CommandLine::Command::Replay: return runReplay(commandLine);
    case CommandLine::Command::Merge: return runMerge(commandLine);
    default: return runCheck(commandLine);
    }
}
