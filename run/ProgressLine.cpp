#include "run/ProgressLine.h"

#include "run/HeadlessSession.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether both descriptors write to one terminal.
bool sameTerminal(int one, int other)
{
    struct stat oneStatus
    {
    };
    struct stat otherStatus
    {
    };
    return isatty(one) == 1 && isatty(other) == 1 && fstat(one, &oneStatus) == 0 && fstat(other, &otherStatus) == 0
        && oneStatus.st_rdev == otherStatus.st_rdev;
}

} // namespace

ProgressLine::ProgressLine(HeadlessSession &session, bool quiet, int descriptor)
    : m_session(session)
    , m_descriptor(descriptor)
    // Lines printed between two progress lines would run on from the last one: on a terminal
    // that the lines share, a quiet run's few lines erase it first.
    , m_amongLines(quiet && isatty(descriptor) == 1
                   && (sameTerminal(STDOUT_FILENO, descriptor) || sameTerminal(session.linesDescriptor(), descriptor)))
    , m_terminal(isatty(descriptor) == 1 && !sameTerminal(STDOUT_FILENO, descriptor)
                 && !sameTerminal(session.linesDescriptor(), descriptor))
{
    if (m_amongLines)
        m_session.setProgressAmongLines();
}

ProgressLine::~ProgressLine()
{
    end();
}

bool ProgressLine::byDefault(bool quiet)
{
    if (isatty(STDERR_FILENO) != 1)
        return false;
    return quiet || !sameTerminal(STDOUT_FILENO, STDERR_FILENO);
}

void ProgressLine::show(const QString &text)
{
    if (m_amongLines) {
        m_session.showProgress(text);
        return;
    }
    // On a terminal the line goes back to its start and clears what a longer one left.
    const QByteArray line = text.toLocal8Bit();
    write(m_terminal ? QByteArray("\r" + line + "\x1b[K") : QByteArray(line + '\n'));
    m_shown = true;
}

void ProgressLine::end()
{
    if (m_amongLines)
        m_session.endProgress();
    if (m_terminal && m_shown)
        write("\n");
    m_shown = false;
}

void ProgressLine::write(const QByteArray &bytes)
{
    // A pipe that polls writable takes a write this short whole, without waiting.
    pollfd ready{m_descriptor, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(m_descriptor, bytes.constData(), size_t(bytes.size()));
}
