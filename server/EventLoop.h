#pragma once
// One epoll instance with a wake-up that is safe from signal handlers, and
// timers by id: what the server waits on, and nothing about what it means.
#include "Fd.h"

#include <chrono>
#include <cstdint>
#include <queue>
#include <string>
#include <sys/epoll.h>
#include <utility>
#include <vector>

namespace tarvolo::server {

class EventLoop {
public:
    using Time = std::chrono::steady_clock::time_point;

    EventLoop();
    // False when the kernel gave no epoll or eventfd; `error` says why.
    bool Ready(std::string &error) const;
    // Tag 0 is the loop's own.
    bool Watch(int fd, std::uint64_t tag, std::uint32_t events, int op, std::string &error);

    // Calls back `id` at `when` (see Due()); an id may be set many times.
    void At(Time when, std::uint64_t id) { m_timers.emplace(when, id); }
    // Takes the next timer due by `now`, false when none is.
    bool Due(Time now, std::uint64_t &id);
    Time NextTimer() const { return m_timers.empty() ? Time::max() : m_timers.top().first; }

    // Waits for events until `deadline` at the latest (at most a second).
    // A wake-up is not among the events: Woken() tells of it. -1 with errno
    // on failure.
    int Wait(std::vector<epoll_event> &events, Time deadline);
    bool Woken() const { return m_woken; }
    // Async-signal-safe.
    void Wake() noexcept;

private:
    Fd m_ep;
    Fd m_wake;
    int m_setupErrno = 0;
    bool m_woken = false;
    std::priority_queue<std::pair<Time, std::uint64_t>, std::vector<std::pair<Time, std::uint64_t>>,
        std::greater<>>
        m_timers;
};

} // namespace tarvolo::server
