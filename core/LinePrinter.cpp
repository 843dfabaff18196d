#include "core/LinePrinter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

LinePrinter::LinePrinter(Flush flush)
    : m_flush(flush)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &m_savedPipe);
}

LinePrinter::~LinePrinter()
{
    ::sigaction(SIGPIPE, &m_savedPipe, nullptr);
}

bool LinePrinter::print(const QByteArray &line)
{
    if (failed())
        return false;
    // One write of stdio for the line and its end, which its lock keeps whole among threads. The
    // line ends at a NUL in it, as the programs have always printed it (with printf's %s).
    const qsizetype nul = line.indexOf('\0');
    const QByteArray whole = (nul < 0 ? line : line.left(nul)) + '\n';
    errno = 0;
    if (std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout) != size_t(whole.size()))
        return noteFailure();
    if (m_flush == Flush::EachLine && std::fflush(stdout) != 0)
        return noteFailure();
    return true;
}

bool LinePrinter::finish()
{
    if (failed())
        return false;
    errno = 0;
    return std::fflush(stdout) == 0 || noteFailure();
}

bool LinePrinter::noteFailure()
{
    // A stream that failed without a reason of the system's is said as an error of input and
    // output.
    int expected = 0;
    m_failure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    return false;
}

std::optional<StopReason> LinePrinter::stopReason() const
{
    const int failure = m_failure.load();
    if (failure == 0)
        return std::nullopt;
    return failure == EPIPE ? StopReason::outputClosed() : StopReason::outputFailed();
}

QString LinePrinter::failure() const
{
    return QString::fromLocal8Bit(std::strerror(m_failure.load()));
}
