// The transport: the listeners, and per connection its descriptor, its
// output queue and its pacing. What the bytes mean is the room's business.
#include "ChatServer.h"

#include "EventLoop.h"
#include "Fd.h"
#include "Log.h"
#include "OutQueue.h"
#include "Room.h"
#include "chat/Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

namespace tarvolo::server {

namespace {

using wire::Channel;

constexpr std::uint64_t kListenerTag = 1ULL << 63;
constexpr int kAcceptBurst = 64;
// A connection being closed gets this long to send what it was last told.
constexpr milliseconds kLinger{2000};
// The shortest wait for the rest of a message that ended on full segments.
constexpr milliseconds kMinWait{10};
// How often a connection waiting for its peer's acknowledgement looks again.
constexpr std::chrono::microseconds kAckPoll{500};

std::string errnoText(int err) { return std::strerror(err); }

// Numeric address and port of a socket address; IPv4-mapped IPv6 becomes IPv4
// so that one host is one address however it reached us.
void describe(const sockaddr_storage &ss, std::string &addr, unsigned &port)
{
    char buf[INET6_ADDRSTRLEN] = {};
    port = 0;
    const char *ok = nullptr;
    if (ss.ss_family == AF_INET) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(&ss);
        ok = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
        port = ntohs(sin->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        port = ntohs(sin6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr))
            ok = inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], buf, sizeof buf);
        else
            ok = inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
    }
    addr = ok ? buf : "?";
}

std::string endpointText(const std::string &addr, unsigned port)
{
    if (addr.find(':') != std::string::npos)
        return "[" + addr + "]:" + std::to_string(port);
    return addr + ":" + std::to_string(port);
}

struct Conn {
    explicit Conn(std::size_t &entriesHeld) : queue(entriesHeld) { }
    ConnId id = 0;
    Fd fd;
    Channel channel = Channel::Chat;
    std::string address;
    std::string peerText;
    OutQueue queue;
    Time nextWrite{};
    Time lastProgress{};
    Time closeBy = Time::max();
    std::string closeReason;
    bool wantWritable = false;
    bool inFlight = false; // written bytes may be unacknowledged
    bool reading = true; // as the room wants
    bool starved = false; // not read while memory is short
    bool inputDone = false; // the peer's side has ended
    bool scheduled = false;
    bool streaming = false; // the room has roster entries for it
    bool closing = false; // close once the queue is empty
    bool dead = false; // close now
    std::uint32_t events = 0; // registered with epoll
};

struct Listener {
    Fd fd;
    Channel channel = Channel::Chat;
    std::string text;
};

RoomConfig roomConfig(const ServerConfig &c)
{
    RoomConfig r;
    r.maxNick = c.maxNick;
    r.maxLine = std::max(c.maxLine, c.maxNick + 64);
    r.quietGap = c.quietGap;
    r.grace = c.grace;
    r.identify = c.identify;
    r.chatBurst = c.chatBurst;
    r.chatRate = double(c.chatRate);
    r.registerBurst = c.registerBurst;
    r.registerRate = double(c.registerPerMinute) / 60.0;
    r.perAddress = c.perAddress;
    r.connectionSlots = c.maxClients * wire::kChannelCount;
    r.reserved = std::max<std::size_t>(16, r.connectionSlots / 8);
    return r;
}

} // namespace

struct ChatServer::Impl {
    ServerConfig cfg;
    Log logger;
    Room room;
    EventLoop loop;
    Fd reserve; // given up to accept-and-close when out of descriptors
    bool stopping = false;
    std::vector<Listener> listeners;
    std::unordered_map<ConnId, std::unique_ptr<Conn>> conns;
    ConnId nextId = 1;
    std::vector<ConnId> toClose;
    std::vector<char> readBuf;
    std::size_t queuedCost = 0; // entries of every queue; payloads are counted by themselves
    bool budgetLogged = false;
    Time nextSweep{};

