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
    void refill(Clock::time_point now, double rate, std::size_t burst)
    {
        if (rate <= 0) {
            tokens = double(burst);
        } else if (now > at) {
            tokens = std::min(double(burst), tokens + std::chrono::duration<double>(now - at).count() * rate);
        }
        at = now;
    }
    // When one whole token will be there.
    Clock::time_point due(double rate) const
    {
        if (tokens >= 1 || rate <= 0)
            return at;
        return at +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((1 - tokens) / rate));
    }
};

} // namespace tarvolo::server
