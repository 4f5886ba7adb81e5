// The transport: the listeners, and per connection its descriptor, its
// output queue and its pacing. What the bytes mean is the room's business.
#include "ChatServer.h"

#include "EventLoop.h"
#include "Fd.h"
#include "Log.h"
#include "OutQueue.h"
#include "Room.h"
#include "TcpInfo.h"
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
// A queue over --max-queue is closed only if it is still over after this:
// a reader that reads catches up, however much the room sent it at once.
constexpr milliseconds kCatchUp{2000};
// A connection whose socket has taken nothing for this long is not keeping
// up, and is shed before any that is when memory runs short.
constexpr milliseconds kBlocked{25};
// Our own resends: after a few round trips, not the stack's 200 ms. With one
// write in flight there are no duplicate ACKs to start a fast retransmit,
// and a tail loss probe waits as long for a single segment. The option is
// newer than this system's headers; kernels without it keep their default.
constexpr int kTcpRtoMinUs = 45; // TCP_RTO_MIN_US
constexpr int kRtoMinUs = 5000;
// The peer's resends still follow the usual floor, whatever ours does.
constexpr std::uint64_t kPeerRtoMinUs = 200000;
// How long after a resend of ours the peer's segments may carry its D-SACK.
constexpr milliseconds kDsackWhile{1000};
// How often a connection waiting for its peer's acknowledgement looks again.
constexpr std::chrono::microseconds kAckPoll{500};
// How often a message held for a hole in the peer's data looks again.
constexpr milliseconds kSackPoll{2};
// Option bytes a peer's segments give to SACK blocks, at most: three
// blocks beside the timestamps.
constexpr std::size_t kSackRoom = 28;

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
        // A mapped address carries its IPv4 form in the last four of its 16 bytes, hence the
        // offset 12.
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr))
            ok = inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], buf, sizeof buf);
        else
            ok = inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
    }
    // Another address family or a failed conversion gives "?", so callers always have text to log.
    addr = ok ? buf : "?";
}

// IPv6 text contains colons itself, so it is bracketed to keep the port readable.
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
    Time overSince{}; // its queue went over --max-queue; {} while under
    Time heldSince{}; // a message that fits a segment only without SACK blocks waits
    Time closeBy = Time::max();
    std::string closeReason;
    bool wantWritable = false;
    bool inFlight = false; // written bytes may be unacknowledged
    bool reading = true; // as the room wants
    bool starved = false; // not read while memory is short
    bool inputDone = false; // the peer's side has ended
    bool scheduled = false;
    bool streaming = false; // the room has roster entries for it
    bool awaitAck = false; // the room waits to hear all it was sent is acknowledged
    std::uint32_t outOfOrderAtRead = 0; // the kernel's count when a message last ended
    std::uint32_t resentSeen = 0; // the kernel's count of our resends, as last read
    Time resentAt{}; // when that count last grew
    bool closing = false; // close once the queue is empty
    bool dead = false; // close now
    std::uint32_t events = 0; // registered with epoll
};

struct Listener {
    Fd fd;
    Channel channel = Channel::Chat;
    std::string text;
    std::size_t group = 0; // the four ports of one address
};