    Impl(ServerConfig c, LogSink sink)
        : cfg(std::move(c)), logger(std::move(sink), cfg.logTimestamps), room(roomConfig(cfg), logger)
    {
        readBuf.resize(cfg.maxRead);
        reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    void log(std::string_view line) { logger.line(line); }

    std::size_t memoryHeld() const { return room.payloadBytes() + queuedCost + room.inputBytes(); }

    bool watch(int fd, std::uint64_t tag, std::uint32_t events, int op, std::string &error)
    {
        return loop.watch(fd, tag, events, op, error);
    }

    void updateEvents(Conn &c)
    {
        std::uint32_t want = 0;
        if (c.reading && !c.starved && !c.inputDone && !c.closing)
            want |= EPOLLIN | EPOLLRDHUP;
        if (c.wantWritable)
            want |= EPOLLOUT;
        if (want == c.events)
            return;
        std::string error;
        if (!watch(c.fd.get(), c.id, want, EPOLL_CTL_MOD, error))
            return kill(c, "epoll_ctl failed: " + error);
        c.events = want;
    }

    // ---- listening

    bool bindAll(std::string &error)
    {
        if (!loop.ready(error)) {
            error = "cannot set up the event loop: " + error;
            return false;
        }
        std::vector<std::string> addresses = cfg.binds;
        const bool everywhere = addresses.empty();
        if (everywhere)
            addresses = {"0.0.0.0", "::"};
        for (const auto &address : addresses) {
            for (const auto &info : wire::kChannels) {
                int err = 0;
                Fd fd = openListener(address, info.port, err);
                if (!fd) {
                    if (everywhere && address == "::" && (err == EAFNOSUPPORT || err == EADDRNOTAVAIL)) {
                        log("no IPv6 here, listening on IPv4 only");
                        break;
                    }
                    error = "cannot listen on " + address + " port " + std::to_string(info.port) + " (" +
                        info.name + "): " + errnoText(err);
                    listeners.clear();
                    return false;
                }
                listeners.push_back(
                    {std::move(fd), info.channel, endpointText(address, info.port) + " (" + info.name + ")"});
            }
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            std::string why;
            if (!watch(listeners[i].fd.get(), kListenerTag | i, EPOLLIN, EPOLL_CTL_ADD, why)) {
                error = "cannot watch " + listeners[i].text + ": " + why;
                listeners.clear();
                return false;
            }
            log("listening on " + listeners[i].text);
        }
        return true;
    }

    static Fd openListener(const std::string &address, std::uint16_t port, int &err)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        addrinfo *res = nullptr;
        const std::string service = std::to_string(port);
        if (getaddrinfo(address.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
            err = EINVAL;
            return Fd();
        }
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(res, freeaddrinfo);
        Fd fd(::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            err = errno;
            return fd;
        }
        int one = 1;
        if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            // the IPv4 side gets a socket of its own
            (res->ai_family == AF_INET6 &&
                setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)) {
            err = errno;
            return Fd();
        }
        if (::bind(fd.get(), res->ai_addr, res->ai_addrlen) != 0) {
            err = errno;
            return Fd();
        }
        if (::listen(fd.get(), 4096) != 0) {
            err = errno;
            return Fd();
        }
        return fd;
    }

