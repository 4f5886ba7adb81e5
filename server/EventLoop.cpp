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
    m_ep.Reset(epoll_create1(EPOLL_CLOEXEC));
    if (!m_ep) {
        m_setupErrno = errno;
        return;
    }
    m_wake.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    std::string error;
    if (!m_wake || !Watch(m_wake.Get(), kWakeTag, EPOLLIN, EPOLL_CTL_ADD, error))
        m_setupErrno = errno ? errno : EINVAL;
}

bool EventLoop::Ready(std::string &error) const
{
    if (m_setupErrno == 0)
        return true;
    error = std::strerror(m_setupErrno);
    return false;
}

bool EventLoop::Watch(int fd, std::uint64_t tag, std::uint32_t events, int op, std::string &error)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (epoll_ctl(m_ep.Get(), op, fd, &ev) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

bool EventLoop::Due(Time now, std::uint64_t &id)
{
    if (m_timers.empty() || m_timers.top().first > now)
        return false;
    id = m_timers.top().second;
    m_timers.pop();
    return true;
}

int EventLoop::Wait(std::vector<epoll_event> &events, Time deadline)
{
    deadline = std::min(deadline, NextTimer());
    const Time now = std::chrono::steady_clock::now();
    int timeout = 0;
    if (deadline > now) {
        // Round up: waking early only costs a turn of the loop.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        timeout = static_cast<int>(std::min<long long>((us + 999) / 1000, 1000));
    }
    const int n = epoll_wait(m_ep.Get(), events.data(), static_cast<int>(events.size()), timeout);
    if (n <= 0)
        return n;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (events[std::size_t(i)].data.u64 == kWakeTag) {
            std::uint64_t v = 0;
            if (::read(m_wake.Get(), &v, sizeof v) == sizeof v)
                m_woken = true;
            continue;
        }
        events[std::size_t(kept++)] = events[std::size_t(i)];
    }
    return kept;
}

void EventLoop::Wake() noexcept
{
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
}

} // namespace tarvolo::server
