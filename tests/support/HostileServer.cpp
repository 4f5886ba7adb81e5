/*
 * Runs a single thread that takes queued scripts one at a time and serves sockets through pump()
 * when idle, and also inside Write and WaitUntil, so connections stay served while a script waits.
 * The test's thread talks to it through the mutex, a few atomics and a pipe that interrupts poll.
 * Connection records are never removed, even after the socket closes, so recorded bytes,
 * connection numbers and Conn pointers stay valid until destruction. Sockets are dropped only on
 * the server's thread, which therefore reads a connection's fd without the lock.
 */
#include "support/HostileServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostile {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions are cut off:
// 1.9 ms left gives 1.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

// --- HostileServer

HostileServer::HostileServer(const QString &address, Options options)
{
    for (auto &r : m_reading)
        r = true;
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_listening = false;
        return;
    }
    in_addr addr{};
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr) != 1) {
        qWarning("HostileServer: not a numeric IPv4 address: %s", qPrintable(address));
        m_listening = false;
        return;
    }
    for (Channel ch : kAllChannels) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_listen[indexOf(ch)] = fd;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Set on the listener so that accepted connections start with it and
        // the window they advertise is small from the first segment.
        if (options.receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(chat::portOf(ch));
        sa.sin_addr = addr;
        // A failed socket() leaves fd at -1 and shows up here as a failed bind. The loop still
        // goes on to the other ports, so each one that cannot be used gets its own warning.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
            qWarning("HostileServer: cannot listen on %s:%u: %s", qPrintable(address), chat::portOf(ch),
                std::strerror(errno));
            m_listening = false;
        }
    }
    // Started last, once the wake pipe, the listeners and the reading flags are set, since the
    // loop uses them at once. If a single port failed, no thread runs and queued scripts stay
    // unfinished.
    if (m_listening)
        m_thread = std::thread([this] { loop(); });
}

HostileServer::~HostileServer()
{
    // The order matters: the flag is set before the wake-up so that the thread sees it, and the
    // join comes before the closes so that no descriptor is closed while poll or a script still
    // uses it. Write and WaitUntil give up on this flag, which lets a waiting script return.
    m_stop = true;
    Wake();
    if (m_thread.joinable())
        m_thread.join();
    for (auto &list : m_conns)
        for (auto &c : list)
            if (c->fd >= 0)
                ::close(c->fd);
    for (int fd : m_listen)
        if (fd >= 0)
            ::close(fd);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void HostileServer::Run(Script script)
{
    {
        std::lock_guard lock(m_mutex);
        m_scripts.push_back(std::move(script));
        // Counts queued and running scripts alike; loop() lowers it only after the script has
        // returned, so Busy has no gap between taking a script and running it.
        ++m_unfinished;
    }
    Wake();
}

bool HostileServer::Busy() const
{
    std::lock_guard lock(m_mutex);
    return m_unfinished > 0;
}

QStringList HostileServer::Failures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

void HostileServer::Fail(const QString &why)
{
    std::lock_guard lock(m_mutex);
    m_failures << why;
}

void HostileServer::SetReading(Channel ch, bool on)
{
    m_reading[indexOf(ch)] = on;
    // A poll in progress keeps the list of sockets it was given; waking it makes the next pump
    // build a new one with the changed flag.
    Wake();
}

void HostileServer::SetGreeting(Channel ch, Greeting answer)
{
    std::lock_guard lock(m_mutex);
    m_greetings[indexOf(ch)] = std::move(answer);
}

int HostileServer::Accepted(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    return int(m_conns[indexOf(ch)].size());
}

int HostileServer::Open(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &c : m_conns[indexOf(ch)])
        n += c->fd >= 0;
    return n;
}

QByteArray HostileServer::Received(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    QByteArray all;
    // Joined connection by connection, not by time: if connection 0 receives again after
    // connection 1, its bytes still come first.
    for (const auto &c : m_conns[indexOf(ch)])
        all += c->received;
    return all;
}

QList<QByteArray> HostileServer::ReceivedByConnection(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    QList<QByteArray> out;
    for (const auto &c : m_conns[indexOf(ch)])
        out << c->received;
    return out;
}

QByteArray HostileServer::Sent(Channel ch) const
{
    std::lock_guard lock(m_mutex);
    QByteArray all;
    for (const auto &c : m_conns[indexOf(ch)])
        all += c->sent;
    return all;
}

