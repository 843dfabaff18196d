#pragma once

// Why a run ended before its work was done, kept as a value from where it is learnt to where
// the program makes its exit status and the summary its "run ended".
class StopReason
{
public:
    enum class Kind {
        Signal, // a stop signal: SIGINT, SIGTERM or SIGHUP
        OutputClosed, // standard output was a pipe whose reader closed it
        OutputFailed, // an output could not be written
    };

    static StopReason bySignal(int signalNumber) { return StopReason(Kind::Signal, signalNumber); }
    static StopReason outputClosed() { return StopReason(Kind::OutputClosed, 0); }
    static StopReason outputFailed() { return StopReason(Kind::OutputFailed, 0); }

    Kind kind() const { return m_kind; }
    // The stop signal's number, for Kind::Signal; else 0.
    int signalNumber() const { return m_signalNumber; }

    friend bool operator==(const StopReason &one, const StopReason &other)
    {
        return one.m_kind == other.m_kind && one.m_signalNumber == other.m_signalNumber;
    }
    friend bool operator!=(const StopReason &one, const StopReason &other) { return !(one == other); }

private:
    StopReason(Kind kind, int signalNumber)
        : m_kind(kind)
        , m_signalNumber(signalNumber)
    {
    }

    Kind m_kind;
    int m_signalNumber;
};
