#pragma once
// Token buckets: how much a sender may say, and when it may say more.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace tarvolo::server {

// Tokens that refill at `rate` a second up to `burst`.
struct Bucket {
    using Clock = std::chrono::steady_clock;
    double tokens = 0;
    Clock::time_point at{};
    void Refill(Clock::time_point now, double rate, std::size_t burst)
    {
        if (rate <= 0) {
            tokens = double(burst);
        } else if (now > at) {
            tokens = std::min(double(burst), tokens + std::chrono::duration<double>(now - at).count() * rate);
        }
        at = now;
    }
    // When `need` tokens will be there.
    Clock::time_point Due(double rate, double need = 1) const
    {
        if (tokens >= need || rate <= 0)
            return at;
        return at +
            std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>((need - tokens) / rate)) +
            std::chrono::microseconds(1);
    }
    // A bucket seen for the first time starts full.
    void Start(Clock::time_point now, std::size_t burst)
    {
        if (at == Clock::time_point{})
            tokens = double(burst), at = now;
    }
};

} // namespace tarvolo::server
