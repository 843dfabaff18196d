#pragma once

#include <QString>

// The run's progress on standard error, once a second: rewritten in place on a terminal that
// neither standard output nor the run's lines share, a line each elsewhere. A line that the output does not take at once is
// dropped rather than waited for: the next one says more, and the run is never held up by it.
class ProgressLine
{
public:
    // The run's lines go to linesDescriptor.
    explicit ProgressLine(int descriptor = 2, int linesDescriptor = 1);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Whether a run shows its progress unless asked otherwise: when standard error is a terminal
    // and standard output is not that terminal, or prints only the failures.
    static bool byDefault(bool quiet);

    void show(const QString &text);
    // Ends a line rewritten in place, before the run's last lines.
    void end();

private:
    void write(const QByteArray &bytes);

    int m_descriptor;
    bool m_terminal;
    bool m_shown = false;
};
