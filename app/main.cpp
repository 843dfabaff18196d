// ipnd-testgen: the headless commands, the help and the version, with Qt Core and Network alone.
// The window's line goes on to the window's program, which holds Qt Widgets.
#include "Startup.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

constexpr char WindowProgram[] = IPND_WINDOW_PROGRAM;

// The window's program in this one's place: next to this program (in the build folder), or else
// where an installation puts it, ../IPND_WINDOW_FOLDER from this program's folder (/usr/bin and
// /usr/lib/ipnd-testgen in the Debian package). The arguments go on as given, after the window
// program's own path. It returns only when neither can be started.
ExitStatus runWindow(char *argv[])
{
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    if (!error) {
        candidates.push_back((folder / WindowProgram).string());
        candidates.push_back((folder.parent_path() / IPND_WINDOW_FOLDER / WindowProgram).string());
    }
    for (std::string &path : candidates) {
        argv[0] = path.data();
        ::execv(path.c_str(), argv);
        // One that is there but cannot be started is not looked past: it is the window, broken.
        if (errno != ENOENT) {
            std::fprintf(stderr, "ipnd-testgen: cannot start the window's program %s: %s\n", path.c_str(), std::strerror(errno));
            return ExitStatus::Error;
        }
    }
    std::fputs("ipnd-testgen: the window is in the package ipnd-testgen, which is not installed here; the headless "
               "commands are send, replay, check and merge\n",
               stderr);
    return ExitStatus::Error;
}

Outcome runProgram(int argc, char *argv[])
{
    const QStringList arguments = Startup::argumentsOf(argc, argv);
    const ParsedCommandLine parsed = CommandLine::parse(arguments);
    // A window's line that the parser refused may hold Qt's own options, which only the window's
    // QApplication knows; a line without them is refused as it stands.
    if (!parsed.commandLine)
        return CommandLine::mayHoldQtOptions(arguments) ? runWindow(argv) : Startup::usageError(parsed.error);
    const CommandLine &commandLine = *parsed.commandLine;

    switch (commandLine.command) {
    case CommandLine::Command::Help:
    case CommandLine::Command::Version: return Startup::answer(commandLine.command);
    case CommandLine::Command::Window: return runWindow(argv);
    case CommandLine::Command::Send:
    case CommandLine::Command::Replay:
    case CommandLine::Command::Check:
    case CommandLine::Command::Merge: break;
    }

    // These commands need no display. Qt's own event dispatcher wakes less often than GLib's when
    // a connection's notifiers come and go, once per exchange.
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

} // namespace

int main(int argc, char *argv[])
{
    return runProgram(argc, argv).exitStatus();
}
