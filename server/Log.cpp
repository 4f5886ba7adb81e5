/*
 * Passes log lines straight to a sink, or through a buffer shared with a detached writer thread.
 * Line() appends under the mutex; Run() swaps the whole buffer out and writes it with the mutex
 * free, so Line() does not wait for the output. Refusal() and Tick() use their map and m_nextTick
 * without that mutex, so they have to be called from one thread.
 */
#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace tarvolo::server {

namespace {

std::string stamped(std::string_view text)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char stamp[48];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    // The date takes 19 characters and this part 5, well within the 48; 45678901 ns give ".045 ".
    std::snprintf(stamp + n, sizeof stamp - n, ".%03ld ", ts.tv_nsec / 1000000);
    std::string full = stamp;
    full += text;
    return full;
}

} // namespace

// Owned jointly by the log and its writer thread, so that a writer stuck on
// a pipe nobody reads can be left behind at exit.
struct Log::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::string pending;
    std::size_t maxBytes = 0;
    std::size_t dropped = 0;
    // True while a batch has left `pending` but is not yet written; without it Drain() would take
    // an empty buffer for a finished one.
    bool writing = false;
    bool stop = false;
    bool stamps = true;
    int fd = 1;

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // A line longer than maxBytes is dropped even from an empty buffer, so `dropped` alone
            // has to wake the thread too.
            wake.wait(lock, [this] { return stop || !pending.empty() || dropped; });
            // Stop counts only once nothing is left, so lines queued before it still get their
            // write.
            if (pending.empty() && !dropped && stop)
                return;
            if (dropped) {
                const std::string note = std::to_string(dropped) + " log lines dropped: output too slow";
                pending += (stamps ? stamped(note) : note) + '\n';
                dropped = 0;
            }
            std::string out;
            out.swap(pending);
            writing = true;
            lock.unlock();
            for (std::size_t done = 0; done < out.size();) {
                const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // nowhere to write: the lines are lost
                done += static_cast<std::size_t>(n);
            }
            lock.lock();
            writing = false;
            idle.notify_all();
        }
    }
};

Log::Log(Sink sink, bool stamps, int fd, std::size_t maxBytes) : m_sink(std::move(sink)), m_stamps(stamps)
{
    // With a sink, m_shared stays null and no thread starts; Drain() and the destructor test for
    // that.
    if (m_sink)
        return;
    m_shared = std::make_shared<Shared>();
    m_shared->fd = fd;
    m_shared->stamps = stamps;
    m_shared->maxBytes = maxBytes;
    std::thread([shared = m_shared] { shared->Run(); }).detach();
}

Log::~Log()
{
    if (!m_shared)
        return;
    Drain(std::chrono::milliseconds(1000));
    std::lock_guard lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->wake.notify_all();
}

void Log::Line(std::string_view text)
{
    std::string full = m_stamps ? stamped(text) : std::string(text);
    if (m_sink)
        return m_sink(full);
    full += '\n';
    std::lock_guard lock(m_shared->mutex);
    // Counts the line break, but not the batch being written, which has already left `pending`.
    if (m_shared->pending.size() + full.size() > m_shared->maxBytes) {
        ++m_shared->dropped;
    } else {
        m_shared->pending += full;
    }
    m_shared->wake.notify_one();
}

void Log::Drain(std::chrono::milliseconds limit)
{
    if (!m_shared)
        return;
    std::unique_lock lock(m_shared->mutex);
    m_shared->idle.wait_for(lock, limit,
        [this] { return m_shared->pending.empty() && !m_shared->dropped && !m_shared->writing; });
}

// An entry in m_refusals is an open interval: five refusals within it log the first line and leave
// `more` at 4 for Tick().
void Log::Refusal(const std::string &address, std::string_view text, Clock::time_point now)
{
    auto [it, fresh] = m_refusals.try_emplace(address);
    if (fresh) {
        it->second.since = now;
        m_nextTick = std::min(m_nextTick, now + interval);
        Line(text);
    } else {
        ++it->second.more;
    }
}

void Log::Tick(Clock::time_point now)
{
    if (now < m_nextTick)
        return;
    // Rebuilt from the intervals still open; with none left it stays at max(), and Tick() returns
    // early until the next Refusal().
    m_nextTick = Clock::time_point::max();
    for (auto it = m_refusals.begin(); it != m_refusals.end();) {
        if (now - it->second.since < interval) {
            m_nextTick = std::min(m_nextTick, it->second.since + interval);
            ++it;
            continue;
        }
        if (it->second.more)
            Line(std::to_string(it->second.more) + " more refusals from " + it->first + " in " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(interval).count()) + " s");
        it = m_refusals.erase(it);
    }
}

Log::Clock::time_point Log::NextTick() const { return m_nextTick; }

} // namespace tarvolo::server
