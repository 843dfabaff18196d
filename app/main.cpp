#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "gui/frmIPNDTCPServer.h"
#include "Version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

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

int runWindow(int argc, char *argv[], const CommandLine &commandLine)
{
    if (!displayAvailable(argc, argv)) {
        std::fputs("ipnd-testgen: no display for the window; use send, replay or check, or set QT_QPA_PLATFORM\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    frmIPNDTCPServer window;
    if (commandLine.address)
        window.setText(Control::txbAddress, *commandLine.address);
    if (commandLine.port)
        window.setText(Control::txbPort, *commandLine.port);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    const ParsedCommandLine parsed = CommandLine::parse(arguments);
    if (!parsed.commandLine) {
        std::fprintf(stderr, "ipnd-testgen: %s\nTry 'ipnd-testgen --help'.\n", parsed.error.toLocal8Bit().constData());
        return 2;
    }
    const CommandLine &commandLine = *parsed.commandLine;

    switch (commandLine.command) {
    case CommandLine::Command::Help:
        std::fputs(CommandLine::usage().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Command::Version:
        std::printf("ipnd-testgen %s\n", IPND_VERSION_STRING);
        return 0;
    case CommandLine::Command::Window:
        return runWindow(argc, argv, commandLine);
    case CommandLine::Command::Send:
    case CommandLine::Command::Replay:
    case CommandLine::Command::Check:
        break;
    }

    // No widgets from here on: these commands need no display. Qt's own event dispatcher wakes
    // less often than GLib's when a connection's notifiers come and go, once per exchange.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    switch (commandLine.command) {
    case CommandLine::Command::Send: return runSend(commandLine);
    case CommandLine::Command::Replay: return runReplay(commandLine);
    default: return runCheck(commandLine);
    }
}
