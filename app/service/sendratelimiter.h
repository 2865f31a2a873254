#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

// Token bucket for the sending direction. The rate is read on every call, so another thread may
// change it while a transfer runs.
class SendRateLimiter
{
public:
    void SetRate(qint64 bytesPerSecond) { m_rate.store(std::max<qint64>(0, bytesPerSecond)); }
    qint64 Rate() const { return m_rate.load(); }

    // How many of the wanted bytes may go now; waits until some may. 0 when a stop was requested.
    size_t Acquire(size_t wanted, const std::atomic<bool> &stop);

private:
    std::atomic<qint64> m_rate{0};
    double m_tokens = 0;
    std::chrono::steady_clock::time_point m_last;
    bool m_started = false;
};
