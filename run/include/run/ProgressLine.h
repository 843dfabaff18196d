#pragma once

#include <QString>

class HeadlessSession;

// The run's progress on standard error, once a second: rewritten in place on a terminal that
// neither standard output nor the run's lines share, and on one they share when the run is quiet
// (then among the run's lines, each of which takes its place); a line each elsewhere. A line
// that the output does not take at once is dropped rather than waited for: the next one says
// more, and the run is never held up by it.
class ProgressLine
{
public:
    // The run's lines are the session's; quiet: it prints only the failures.
    ProgressLine(HeadlessSession &session, bool quiet, int descriptor = 2);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Whether a run shows its progress unless asked otherwise: when standard error is a terminal
    // that standard output does not share, or that it shares with a run that prints only the
    // failures.
    static bool byDefault(bool quiet);

    void show(const QString &text);
    // Ends a line rewritten in place, before the run's last lines.
    void end();

private:
    void write(const QByteArray &bytes);

    HeadlessSession &m_session;
    int m_descriptor;
    bool m_amongLines; // rewritten in place among the session's lines, which it writes
    bool m_terminal; // rewritten in place on a terminal of its own
    bool m_shown = false;
};
