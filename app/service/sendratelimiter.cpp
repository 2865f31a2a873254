/*
 * Paces a sender by making it ask for bytes before sending them. Each pass of the loop credits the
 * time since the last pass, grants what the credit covers, or sleeps briefly and tries again. Only
 * the rate is atomic; the other members are unguarded, so one thread at a time may call Acquire.
 */
#include "service/sendratelimiter.h"

#include <algorithm>
#include <thread>

size_t SendRateLimiter::Acquire(size_t wanted, const std::atomic<bool> &stop)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (stop.load())
            return 0;
        const qint64 rate = m_rate.load();
        if (rate <= 0) {
            // A limit set later then starts with an empty bucket instead of crediting the
            // unlimited time.
            m_started = false;
            return wanted;
        }
        const auto now = Clock::now();
        // A small bucket keeps bursts short, so a lowered limit shows within a fraction of a second.
        const double capacity = std::max(1024.0, double(rate) / 8.0);
        if (!m_started) {
            m_tokens = 0;
            m_last = now;
            m_started = true;
        }
        m_tokens = std::min(capacity, m_tokens + std::chrono::duration<double>(now - m_last).count() * rate);
        m_last = now;
        // At 80000 bytes a second the capacity is 10000, so a request for 64000 waits for 10000
        // tokens; the full amount could never gather.
        const double need = std::min(double(wanted), capacity);
        if (m_tokens >= need) {
            const size_t granted = size_t(std::min(double(wanted), m_tokens));
            m_tokens -= double(granted);
            return granted;
        }
        const double waitMs = (need - m_tokens) * 1000.0 / double(rate);
        // The 50 ms ceiling lets a stop or a new rate take effect soon; the 1 ms floor prevents
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(qint64(waitMs), qint64(1), qint64(50))));
    }
}