// Translates the server's settings into the room's, deriving some of them.
RoomConfig roomConfig(const ServerConfig &c)
{
    RoomConfig r;
    r.maxNick = c.maxNick;
    // A line must have room for the longest nick plus 64: with maxNick 40 and maxLine 80 the limit
    // becomes 104.
    r.maxLine = std::max(c.maxLine, c.maxNick + 64);
    r.quietGap = c.quietGap;
    r.grace = c.grace;
    r.identify = c.identify;
    r.chatBurst = c.chatBurst;
    r.chatRate = double(c.chatRate);
    r.registerBurst = c.registerBurst;
    // Per minute to per second: 30 registrations a minute become 0.5.
    r.registerRate = double(c.registerPerMinute) / 60.0;
    r.perAddress = c.perAddress;
    r.connectionSlots = c.maxClients * wire::kChannelCount;
    // An eighth of the slots, but at least 16: 400 slots give 50, 80 slots give 16.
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
    // Ids of dead connections waiting for processCloses.
    std::vector<ConnId> toClose;
    // Shared by all connections. Its size is both the limit of one recv and the memory readFrom
    // wants free first.
    std::vector<char> readBuf;
    // Payloads stay out of this sum because one payload can sit in many queues.
    std::size_t queuedCost = 0; // entries of every queue; payloads are counted by themselves
    // Keeps the log to one line per shortage; the next message that fits clears it.
    bool budgetLogged = false;
    Time nextSweep{};

    Impl(ServerConfig c, LogSink sink)
        : cfg(std::move(c)), logger(std::move(sink), cfg.logTimestamps), room(roomConfig(cfg), logger)
    {
        readBuf.resize(cfg.maxRead);
        reserve.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        room.SetGapProbe([this](ConnId id) { return GapAhead(id); });
    }

    void WriteLog(std::string_view line) { logger.Line(line); }

    std::size_t MemoryHeld() const { return room.PayloadBytes() + queuedCost + room.InputBytes(); }

    bool Watch(int fd, std::uint64_t tag, std::uint32_t events, int op, std::string &error)
    {
        return loop.Watch(fd, tag, events, op, error);
    }

    void UpdateEvents(Conn &c)
    {
        std::uint32_t want = 0;
        if (c.reading && !c.starved && !c.inputDone && !c.closing)
            want |= EPOLLIN | EPOLLRDHUP;
        if (c.wantWritable)
            want |= EPOLLOUT;
        if (want == c.events)
            return;
        std::string error;
        if (!Watch(c.fd.Get(), c.id, want, EPOLL_CTL_MOD, error))
            return Kill(c, "epoll_ctl failed: " + error);
        c.events = want;
    }

    // ---- listening

    bool BindAll(std::string &error)
    {
        if (!loop.Ready(error)) {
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
                Fd fd = OpenListener(address, info.port, err);
                if (!fd) {
                    if (everywhere && address == "::" && (err == EAFNOSUPPORT || err == EADDRNOTAVAIL)) {
                        WriteLog("no IPv6 here, listening on IPv4 only");
                        break;
                    }
                    error = "cannot listen on " + address + " port " + std::to_string(info.port) + " (" +
                        info.name + "): " + errnoText(err);
                    listeners.clear();
                    return false;
                }
                listeners.push_back(
                    {std::move(fd), info.channel, endpointText(address, info.port) + " (" + info.name + ")",
                        std::size_t(&address - &addresses[0])});
            }
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            std::string why;
            if (!Watch(listeners[i].fd.Get(), kListenerTag | i, EPOLLIN, EPOLL_CTL_ADD, why)) {
                error = "cannot watch " + listeners[i].text + ": " + why;
                listeners.clear();
                return false;
            }
            WriteLog("listening on " + listeners[i].text);
        }
        return true;
    }

    static Fd OpenListener(const std::string &address, std::uint16_t port, int &err)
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
        if (setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            // the IPv4 side gets a socket of its own
            (res->ai_family == AF_INET6 &&
                setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)) {
            err = errno;
            return Fd();
        }
        if (::bind(fd.Get(), res->ai_addr, res->ai_addrlen) != 0) {
            err = errno;
            return Fd();
        }
        if (::listen(fd.Get(), 4096) != 0) {
            err = errno;
            return Fd();
        }
        return fd;
    }

    void AcceptFrom(Listener &l)
    {
        for (int i = 0; i < kAcceptBurst; ++i) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            Fd fd(
                ::accept4(l.fd.Get(), reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                const int err = errno;
                if (err == EINTR || err == ECONNABORTED)
                    continue;
                if (err == EMFILE || err == ENFILE)
                    ShedOne(l);
                else if (err != EAGAIN && err != EWOULDBLOCK)
                    WriteLog(std::string("accept on ") + l.text + " failed: " + errnoText(err));
                return;
            }
            // A window opens its channels in one order, and pairing goes by
            // it: what was established before this connection on the earlier
            // channels is in their queues by now, and is taken first.
            AcceptEarlier(l);
            std::string addr;
            unsigned port = 0;
            describe(ss, addr, port);
            int one = 1;
            if (setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
                WriteLog("refused " + endpointText(addr, port) + ": TCP_NODELAY: " + errnoText(errno));
                continue;
            }
            (void)setsockopt(fd.Get(), IPPROTO_TCP, kTcpRtoMinUs, &kRtoMinUs, sizeof kRtoMinUs);
            auto c = std::make_unique<Conn>(queuedCost);
            c->id = nextId++;
            c->channel = l.channel;
            if (l.channel == Channel::Chat)
                c->queue.ShareBySpeaker();
            c->address = addr;
            c->peerText = endpointText(addr, port);
            c->events = EPOLLIN | EPOLLRDHUP;
            std::string error;
            if (!Watch(fd.Get(), c->id, c->events, EPOLL_CTL_ADD, error)) {
                WriteLog("refused " + c->peerText + ": epoll_ctl: " + error);
                continue;
            }
            c->fd = std::move(fd);
            Conn &ref = *c;
            conns.emplace(c->id, std::move(c));
            room.Open(ref.id, ref.channel, addr, Clock::now());
            Apply();
        }
    }

    void AcceptEarlier(const Listener &l)
    {
        for (Listener &m : listeners)
            if (m.group == l.group && wire::indexOf(m.channel) < wire::indexOf(l.channel))
                AcceptFrom(m);
    }

    // Out of descriptors: take the pending connection off the backlog, or it
    // stays readable and the loop spins.
    void ShedOne(Listener &l)
    {
        reserve.Reset();
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        Fd victim(::accept4(l.fd.Get(), reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC));
        if (victim) {
            std::string addr;
            unsigned port = 0;
            describe(ss, addr, port);
            logger.Refusal(addr,
                std::string("refused ") + wire::nameOf(l.channel) + " " + endpointText(addr, port) +
                    ": out of file descriptors",
                Clock::now());
        }
        victim.Reset();
        reserve.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    // ---- what the room wants done

    void Apply()
    {
        RoomOutput out = room.Take();
        for (auto &[id, data] : out.sends)
            if (Conn *c = Find(id))
                Enqueue(*c, data);
        for (auto &[id, on] : out.reading)
            if (Conn *c = Find(id)) {
                c->reading = on;
                UpdateEvents(*c);
            }
        for (ConnId id : out.rosters)
            if (Conn *c = Find(id)) {
                c->streaming = true;
                if (!c->wantWritable && !c->scheduled)
                    Flush(*c);
            }
        for (ConnId id : out.acks)
            if (Conn *c = Find(id)) {
                c->awaitAck = true;
                if (!c->wantWritable && !c->scheduled)
                    Flush(*c);
            }
        for (auto &[id, reason] : out.closes)
            if (Conn *c = Find(id))
                CloseWhenFlushed(*c, std::move(reason));
    }

    Conn *Find(ConnId id)
    {
        auto it = conns.find(id);
        return it == conns.end() || it->second->dead ? nullptr : it->second.get();
    }

    // ---- output

    void Enqueue(Conn &c, const Bytes &data)
    {
        if (c.closing || c.dead)
            return;
        const std::size_t entry = OutQueue::CostOf(data);
        if (c.queue.Cost() + entry > cfg.maxQueue && Behind(c, Clock::now()))
            return Kill(c, "cannot keep up: more than " + std::to_string(cfg.maxQueue) + " bytes queued");
        if (!MakeRoom(entry, &c))
            return;
        if (c.dead)
            return;
        if (MemoryHeld() + entry > cfg.memoryBudget) {
            if (!budgetLogged)
                WriteLog("memory budget reached: messages dropped for " + c.peerText);
            budgetLogged = true;
            return;
        }
        budgetLogged = false;
        if (c.queue.Empty())
            c.lastProgress = Clock::now();
        c.queue.Push(data);
        if (!c.wantWritable && !c.scheduled)
            Flush(c);
    }

    // A queue over its bound is judged by whether it drains: over it for
    // kCatchUp, the reader is behind. Payloads are shared, so what a reader
    // is queued at once is the room's doing, not the reader's.
    bool Behind(Conn &c, Time now)
    {
        if (c.overSince == Time{})
            c.overSince = now;
        return now - c.overSince >= kCatchUp;
    }

    // Its output has not moved for a while: a full socket, or bytes never
    // acknowledged.
    static bool Blocked(const Conn &c, Time now)
    {
        return !c.queue.Empty() && now - c.lastProgress >= kBlocked;
    }

    // Over the budget, connections that have named no user go first, the
    // newest first, then those whose output is not moving, the longest
    // queue first. A reader that keeps up is never chosen. False when `c`
    // itself was.
    bool MakeRoom(std::size_t need, Conn *c)
    {
        if (MemoryHeld() + need <= cfg.memoryBudget)
            return true;
        const Time now = Clock::now();
        struct Victim {
            Conn *conn;
            bool named;
        };
        std::vector<Victim> victims;
        for (auto &[id, other] : conns)
            if (!other->dead && !other->closing) {
                const bool named = room.Identified(id);
                if (!named || Blocked(*other, now))
                    victims.push_back({other.get(), named});
            }
        std::sort(victims.begin(), victims.end(), [](const Victim &a, const Victim &b) {
            if (a.named != b.named)
                return !a.named;
            return a.named ? a.conn->queue.Cost() > b.conn->queue.Cost() : a.conn->id > b.conn->id;
        });
        // Input is given back only once the room hears of the close: counted here.
        std::size_t freed = 0;
        bool self = false;
        for (const Victim &v : victims) {
            if (MemoryHeld() + need <= cfg.memoryBudget + freed)
                break;
            freed += v.named ? 0 : cfg.maxNick;
            self = self || v.conn == c;
            if (!v.named) {
                Kill(*v.conn, "did not identify before memory ran short");
                continue;
            }
            Kill(*v.conn,
                "cannot keep up: memory budget of " + std::to_string(cfg.memoryBudget >> 20) +
                    " MiB reached, its output not moving");
        }
        return !self;
    }

    // Writes queued messages, one write call each, keeping the gap between them.
    void Flush(Conn &c)
    {
        while (!c.dead && !c.wantWritable) {
            const Time now = Clock::now();
            if (!c.queue.Started()) {
                if (c.queue.Empty() && !c.streaming)
                    break;
                if (now < c.nextWrite) {
                    Schedule(c, c.nextWrite);
                    return;
                }
                // A resend carries everything unacknowledged: the next message
                // waits until the last one is acknowledged, or the two could
                // arrive as one.
                if (c.inFlight && Unacknowledged(c)) {
                    Schedule(c, now + kAckPoll);
                    return;
                }
                if (c.queue.Empty()) {
                    // Taken as late as it can be, so that a user who left
                    // meanwhile is not listed.
                    Bytes next = room.Pull(c.id);
                    Apply();
                    if (c.dead)
                        return;
                    if (!next) {
                        c.streaming = false;
                        c.awaitAck = false; // pulling said all was acknowledged
                        break;
                    }
                    c.queue.Push(std::move(next));
                    c.lastProgress = now;
                }
                // Shown as lines of text: what waits goes in one write, a line each.
                // At most a segment, one that still fits while it carries SACK
                // blocks, so that no short message is split between two
                // segments and so between two reads.
                if (c.channel == Channel::Chat || c.channel == Channel::Join) {
                    const std::size_t seg = SegmentOf(c);
                    c.queue.JoinFront(
                        room.MessagePool(), seg > 2 * kSackRoom ? seg - kSackRoom : seg, "\r\n");
                    if (HoldWhileSacking(c, seg, now))
                        return Schedule(c, now + kSackPoll);
                }
            }
            const std::string_view m = c.queue.Front();
            const std::size_t left = m.size();
            const ssize_t n = ::send(c.fd.Get(), m.data(), left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                const int err = errno;
                if (err == EINTR)
                    continue;
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    c.wantWritable = true;
                    UpdateEvents(c);
                    return;
                }
                return Kill(c, "write failed: " + errnoText(err));
            }
            c.lastProgress = now;
            const bool done = c.queue.Wrote(static_cast<std::size_t>(n));
            if (c.queue.Cost() <= cfg.maxQueue)
                c.overSince = Time{};
            if (!done) {
                c.wantWritable = true;
                UpdateEvents(c);
                return;
            }
            c.nextWrite = now + cfg.writeGap;
            c.inFlight = true;
        }
        if (!c.dead && c.awaitAck && c.queue.Empty()) {
            if (c.inFlight && Unacknowledged(c))
                return Schedule(c, Clock::now() + kAckPoll);
            c.awaitAck = false;
            room.Delivered(c.id);
            Apply();
        }
        if (!c.dead && c.closing && c.queue.Empty() && !c.streaming)
            Kill(c, c.closeReason);
    }

    // A message that fills a segment no longer fits one while our segments
    // carry SACK blocks, as long as the peer's data has a hole here; it
    // would reach the reader in two reads. It waits for the hole to fill,
    // at most --quiet-gap.
    bool HoldWhileSacking(Conn &c, std::size_t seg, Time now)
    {
        const std::size_t size = c.queue.Front().size();
        const bool fitsOnlyBare = seg > kSackRoom && size > seg - kSackRoom && size <= seg;
        if (!fitsOnlyBare || !GapAhead(c.id)) {
            c.heldSince = Time{};
            return false;
        }
        if (c.heldSince == Time{})
            c.heldSince = now;
        return now - c.heldSince < cfg.quietGap;
    }

    static std::size_t SegmentOf(const Conn &c)
    {
        const TcpFacts f = tcpFacts(c.fd.Get());
        return f.sndMss ? f.sndMss : 536;
    }

    bool Unacknowledged(Conn &c)
    {
        int n = 0;
        if (ioctl(c.fd.Get(), SIOCOUTQ, &n) != 0)
            return false;
        c.inFlight = n > 0;
        return c.inFlight;
    }

    void Schedule(Conn &c, Time at)
    {
        if (c.scheduled)
            return;
        c.scheduled = true;
        loop.At(at, c.id);
    }

    // ---- closing

    void CloseWhenFlushed(Conn &c, std::string reason)
    {
        if (c.closing)
            return;
        c.closing = true;
        c.closeReason = std::move(reason);
        c.closeBy = Clock::now() + kLinger;
        UpdateEvents(c);
        if (c.queue.Empty() && !c.streaming)
            Kill(c, c.closeReason);
    }

    void Kill(Conn &c, std::string reason)
    {
        if (c.dead)
            return;
        c.dead = true;
        c.queue.Clear();
        c.closeReason = std::move(reason);
        toClose.push_back(c.id);
    }

    void ProcessCloses()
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
                c->queue.Clear();
                std::string line = std::string("close ") + wire::nameOf(c->channel) + " #" +
                    std::to_string(c->id) + " " + c->peerText + ": " + c->closeReason;
                // Closes the server chose for an address come in storms: summarised.
                if (c->closeReason.rfind("refused", 0) == 0 ||
                    c->closeReason.rfind("did not identify", 0) == 0)
                    logger.Refusal(c->address, line, Clock::now());
                else
                    WriteLog(line);
                c->fd.Reset();
                room.Closed(id, Clock::now());
                Apply();
            }
        }
    }

    // ---- input

    void ReadFrom(Conn &c)
    {
        // Until its client has named a user, a connection is read no more
        // than a nickname's worth at a time.
        const std::size_t most =
            room.Identified(c.id) ? readBuf.size() : std::min(readBuf.size(), cfg.maxNick + 1);
        MakeRoom(most, nullptr);
        if (c.dead)
            return;
        if (MemoryHeld() + most > cfg.memoryBudget) {
            c.starved = true;
            return UpdateEvents(c);
        }
        const ssize_t n = ::recv(c.fd.Get(), readBuf.data(), most, MSG_DONTWAIT);
        if (n > 0) {
            const std::size_t got = static_cast<std::size_t>(n);
            const Time now = Clock::now();
            room.Input(c.id, std::string_view(readBuf.data(), got), now, EndOfRead(c, got, most, now));
            return Apply();
        }
        if (n == 0) {
            // The peer sends no more; it may still read what is queued for it.
            c.inputDone = true;
            UpdateEvents(c);
            room.InputEnded(c.id, Clock::now());
            return Apply();
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return;
        Kill(c, "read failed: " + errnoText(err));
    }

    // Where the kernel says this connection's segments end, and how long the
    // rest of a send may take: a retransmission, three retransmission
    // timeouts (a resend may be lost too, and the next comes twice as late)
    // and a round trip, at least kMinWait. The room cuts it to --quiet-gap,
    // and waits on when segments have come after a missing one. (A shorter
    // wait while none is known missing split lines on a lossy LAN: a lost
    // last segment may take a retransmission timeout, and under congestion
    // a sender's queued lines share segments.)
    ReadEnd EndOfRead(Conn &c, std::size_t got, std::size_t most, Time now) const
    {
        ReadEnd end;
        end.more = got == most;
        const TcpFacts f = tcpFacts(c.fd.Get());
        if (!f.known)
            return end; // then every read ends its message, as a client reads
        end.segment = f.rcvMss ? f.rcvMss : f.sndMss;
        // While data of ours is missing there, its segments carry SACK blocks;
        // after a resend it had already, a D-SACK block.
        if (f.resent != c.resentSeen) {
            c.resentSeen = f.resent;
            c.resentAt = now;
        }
        end.slack = f.peerMissing || now - c.resentAt < kDsackWhile ? kSackRoom : 0;
        // The peer's timeout as its stack reckons it (round trip plus four
        // deviations, at least the usual floor), doubled as often as ours is
        // now: a path that loses what we send loses what it sends too.
        const std::uint64_t peerRto = std::max<std::uint64_t>(f.rtoUs,
            (f.rttUs + std::max<std::uint64_t>(4 * std::uint64_t(f.rttVarUs), kPeerRtoMinUs))
                << std::min<unsigned>(f.backoff, 4));
        const std::chrono::microseconds resend(3 * peerRto + f.rttUs);
        end.wait = std::max(kMinWait, std::chrono::duration_cast<milliseconds>(resend) + milliseconds(1));
        if (!end.more && end.segment && got % end.segment != 0)
            c.outOfOrderAtRead = f.outOfOrder; // a message ended here: nothing missing before it
        return end;
    }

    // Segments that came after a missing one since a message last ended:
    // the missing one will come again.
    bool GapAhead(ConnId id) const
    {
        const auto it = conns.find(id);
        if (it == conns.end())
            return false;
        const TcpFacts f = tcpFacts(it->second->fd.Get());
        return f.outOfOrderKnown && f.outOfOrder != it->second->outOfOrderAtRead;
    }

    void OnEvent(const epoll_event &ev)
    {
        const std::uint64_t tag = ev.data.u64;
        if (tag & kListenerTag)
            return AcceptFrom(listeners[tag & ~kListenerTag]);
        Conn *c = Find(tag);
        if (!c)
            return;
        if ((ev.events & EPOLLOUT) && c->wantWritable) {
            c->wantWritable = false;
            UpdateEvents(*c);
            Flush(*c);
        }
        if (c->dead)
            return;
        if ((ev.events & (EPOLLIN | EPOLLRDHUP)) && c->reading && !c->starved && !c->inputDone && !c->closing)
            ReadFrom(*c);
        else if (ev.events & (EPOLLERR | EPOLLHUP))
            Kill(*c, "connection lost");
    }

    // ---- time

    void RunTimers()
    {
        const Time now = Clock::now();
        for (ConnId id = 0; loop.Due(now, id);) {
            if (Conn *c = Find(id)) {
                c->scheduled = false;
                if (!c->wantWritable)
                    Flush(*c);
            }
        }
        room.Tick(now);
        Apply();
        if (now >= nextSweep) {
            nextSweep = now + SweepPeriod();
            const bool roomy = MemoryHeld() + readBuf.size() * 4 < cfg.memoryBudget;
            for (auto &[id, c] : conns) {
                if (c->dead)
                    continue;
                if (c->starved && roomy) {
                    c->starved = false;
                    UpdateEvents(*c);
                }
                if (!c->queue.Empty() && now - c->lastProgress >= cfg.stallTimeout)
                    Kill(*c, "output stalled for " + std::to_string(cfg.stallTimeout.count()) + " ms");
                else if (c->overSince != Time{} && c->queue.Cost() > cfg.maxQueue && Behind(*c, now))
                    Kill(*c, "cannot keep up: more than " + std::to_string(cfg.maxQueue) + " bytes queued");
                else if (c->closing && now >= c->closeBy)
                    Kill(*c, c->closeReason);
            }
        }
    }

    milliseconds SweepPeriod() const
    {
        return std::clamp(cfg.stallTimeout / 4, milliseconds(25), milliseconds(500));
    }

    // One round of the loop: false when epoll failed.
    bool Turn(std::vector<epoll_event> &events)
    {
        const int n = loop.Wait(events, std::min(nextSweep, room.NextDeadline()));
        stopping = stopping || loop.Woken();
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                return true;
            WriteLog("epoll_wait failed: " + errnoText(err));
            return false;
        }
        for (int i = 0; i < n; ++i)
            OnEvent(events[static_cast<std::size_t>(i)]);
        ProcessCloses();
        RunTimers();
        ProcessCloses();
        return true;
    }

    int Run()
    {
        std::vector<epoll_event> events(1024);
        nextSweep = Clock::now() + SweepPeriod();
        WriteLog("ready");
        bool ok = true;
        while (!stopping && (ok = Turn(events))) { }
        WriteLog("stopping: " + std::to_string(conns.size()) + " connections, " +
            std::to_string(room.UsersOnline()) + " users online");
        // Every window is told on its join channel; what is queued gets a
        // moment to go out before the connections close.
        listeners.clear();
        room.Stop();
        Apply();
        ProcessCloses();
        for (const Time by = Clock::now() + kLinger; ok && !conns.empty() && Clock::now() < by;)
            ok = Turn(events);
        return 0;
    }
};

