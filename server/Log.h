#pragma once
// The server's log: lines go into a bounded buffer that a thread of its own
// writes out, so a full pipe or a slow terminal never holds up the server.
// When the buffer is full, lines are dropped and counted. Refusals are
// summarised per address: the first in each interval in full, then a count.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarvolo::server {

class Log {
public:
    using Clock = std::chrono::steady_clock;
    // Receives each line, timestamped, without its line break; called on the
    // caller's thread. Without one, lines go to `fd` through the buffer.
    using Sink = std::function<void(std::string_view)>;

    explicit Log(Sink sink = {}, bool stamps = true, int fd = 1, std::size_t maxBytes = 1 << 20);
    ~Log();
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    void Line(std::string_view text);
    // A refusal from one address: logged at once when it is the first from
    // there in this interval, otherwise counted for the summary.
    void Refusal(const std::string &address, std::string_view text, Clock::time_point now);
    // Writes the summaries of intervals that have ended.
    void Tick(Clock::time_point now);
    Clock::time_point NextTick() const;
    // Waits at most `limit` for the buffer to be written out.
    void Drain(std::chrono::milliseconds limit);

    std::chrono::milliseconds interval{10000};

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    Sink m_sink;
    bool m_stamps = true; // off where the reader stamps lines itself (the journal)
    struct Counted {
        Clock::time_point since;
        std::size_t more = 0;
    };
    std::map<std::string, Counted> m_refusals;
    Clock::time_point m_nextTick = Clock::time_point::max();
};

} // namespace tarvolo::server
