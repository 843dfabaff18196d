// ipnd-testgen-window: the window, which ipnd-testgen starts for a line that names no command.
// It answers to the name ipnd-testgen, in its messages and on the desktop.
#include "Startup.h"
#include "cli/CommandLine.h"
#include "gui/frmIPNDTCPServer.h"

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

// What the window's program came to: passed once its window is closed.
ExitStatus runWindowProgram(int &argc, char *argv[])
{
    // The program's file has a name of its own; the window keeps ipnd-testgen's name and desktop
    // entry.
    QCoreApplication::setApplicationName(QStringLiteral("ipnd-testgen"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ipnd-testgen"));
    if (!displayAvailable(argc, argv)) {
        std::fputs("ipnd-testgen: no display for the window; use send, replay or check, or set QT_QPA_PLATFORM\n", stderr);
        return ExitStatus::Error;
    }
    // A line the parser takes as given is used as given; one it refuses may hold Qt's own
    // options, and what QApplication leaves of it once it has taken them out is the window's.
    const ParsedCommandLine given = CommandLine::parseWindowLine(Startup::argumentsOf(argc, argv));
    QApplication app(argc, argv);
    const ParsedCommandLine windowLine = given.commandLine ? given
                                                           : CommandLine::parseWindowLine(Startup::argumentsOf(argc, argv));
    if (!windowLine.commandLine)
        return Startup::usageError(windowLine.error);
    const CommandLine &commandLine = *windowLine.commandLine;
    if (commandLine.command != CommandLine::Command::Window)
        return Startup::answer(commandLine.command);
    frmIPNDTCPServer window;
    if (commandLine.address)
        window.setAddress(*commandLine.address);
    if (commandLine.port)
        window.setPort(*commandLine.port);
    if (commandLine.logFile)
        window.setLogFile(*commandLine.logFile);
    window.show();
    // The event loop ends when the window is closed, and nothing else ends it.
    app.exec();
    return ExitStatus::Passed;
}

} // namespace

int main(int argc, char *argv[])
{
    return Outcome(runWindowProgram(argc, argv)).exitStatus();
}
