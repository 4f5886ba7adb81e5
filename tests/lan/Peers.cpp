/*
 * Drives sockets for many users with one thread and one epoll instance. RunUntil runs the timers
 * that are due, asks the caller's condition, then waits and hands each event to onEvent, which
 * finishes connects, flushes queued bytes and passes what it reads to onRead. Timers and commands
 * such as Say change the same connections between waits, so no locking is needed. A user's id is
 * its index in users, plan, sentAt and oldChat alike, so a user must be added before any command
 * names it, and entries are only appended.
 */
#include "Peers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lan {

namespace {

// As the list box's prefix search: the entry begins with the text, letter case ignored.
bool beginsWith(const std::string &entry, const std::string &text)
{
    // An entry shorter than the text cannot begin with it, and the loop below relies on this to
    // stay inside the entry.
    if (entry.size() < text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(entry[i])) !=
            std::tolower(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::string shown(const std::string &text)
{
    // The cut at 60 bytes comes before escaping, so the result may be longer than 60 characters.
    std::string out;
    for (const char c : text.substr(0, 60))
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + (text.size() > 60 ? "..." : "");
}

// Must be asked before the socket is closed, since the kernel's count goes with it. A failed query
// counts as 0.
long retransmitsOf(int fd)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return 0;
    return long(info.tcpi_total_retrans);
}

} // namespace

Room::Room(const Net &net, std::vector<std::string> allNicks)
    : serverAddr(net.server.addr), m_net(net), m_allNicks(std::move(allNicks))
{
    m_ep = epoll_create1(EPOLL_CLOEXEC);
}

Room::~Room()
{
    for (auto &u : users)
        for (int c = 0; c < 4; ++c)
            if (u->ch[std::size_t(c)].fd >= 0)
                ::close(u->ch[std::size_t(c)].fd);
    ::close(m_ep);
}

// The User is held by pointer, so the returned reference stays good when later calls grow the
// vector.
User &Room::Add(const Host &host, const std::string &nick)
{
    auto u = std::make_unique<User>();
    u->id = int(users.size());
    u->host = &host;
    u->nick = nick;
    u->ch[Chat].in.Reserve();
    plan.nicks.push_back(nick);
    plan.lengths.emplace_back();
    sentAt.emplace_back();
    oldChat.emplace_back();
    users.push_back(std::move(u));
    return *users.back();
}

void Room::watch(User &u, int c, bool out)
{
    Conn &k = u.ch[std::size_t(c)];
    epoll_event ev{};
    ev.events = EPOLLIN | (out ? EPOLLOUT : 0u);
    // The tag packs generation, user and channel: the channel takes the low two bits, so user 5 on
    // Leave (2) gives a low word of 5 * 4 + 2 = 22, which onEvent takes apart again.
    ev.data.u64 = (std::uint64_t(k.gen) << 32) | (std::uint64_t(u.id) << 2) | std::uint64_t(c);
    // MOD fails for a socket not yet registered, and ADD then registers it, so callers need not
    // know which case holds.
    if (epoll_ctl(m_ep, EPOLL_CTL_MOD, k.fd, &ev) != 0 && epoll_ctl(m_ep, EPOLL_CTL_ADD, k.fd, &ev) != 0)
        die(std::string("epoll_ctl: ") + std::strerror(errno));
}

void Room::open(User &u, int c)
{
    Conn &k = u.ch[std::size_t(c)];
    k.fd = m_net.SocketIn(*u.host, SOCK_STREAM);
    if (connectTo(k.fd, serverAddr, kPorts[c]) < 0)
        die(std::string("connect: ") + std::strerror(errno));
    // The new generation must be set before watch puts it in the tag: events already fetched for
    // the replaced socket then no longer match and are dropped.
    ++k.gen;
    k.up = false;
    watch(u, c, true);
}

void Room::closeConn(User &u, int c)
{
    Conn &k = u.ch[std::size_t(c)];
    if (k.fd >= 0) {
        m_retransmitsOfClosed += retransmitsOf(k.fd);
        ::close(k.fd);
        k.fd = -1;
    }
    // The chat bytes move to oldChat before the stream is reset, so a new connection starts empty
    // and its positions count from 0.
    if (c == Chat && !k.in.bytes.empty())
        oldChat[std::size_t(u.id)].push_back(std::move(k.in));
    k.in = Stream{};
    if (c == Chat)
        k.in.Reserve();
    k.up = false;
    k.out.clear();
}

// Also serves a reconnect, as closeConn does nothing to a socket that is not open. The roster is
// not cleared here, so entries read since Disconnect remain and may be repeated.
void Room::Connect(User &u)
{
    for (int c = 0; c < 4; ++c) {
        closeConn(u, c);
        open(u, c);
    }
    u.open = true;
    u.connected = true;
}

void Room::Disconnect(User &u)
{
    Conn &k = u.ch[Leave];
    // A failed send is ignored and the rest goes on, as in the window.
    if (k.up && k.out.empty())
        (void)::send(k.fd, u.nick.data(), u.nick.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Both lists are emptied together, since stale names entries of roster. With connected false,
    // onRead puts later roster reads in both.
    u.roster.clear();
    u.stale.clear();
    u.connected = false;
}

void Room::Quit(User &u)
{
    for (int c = 0; c < 4; ++c)
        closeConn(u, c);
    u.roster.clear();
    u.stale.clear();
    u.open = false;
    u.connected = false;
}

bool Room::Say(User &u, std::size_t len)
{
    Conn &k = u.ch[Chat];
    if (!k.up)
        return false;
    // Taken only once the channel is known to be up, so that seq stays the index of this line in
    // plan.lengths and sentAt.
    const int seq = u.nextSeq++;
    if (seq >= kMaxSeq)
        die("too many lines from one user");
    const std::string line = makeLine(u.nick, u.id, seq, len);
    plan.lengths[std::size_t(u.id)].push_back(len);
    sentAt[std::size_t(u.id)].push_back(nowNs());
    // Earlier bytes still wait, so this line must queue behind them; sending it now would put it
    // in the middle of another line.
    if (!k.out.empty()) {
        k.out += line;
        return true;
    }
    const ssize_t n = ::send(k.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::size_t sent = n > 0 ? std::size_t(n) : 0;
    // A failed send counts as 0 bytes and queues the whole line. If 1000 of 1448 bytes went, the
    // last 448 wait for EPOLLOUT.
    if (sent < line.size()) {
        k.out = line.substr(sent);
        watch(u, Chat, true);
    }
    return true;
}

int Room::knownName(const std::string &text) const
{
    const auto it = std::find(m_allNicks.begin(), m_allNicks.end(), text);
    return it == m_allNicks.end() ? -1 : int(it - m_allNicks.begin());
}

void Room::onRead(User &u, int c, const char *data, std::size_t n, std::int64_t t)
{
    Conn &k = u.ch[std::size_t(c)];
    ++faults.reads[c];
    k.in.Add(data, n, t);
    if (c == Chat)
        return;
    const std::string text(data, n);
    switch (c) {
    case Roster:
        if (knownName(text) < 0) {
            ++faults.notOne[Roster];
            faults.examples.Add("roster", u.nick + " roster read \"" + shown(text) + "\"");
        }
        if (!u.connected)
            u.stale.push_back(text);
        u.roster.push_back(text);
        break;
    case Leave: {
        if (knownName(text) < 0) {
            ++faults.notOne[Leave];
            faults.examples.Add("leave", u.nick + " leave read \"" + shown(text) + "\"");
        }
        // Takes out the first entry that begins with the text, and no more than one: a leave for
        // "U1" would remove "U10" if that came first, so names of equal length keep this exact.
        const auto it = std::find_if(
            u.roster.begin(), u.roster.end(), [&](const std::string &e) { return beginsWith(e, text); });
        if (it != u.roster.end())
            u.roster.erase(it);
        break;
    }
    case Join: {
        // Lines joined by CR LF are shown as lines; each must name one user.
        std::size_t from = 0;
        for (;;) {
            const std::size_t to = text.find("\r\n", from);
            const std::string piece =
                text.substr(from, to == std::string::npos ? std::string::npos : to - from);
            int names = 0;
            // Counts different names, not occurrences. "U01\r\nU02" passes as two pieces of one
            // name each, while "U01U02" counts 2 and fails. A trailing CR LF leaves an empty last
            // piece, which counts 0 and fails too.
            for (const auto &nick : m_allNicks)
                names += piece.find(nick) != std::string::npos;
            if (names != 1) {
                ++faults.notOne[Join];
                faults.examples.Add("join", u.nick + " join read \"" + shown(text) + "\"");
                break;
            }
            if (to == std::string::npos)
                break;
            from = to + 2;
        }
        break;
    }
    default:
        break;
    }
}

void Room::WatchFd(int fd, std::function<void()> onReadable)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The top bit tells these sockets from users' connections, and the low bits hold the
    // callback's index, so m_extra must never shrink or be reordered.
    ev.data.u64 = (1ULL << 63) | m_extra.size();
    m_extra.push_back(std::move(onReadable));
    if (epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev) != 0)
        die(std::string("epoll_ctl: ") + std::strerror(errno));
}

void Room::onEvent(std::uint64_t data, std::uint32_t events)
{
    if (data >> 63) {
        m_extra[std::size_t(data & 0xffffffffu)]();
        return;
    }
    const unsigned gen = unsigned(data >> 32);
    const std::size_t id = std::size_t((data & 0xffffffffu) >> 2);
    const int c = int(data & 3);
    User &u = *users[id];
    Conn &k = u.ch[std::size_t(c)];
    if (k.fd < 0 || k.gen != gen)
        return;
    // A connect under way reports its end as writable or as an error; SO_ERROR tells which. After
    // a failure the channel stays down until the next Connect.
    if (!k.up && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            faults.examples.Add(
                "connect", u.nick + " " + kChannelNames[c] + " connect failed: " + std::strerror(err));
            ::close(k.fd);
            k.fd = -1;
            return;
        }
        k.up = true;
        const int one = 1;
        // Without this, a small send could be held back until earlier data is acknowledged, and
        // then leave together with the next line.
        setsockopt(k.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int mss = 0;
        len = sizeof mss;
        if (getsockopt(k.fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &len) == 0)
            mssSeen.insert(mss);
        if (c == Roster || c == Join)
            (void)::send(k.fd, u.nick.data(), u.nick.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Stops asking for EPOLLOUT unless bytes wait: a socket with room is always writable and
        // would wake the loop without end.
        watch(u, c, !k.out.empty());
        if (!(events & EPOLLIN))
            return;
    }
    if ((events & EPOLLOUT) && !k.out.empty()) {
        const ssize_t n = ::send(k.fd, k.out.data(), k.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            k.out.erase(0, std::size_t(n));
        if (k.out.empty())
            watch(u, c, false);
    }
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        return;
    // One read of all that waits, as the window takes it.
    static std::vector<char> buf(4 << 20);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::recv(k.fd, buf.data() + got, buf.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += std::size_t(n);
            // A full buffer means more may wait, so it is doubled and read again, and the parts
            // still count as one read. A shorter result ends the loop.
            if (got == buf.size())
                buf.resize(buf.size() * 2);
            else
                break;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Bytes gathered before the end of the stream are delivered first, so a closing
            // connection loses none of them.
            if (got > 0)
                onRead(u, c, buf.data(), got, nowNs());
            ++faults.closed;
            faults.examples.Add("closed", u.nick + " " + kChannelNames[c] + " closed by the server");
            m_retransmitsOfClosed += retransmitsOf(k.fd);
            ::close(k.fd);
            k.fd = -1;
            k.up = false;
            return;
        } else {
            break;
        }
    }
    if (got > 0)
        onRead(u, c, buf.data(), got, nowNs());
}

void Room::At(std::int64_t when, std::function<void()> what)
{
    // The running number breaks ties, so things set for the same moment run in the order they were
    // added.
    m_timers.push({when, m_timerOrder++, std::move(what)});
}

bool Room::RunUntil(const std::function<bool()> &done, double timeoutMs)
{
    const std::int64_t deadline = nowNs() + std::int64_t(timeoutMs * 1e6);
    epoll_event events[512];
    for (;;) {
        std::int64_t now = nowNs();
        while (!m_timers.empty() && m_timers.top().when <= now) {
            // Copied and popped before it runs, because it may call At and rearrange the queue.
            auto what = m_timers.top().what;
            m_timers.pop();
            what();
        }
        // Asked before the deadline is checked, so a condition met at the last moment still counts
        // as success.
        if (done())
            return true;
        if (now >= deadline)
            return false;
        // Waits at most 5 ms, so done() is asked regularly even when no socket stirs, and less
        // when a timer is due sooner.
        std::int64_t wait = std::min<std::int64_t>(deadline - now, 5000000);
        if (!m_timers.empty())
            wait = std::max<std::int64_t>(0, std::min(wait, m_timers.top().when - now));
        const timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        const int n = epoll_pwait2(m_ep, events, 512, &ts, nullptr);
        const std::int64_t woke = nowNs();
        for (int i = 0; i < n; ++i)
            onEvent(events[i].data.u64, events[i].events);
        // Times only the handling of events, not the wait or the timers; turns without events are
        // left out so that they do not pull the percentiles down.
        if (n > 0)
            turns.push_back(msBetween(woke, nowNs()));
    }
}

long Room::Retransmits() const
{
    long sum = m_retransmitsOfClosed;
    for (const auto &u : users)
        for (const Conn &k : u->ch)
            if (k.fd >= 0)
                sum += retransmitsOf(k.fd);
    return sum;
}

} // namespace lan
