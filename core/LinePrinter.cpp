#include "core/LinePrinter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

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
    // The line ends at a NUL in it, as the programs have always printed it (with printf's %s).
    const qsizetype nul = line.indexOf('\0');
    const qsizetype length = nul < 0 ? line.size() : nul;
    if (m_flush == Flush::EachLine)
        return writeWhole(line.constData(), length);
    // One write of stdio for the line and its end, which its lock keeps whole among threads.
    const QByteArray whole = line.left(length) + '\n';
    errno = 0;
    if (std::fwrite(whole.constData(), 1, size_t(whole.size()), stdout) != size_t(whole.size()))
        return noteFailure();
    return true;
}

bool LinePrinter::writeWhole(const char *line, qsizetype length)
{
    // One system call for the line and its end, which the system keeps whole among threads (a
    // pipe for lines shorter than PIPE_BUF, a file or a terminal for any): stdio's lock, which
    // the threads of a receiver would wait for at every verdict, is not taken.
    char end = '\n';
    iovec parts[2] = {{const_cast<char *>(line), size_t(length)}, {&end, 1}};
    iovec *next = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t written = ::writev(STDOUT_FILENO, next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return noteFailure();
        }
        if (written == 0) {
            errno = 0; // said as an error of input and output
            return noteFailure();
        }
        // A write cut short goes on with the rest.
        size_t left = size_t(written);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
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