    void acceptFrom(Listener &l)
    {
        for (int i = 0; i < kAcceptBurst; ++i) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            Fd fd(
                ::accept4(l.fd.get(), reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                const int err = errno;
                if (err == EINTR || err == ECONNABORTED)
                    continue;
                if (err == EMFILE || err == ENFILE)
                    shedOne(l);
                else if (err != EAGAIN && err != EWOULDBLOCK)
                    log(std::string("accept on ") + l.text + " failed: " + errnoText(err));
                return;
            }
            std::string addr;
            unsigned port = 0;
            describe(ss, addr, port);
            int one = 1;
            if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
                log("refused " + endpointText(addr, port) + ": TCP_NODELAY: " + errnoText(errno));
                continue;
            }
            auto c = std::make_unique<Conn>(queuedCost);
            c->id = nextId++;
            c->channel = l.channel;
            c->address = addr;
            c->peerText = endpointText(addr, port);
            c->events = EPOLLIN | EPOLLRDHUP;
            std::string error;
            if (!watch(fd.get(), c->id, c->events, EPOLL_CTL_ADD, error)) {
                log("refused " + c->peerText + ": epoll_ctl: " + error);
                continue;
            }
            c->fd = std::move(fd);
            Conn &ref = *c;
            conns.emplace(c->id, std::move(c));
            room.open(ref.id, ref.channel, addr, Clock::now());
            apply();
        }
    }

    // Out of descriptors: take the pending connection off the backlog, or it
    // stays readable and the loop spins.
    void shedOne(Listener &l)
    {
        reserve.reset();
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        Fd victim(::accept4(l.fd.get(), reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC));
        if (victim) {
            std::string addr;
            unsigned port = 0;
            describe(ss, addr, port);
            logger.refusal(addr,
                std::string("refused ") + wire::nameOf(l.channel) + " " + endpointText(addr, port) +
                    ": out of file descriptors",
                Clock::now());
        }
        victim.reset();
        reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    // ---- what the room wants done

    void apply()
    {
        RoomOutput out = room.take();
        for (auto &[id, data] : out.sends)
            if (Conn *c = find(id))
                enqueue(*c, data);
        for (auto &[id, on] : out.reading)
            if (Conn *c = find(id)) {
                c->reading = on;
                updateEvents(*c);
            }
        for (ConnId id : out.rosters)
            if (Conn *c = find(id)) {
                c->streaming = true;
                if (!c->wantWritable && !c->scheduled)
                    flush(*c);
            }
        for (auto &[id, reason] : out.closes)
            if (Conn *c = find(id))
                closeWhenFlushed(*c, std::move(reason));
    }

    Conn *find(ConnId id)
    {
        auto it = conns.find(id);
        return it == conns.end() || it->second->dead ? nullptr : it->second.get();
    }

    // ---- output

    void enqueue(Conn &c, const Bytes &data)
    {
        if (c.closing || c.dead)
            return;
        const std::size_t entry = OutQueue::costOf(data);
        if (c.queue.cost() + entry > cfg.maxQueue)
            return kill(c, "cannot keep up: more than " + std::to_string(cfg.maxQueue) + " bytes queued");
        if (!makeRoom(entry, &c))
            return;
        if (c.dead)
            return;
        if (memoryHeld() + entry > cfg.memoryBudget) {
            if (!budgetLogged)
                log("memory budget reached: messages dropped for " + c.peerText);
            budgetLogged = true;
            return;
        }
        budgetLogged = false;
        if (c.queue.empty())
            c.lastProgress = Clock::now();
        c.queue.push(data);
        if (!c.wantWritable && !c.scheduled)
            flush(c);
    }

    // Over the budget, the receivers furthest behind go first. False when
    // that would be `c` itself, or nobody has anything queued.
    bool makeRoom(std::size_t need, Conn *c)
    {
        for (int round = 0; round < 4 && memoryHeld() + need > cfg.memoryBudget; ++round) {
            Conn *biggest = nullptr;
            for (auto &[id, other] : conns)
                if (!other->dead && (!biggest || other->queue.cost() > biggest->queue.cost()))
                    biggest = other.get();
            if (!biggest || biggest->queue.cost() == 0)
                return true;
            kill(*biggest,
                "cannot keep up: memory budget of " + std::to_string(cfg.memoryBudget >> 20) +
                    " MiB reached, its queue the longest");
            if (biggest == c)
                return false;
        }
        return true;
    }

    // Writes queued messages, one write call each, keeping the gap between them.
    void flush(Conn &c)
    {
        while (!c.dead && !c.wantWritable) {
            if (c.queue.empty()) {
                Bytes next = c.streaming ? room.pull(c.id) : nullptr;
                if (!next) {
                    c.streaming = false;
                    break;
                }
                c.queue.push(std::move(next));
                c.lastProgress = Clock::now();
            }
            const Time now = Clock::now();
            if (!c.queue.started()) {
                if (now < c.nextWrite) {
                    schedule(c, c.nextWrite);
                    return;
                }
                // A resend carries everything unacknowledged: the next message
                // waits until the last one is acknowledged, or the two could
                // arrive as one.
                if (c.inFlight && unacknowledged(c)) {
                    schedule(c, now + kAckPoll);
                    return;
                }
                // Shown as lines of text: what waits goes in one write, a line each.
                // At most a segment, so that no short message is split between
                // two segments and so between two reads.
                if (c.channel == Channel::Chat || c.channel == Channel::Join)
                    c.queue.joinFront(room.payloads(), segmentOf(c), "\r\n");
            }
            const std::string_view m = c.queue.front();
            const std::size_t left = m.size();
            const ssize_t n = ::send(c.fd.get(), m.data(), left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                const int err = errno;
                if (err == EINTR)
                    continue;
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    c.wantWritable = true;
                    updateEvents(c);
                    return;
                }
                return kill(c, "write failed: " + errnoText(err));
            }
            c.lastProgress = now;
            if (!c.queue.wrote(static_cast<std::size_t>(n))) {
                c.wantWritable = true;
                updateEvents(c);
                return;
            }
            c.nextWrite = now + cfg.writeGap;
            c.inFlight = true;
        }
        if (!c.dead && c.closing && c.queue.empty() && !c.streaming)
            kill(c, c.closeReason);
    }

    static std::size_t segmentOf(const Conn &c)
    {
        tcp_info ti{};
        socklen_t len = sizeof ti;
        if (getsockopt(c.fd.get(), IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 || ti.tcpi_snd_mss == 0)
            return 536;
        return ti.tcpi_snd_mss;
    }

    bool unacknowledged(Conn &c)
    {
        int n = 0;
        if (ioctl(c.fd.get(), SIOCOUTQ, &n) != 0)
            return false;
        c.inFlight = n > 0;
        return c.inFlight;
    }

    void schedule(Conn &c, Time at)
    {
        if (c.scheduled)
            return;
        c.scheduled = true;
        loop.at(at, c.id);
    }

    // ---- closing

    void closeWhenFlushed(Conn &c, std::string reason)
    {
        if (c.closing)
            return;
        c.closing = true;
        c.closeReason = std::move(reason);
        c.closeBy = Clock::now() + kLinger;
        updateEvents(c);
        if (c.queue.empty() && !c.streaming)
            kill(c, c.closeReason);
    }

    void kill(Conn &c, std::string reason)
    {
        if (c.dead)
            return;
        c.dead = true;
        c.queue.clear();
        c.closeReason = std::move(reason);
        toClose.push_back(c.id);
    }

    void processCloses()
    {
        while (!toClose.empty()) {
            std::vector<ConnId> batch;
            batch.swap(toClose);
            for (ConnId id : batch) {
                auto it = conns.find(id);
                if (it == conns.end())
                    continue;
                std::unique_ptr<Conn> c = std::move(it->second);
                conns.erase(it);
                // Closing the descriptor takes it out of epoll too.
                c->queue.clear();
                std::string line = std::string("close ") + wire::nameOf(c->channel) + " #" +
                    std::to_string(c->id) + " " + c->peerText + ": " + c->closeReason;
                // Closes the server chose for an address come in storms: summarised.
                if (c->closeReason.rfind("refused", 0) == 0 ||
                    c->closeReason.rfind("did not identify", 0) == 0)
                    logger.refusal(c->address, line, Clock::now());
                else
                    log(line);
                c->fd.reset();
                room.closed(id, Clock::now());
                apply();
            }
        }
    }

    // ---- input

    void readFrom(Conn &c)
    {
        makeRoom(readBuf.size(), nullptr);
        if (c.dead)
            return;
        if (memoryHeld() + readBuf.size() > cfg.memoryBudget) {
            c.starved = true;
            return updateEvents(c);
        }
        const ssize_t n = ::recv(c.fd.get(), readBuf.data(), readBuf.size(), MSG_DONTWAIT);
        if (n > 0) {
            const std::size_t got = static_cast<std::size_t>(n);
            room.input(c.id, std::string_view(readBuf.data(), got), Clock::now(), readEnd(c, got));
            return apply();
        }
        if (n == 0) {
            // The peer sends no more; it may still read what is queued for it.
            c.inputDone = true;
            updateEvents(c);
            room.inputEnded(c.id, Clock::now());
            return apply();
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return;
        kill(c, "read failed: " + errnoText(err));
    }

    // Where the kernel says this connection's segments end, and how long a
    // lost one takes to come again: its retransmission timeout plus a round
    // trip, at least kMinWait (the room cuts it to --quiet-gap).
    ReadEnd readEnd(const Conn &c, std::size_t got) const
    {
        ReadEnd end;
        end.more = got == readBuf.size();
        tcp_info ti{};
        socklen_t len = sizeof ti;
        if (getsockopt(c.fd.get(), IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
            return end; // then every read ends its message, as a client reads
        end.segment = ti.tcpi_rcv_mss ? ti.tcpi_rcv_mss : ti.tcpi_snd_mss;
        const auto us = std::chrono::microseconds(std::uint64_t(ti.tcpi_rto) + ti.tcpi_rtt);
        end.wait = std::max(kMinWait, std::chrono::duration_cast<milliseconds>(us) + milliseconds(1));
        return end;
    }

    void onEvent(const epoll_event &ev)
    {
        const std::uint64_t tag = ev.data.u64;
        if (tag & kListenerTag)
            return acceptFrom(listeners[tag & ~kListenerTag]);
        Conn *c = find(tag);
        if (!c)
            return;
        if ((ev.events & EPOLLOUT) && c->wantWritable) {
            c->wantWritable = false;
            updateEvents(*c);
            flush(*c);
        }
        if (c->dead)
            return;
        if ((ev.events & (EPOLLIN | EPOLLRDHUP)) && c->reading && !c->starved && !c->inputDone && !c->closing)
            readFrom(*c);
        else if (ev.events & (EPOLLERR | EPOLLHUP))
            kill(*c, "connection lost");
    }

    // ---- time

    void runTimers()
    {
        const Time now = Clock::now();
        for (ConnId id = 0; loop.due(now, id);) {
            if (Conn *c = find(id)) {
                c->scheduled = false;
                if (!c->wantWritable)
                    flush(*c);
            }
        }
        room.tick(now);
        apply();
        if (now >= nextSweep) {
            nextSweep = now + sweepPeriod();
            const bool roomy = memoryHeld() + readBuf.size() * 4 < cfg.memoryBudget;
            for (auto &[id, c] : conns) {
                if (c->dead)
                    continue;
                if (c->starved && roomy) {
                    c->starved = false;
                    updateEvents(*c);
                }
                if (!c->queue.empty() && now - c->lastProgress >= cfg.stallTimeout)
                    kill(*c, "output stalled for " + std::to_string(cfg.stallTimeout.count()) + " ms");
                else if (c->closing && now >= c->closeBy)
                    kill(*c, c->closeReason);
            }
        }
    }

    milliseconds sweepPeriod() const
    {
        return std::clamp(cfg.stallTimeout / 4, milliseconds(25), milliseconds(500));
    }

    // One round of the loop: false when epoll failed.
    bool turn(std::vector<epoll_event> &events)
    {
        const int n = loop.wait(events, std::min(nextSweep, room.nextDeadline()));
        stopping = stopping || loop.woken();
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                return true;
            log("epoll_wait failed: " + errnoText(err));
            return false;
        }
        for (int i = 0; i < n; ++i)
            onEvent(events[static_cast<std::size_t>(i)]);
        processCloses();
        runTimers();
        processCloses();
        return true;
    }

    int run()
    {
        std::vector<epoll_event> events(1024);
        nextSweep = Clock::now() + sweepPeriod();
        log("ready");
        bool ok = true;
        while (!stopping && (ok = turn(events))) { }
        log("stopping: " + std::to_string(conns.size()) + " connections, " +
            std::to_string(room.usersOnline()) + " users online");
        // Every window is told on its join channel; what is queued gets a
        // moment to go out before the connections close.
        listeners.clear();
        room.stop();
        apply();
        processCloses();
        for (const Time by = Clock::now() + kLinger; ok && !conns.empty() && Clock::now() < by;)
            ok = turn(events);
        return 0;
    }
};

ChatServer::ChatServer(ServerConfig config, LogSink sink)
    : d(std::make_unique<Impl>(std::move(config), std::move(sink)))
{
}

ChatServer::~ChatServer() = default;

bool ChatServer::listen(std::string &error) { return d->bindAll(error); }

int ChatServer::run() { return d->run(); }

void ChatServer::requestStop() noexcept { d->loop.wake(); }

void ChatServer::log(std::string_view line) { d->log(line); }

FileLimit raiseOpenFileLimit(std::size_t maxClients, std::size_t listeners)
{
    FileLimit r;
    // Four per client, the listeners, and a few for stdio, epoll and spares.
    r.needed = static_cast<unsigned long long>(maxClients) * wire::kChannelCount + listeners + 16;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return r;
    r.before = rl.rlim_cur;
    r.hard = rl.rlim_max;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit want = rl;
        want.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
            // An unlimited hard limit is still capped by the kernel's nr_open.
            unsigned long long cap = 1 << 20;
            if (FILE *f = std::fopen("/proc/sys/fs/nr_open", "r")) {
                if (std::fscanf(f, "%llu", &cap) != 1)
                    cap = 1 << 20;
                std::fclose(f);
            }
            want.rlim_cur = std::min<unsigned long long>(rl.rlim_max, cap);
            if (setrlimit(RLIMIT_NOFILE, &want) != 0)
                want.rlim_cur = rl.rlim_cur;
        }
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
            rl.rlim_cur = want.rlim_cur;
    }
    r.soft = rl.rlim_cur;
    return r;
}

} // namespace tarvolo::server
