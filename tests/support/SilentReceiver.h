#pragma once

#include <QtGlobal>

// A listening socket on 127.0.0.1 whose accept queue is full: further connection attempts to it
// are neither accepted nor refused, they just wait.
class SilentReceiver
{
public:
    SilentReceiver();
    ~SilentReceiver();
    SilentReceiver(const SilentReceiver &) = delete;
    SilentReceiver &operator=(const SilentReceiver &) = delete;

    quint16 port() const { return m_port; }
    bool isReady() const { return m_ready; }

private:
    int m_listener = -1;
    int m_fillers[4] = {-1, -1, -1, -1};
    quint16 m_port = 0;
    bool m_ready = false;
};
