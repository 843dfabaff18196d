#pragma once

// What ipnd-testgen and its window's program both say at start-up: a usage error, the help and
// the version, under the name ipnd-testgen whichever of the two says it.
#include "Version.h"
#include "cli/CommandLine.h"
#include "cli/Outcome.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace Startup {

inline QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

inline ExitStatus usageError(const QString &reason)
{
    std::fprintf(stderr, "ipnd-testgen: %s\nTry 'ipnd-testgen --help'.\n", reason.toLocal8Bit().constData());
    return ExitStatus::Error;
}

// Help and the version, which need neither a display nor an application object.
inline ExitStatus answer(CommandLine::Command command)
{
    if (command == CommandLine::Command::Help)
        std::fputs(CommandLine::usage().toLocal8Bit().constData(), stdout);
    else
        std::printf("ipnd-testgen %s\n", IPND_VERSION_STRING);
    return ExitStatus::Passed;
}

} // namespace Startup
