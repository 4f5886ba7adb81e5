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
    bool ready(std::string &error) const;
    // Tag 0 is the loop's own.
    bool watch(int fd, std::uint64_t tag, std::uint32_t events, int op, std::string &error);

    // Calls back `id` at `when` (see due()); an id may be set many times.
    void at(Time when, std::uint64_t id) { timers_.emplace(when, id); }
    // Takes the next timer due by `now`, false when none is.
    bool due(Time now, std::uint64_t &id);
    Time nextTimer() const { return timers_.empty() ? Time::max() : timers_.top().first; }

    // Waits for events until `deadline` at the latest (at most a second).
    // A wake-up is not among the events: woken() tells of it. -1 with errno
    // on failure.
    int wait(std::vector<epoll_event> &events, Time deadline);
    bool woken() const { return woken_; }
    // Async-signal-safe.
    void wake() noexcept;

private:
    Fd ep_;
    Fd wake_;
    int setupErrno_ = 0;
    bool woken_ = false;
    std::priority_queue<std::pair<Time, std::uint64_t>, std::vector<std::pair<Time, std::uint64_t>>,
        std::greater<>>
        timers_;
};

} // namespace tarvolo::server
