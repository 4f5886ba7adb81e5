/*
 * Waits on one epoll instance for descriptor events, timers and a wake-up. The constructor cannot
 * return an error, so it keeps the errno for ready(), which has to be asked before the first
 * wait(). wait() ends no later than the next timer; the caller then fetches the timers that are
 * due one by one through due().
 */
#include "EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvolo::server {

namespace {
constexpr std::uint64_t kWakeTag = 0;
}

EventLoop::EventLoop()
{
    ep_.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!ep_) {
        setupErrno_ = errno;
        return;
    }
    wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    std::string error;
    // Zero in setupErrno_ means ready, so a failure with errno at 0 still has to store something
    // else.
    if (!wake_ || !watch(wake_.get(), kWakeTag, EPOLLIN, EPOLL_CTL_ADD, error))
        setupErrno_ = errno ? errno : EINVAL;
}

bool EventLoop::ready(std::string &error) const
{
    if (setupErrno_ == 0)
        return true;
    error = std::strerror(setupErrno_);
    return false;
}

bool EventLoop::watch(int fd, std::uint64_t tag, std::uint32_t events, int op, std::string &error)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (epoll_ctl(ep_.get(), op, fd, &ev) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

bool EventLoop::due(Time now, std::uint64_t &id)
{
    if (timers_.empty() || timers_.top().first > now)
        return false;
    id = timers_.top().second;
    timers_.pop();
    return true;
}

int EventLoop::wait(std::vector<epoll_event> &events, Time deadline)
{
    deadline = std::min(deadline, nextTimer());
    const Time now = std::chrono::steady_clock::now();
    int timeout = 0;
    if (deadline > now) {
        // Round up: waking early only costs a turn of the loop.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        // 1500 us give 2 ms; the cap of 1000 ms also keeps a deadline of Time::max() within an
        // int.
        timeout = static_cast<int>(std::min<long long>((us + 999) / 1000, 1000));
    }
    const int n = epoll_wait(ep_.get(), events.data(), static_cast<int>(events.size()), timeout);
    if (n <= 0)
        return n;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (events[std::size_t(i)].data.u64 == kWakeTag) {
            std::uint64_t v = 0;
            if (::read(wake_.get(), &v, sizeof v) == sizeof v)
                woken_ = true;
            continue;
        }
        // Closes the gap a wake-up leaves: tags 5, 0, 7 become 5, 7 and the result is 2. kept
        // never passes i, so no unread event is overwritten.
        events[std::size_t(kept++)] = events[std::size_t(i)];
    }
    return kept;
}

void EventLoop::wake() noexcept
{
    // An eventfd adds up what is written, so several wake-ups before a read become one.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

} // namespace tarvolo::server