QByteArray HostileServer::SentOn(Channel ch, int connection) const
{
    std::lock_guard lock(m_mutex);
    const auto &list = m_conns[indexOf(ch)];
    // Here -1 does not mean the newest connection; an index outside the list gives an empty array.
    return connection >= 0 && connection < int(list.size()) ? list[std::size_t(connection)]->sent
                                                            : QByteArray();
}

void HostileServer::Wake()
{
    const char b = 1;
    if (m_wake[1] >= 0) [[maybe_unused]]
        auto n = ::write(m_wake[1], &b, 1); // a full pipe wakes it as well
}

void HostileServer::loop()
{
    while (!m_stop) {
        Script script;
        {
            std::lock_guard lock(m_mutex);
            if (!m_scripts.empty()) {
                // Moved out under the lock but run after its release, because scripts call methods
                // that take this non-recursive mutex themselves.
                script = std::move(m_scripts.front());
                m_scripts.pop_front();
            }
        }
        if (script) {
            script(*this);
            std::lock_guard lock(m_mutex);
            --m_unfinished;
            continue;
        }
        // Idle turn without a descriptor to write to. The 200 ms bound only limits how long poll
        // sleeps; Wake ends it sooner.
        pump(-1, 200);
    }
}

// Builds the poll list afresh on each call: slot 0 is the wake pipe, the next four are the
// listeners, and connections start at slot 5. `owners` runs parallel to it and tells which
// connection a slot belongs to. Scripts are not started from here, so a script that pumps cannot
// have another one run inside it.
bool HostileServer::pump(int writeFd, int timeoutMs)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<int, Conn *>> owners; // per slot; no owner for the wake pipe and listeners
    fds.push_back({m_wake[0], POLLIN, 0});
    owners.push_back({-1, nullptr});
    for (int i = 0; i < kChannelCount; ++i) {
        fds.push_back({m_listen[std::size_t(i)], POLLIN, 0});
        owners.push_back({-1, nullptr});
    }
    bool writeFdListed = false;
    {
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < kChannelCount; ++i) {
            if (!m_reading[std::size_t(i)])
                continue;
            for (auto &c : m_conns[std::size_t(i)])
                if (c->fd >= 0) {
                    // The connection being written to is read as well, or a
                    // client that writes back could stall both sides.
                    const bool w = c->fd == writeFd;
                    writeFdListed = writeFdListed || w;
                    fds.push_back({c->fd, short(POLLIN | (w ? POLLOUT : 0)), 0});
                    owners.push_back({i, c.get()});
                }
        }
    }
    // The target's channel is not being read, so its socket is polled for writing only. Without an
    // owner the slot is never passed to readFrom, and the client's bytes stay in the kernel as
    // SetReading promises.
    if (writeFd >= 0 && !writeFdListed) {
        fds.push_back({writeFd, POLLOUT, 0});
        owners.push_back({-1, nullptr});
    }

    // A time-out and a failed or interrupted poll look the same to the callers, which loop and
    // check their own conditions again.
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return false;

    if (fds[0].revents) {
        char buf[256];
        // Emptied completely, as a leftover byte would make the next poll return at once.
        while (::read(m_wake[0], buf, sizeof buf) > 0) { }
    }
    for (int i = 0; i < kChannelCount; ++i)
        if (fds[1 + std::size_t(i)].revents & POLLIN)
            acceptOn(i);

    bool writable = false;
    for (std::size_t k = 1 + kChannelCount; k < fds.size(); ++k) {
        const short ev = fds[k].revents;
        // An error or hang-up counts as writable too, so that the writer tries again and learns of
        // the failure from send.
        if (fds[k].fd == writeFd && (ev & (POLLOUT | POLLERR | POLLHUP)))
            writable = true;
        auto [channel, c] = owners[k];
        // The descriptor is compared again because the connection may have been dropped since the
        // list was built.
        if (c && c->fd == fds[k].fd && (ev & (POLLIN | POLLERR | POLLHUP)))
            readFrom(channel, *c);
    }
    return writable;
}