ChatServer::ChatServer(ServerConfig config, LogSink sink)
    : m_d(std::make_unique<Impl>(std::move(config), std::move(sink)))
{
}

// Defined here, where Impl is complete, as std::unique_ptr needs for deletion.
ChatServer::~ChatServer() = default;

bool ChatServer::Listen(std::string &error) { return m_d->BindAll(error); }

int ChatServer::Run() { return m_d->Run(); }

void ChatServer::RequestStop() noexcept { m_d->loop.Wake(); }

void ChatServer::WriteLog(std::string_view line) { m_d->WriteLog(line); }

// Raises the soft descriptor limit as far as the system allows and reports the result; comparing
// soft with needed is left to the caller.
FileLimit raiseOpenFileLimit(std::size_t maxClients, std::size_t listeners)
{
    FileLimit r;
    // Four per client, the listeners, and a few for stdio, epoll and spares.
    r.needed = static_cast<unsigned long long>(maxClients) * wire::kChannelCount + listeners + 16;
    rlimit rl{};
    // Only needed is filled in then.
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
            // The second try asks for the smaller of the hard limit and the kernel's cap, since
            // asking for more fails outright.
            want.rlim_cur = std::min<unsigned long long>(rl.rlim_max, cap);
            if (setrlimit(RLIMIT_NOFILE, &want) != 0)
                want.rlim_cur = rl.rlim_cur;
        }
        // Read back so that soft is the limit in force, not the one requested.
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
            rl.rlim_cur = want.rlim_cur;
    }
    r.soft = rl.rlim_cur;
    return r;
}

} // namespace tarvolo::server