void HostileServer::acceptOn(int channel)
{
    // Takes all pending connections until accept4 fails, normally because none is left. They are
    // not in the current poll list and are first read in a later pump.
    for (;;) {
        const int fd =
            ::accept4(m_listen[std::size_t(channel)], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        std::lock_guard lock(m_mutex);
        // Equals the index in the list, which holds because entries are only ever appended.
        c->number = int(m_conns[std::size_t(channel)].size());
        m_conns[std::size_t(channel)].push_back(std::move(c));
    }
}

void HostileServer::readFrom(int channel, Conn &c)
{
    char buf[65536];
    // Bounded per call so that a chatty connection cannot starve the others.
    for (int round = 0; round < 16 && c.fd >= 0; ++round) {
        // Up to 16 reads of 65536 bytes, 1 MiB in all, per call; what remains keeps the socket
        // readable for the next pump. A result of 0 is the client's FIN and falls through to drop.
        const ssize_t k = ::recv(c.fd, buf, sizeof buf, 0);
        if (k > 0) {
            std::lock_guard lock(m_mutex);
            c.received.append(buf, k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop(c); // the client ended it (FIN or reset)
        return;
    }
    Greeting greet;
    QByteArray first;
    {
        std::lock_guard lock(m_mutex);
        if (c.greeted || c.received.isEmpty() || !m_greetings[std::size_t(channel)])
            return;
        // Set before the answer is made, so a connection is greeted at most once. `first` is
        // everything received so far, which may span several reads.
        c.greeted = true;
        greet = m_greetings[std::size_t(channel)];
        first = c.received;
    }
    // Called without the lock, so the greeting may use the server's locking methods.
    const QByteArray answer = greet(first, c.number);
    // A small answer on a fresh connection: the kernel takes it in one go.
    const ssize_t k =
        ::send(c.fd, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
        std::lock_guard lock(m_mutex);
        c.sent.append(answer.constData(), k);
    }
    // A failed send gives -1 and is reported here as well; there is no retry. An empty answer
    // gives 0 and passes.
    if (k != answer.size())
        Fail(QStringLiteral("greeting on %1 connection %2 went out short")
                 .arg(QLatin1String(nameOf(kAllChannels[std::size_t(channel)])))
                 .arg(c.number));
}

HostileServer::Conn *HostileServer::connAt(Channel ch, int connection)
{
    std::lock_guard lock(m_mutex);
    auto &list = m_conns[indexOf(ch)];
    if (list.empty())
        return nullptr;
    if (connection < 0)
        return list.back().get();
    return connection < int(list.size()) ? list[std::size_t(connection)].get() : nullptr;
}

void HostileServer::drop(Conn &c)
{
    if (c.fd < 0)
        return;
    ::close(c.fd);
    // Only this thread changes fd, but Open reads it from the test's thread, hence the lock. The
    // record itself stays, and -1 makes a second drop do nothing.
    std::lock_guard lock(m_mutex);
    c.fd = -1;
}

bool HostileServer::WaitConnection(Channel ch, int connection, int timeoutMs)
{
    // Indices start at 0, so waiting for connection 1 needs an accepted count of at least 2.
    // Connections that have ended since still count.
    return WaitUntil([&] { return Accepted(ch) > connection; }, timeoutMs);
}

bool HostileServer::Write(Channel ch, const QByteArray &bytes, int connection)
{
    Conn *c = connAt(ch, connection);
    if (!c)
        return false;
    qsizetype off = 0;
    while (off < bytes.size()) {
        // Checked on every turn because the pump below may have read the client's end and dropped
        // this connection.
        if (m_stop || c->fd < 0)
            return false;
        const ssize_t k = ::send(
            c->fd, bytes.constData() + off, std::size_t(bytes.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            std::lock_guard lock(m_mutex);
            // Records only what the kernel accepted. If it takes 6 of 10 bytes, those 6 are
            // recorded and the next send offers the other 4.
            c->sent.append(bytes.constData() + off, k);
            off += k;
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket buffer is full. The result is ignored, since the next send finds out for
            // itself whether there is room.
            pump(c->fd, 100);
            continue;
        }
        drop(*c); // EPIPE or ECONNRESET: the client has gone
        return false;
    }
    return true;
}

void HostileServer::Close(Channel ch, int connection)
{
    if (Conn *c = connAt(ch, connection))
        drop(*c);
}

void HostileServer::Reset(Channel ch, int connection)
{
    Conn *c = connAt(ch, connection);
    if (!c || c->fd < 0)
        return;
    const linger lg{1, 0};
    ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // The linger option takes effect at close, so it has to be set before this call.
    drop(*c);
}

bool HostileServer::WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (m_stop || Clock::now() >= deadline)
            return false;
        // Capped at 50 ms because `done` may depend on something that does not wake the thread.
        // With 120 ms left it sleeps at most 50, with 20 left at most 20.
        pump(-1, std::min(msLeft(deadline), 50));
    }
}

} // namespace hostile
