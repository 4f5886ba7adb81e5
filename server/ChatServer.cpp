#include "ChatServer.h"

#include "chat/Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <queue>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvolo::server {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::string>;
using wire::Channel;

constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kListenerTag = 1ULL << 63;
constexpr int kChannelCount = 4;
constexpr int kAcceptBurst = 64;

int channelIndex(Channel c) { return static_cast<int>(c); }

const char *channelName(Channel c)
{
    for (const auto &info : wire::kChannels)
        if (info.channel == c)
            return info.name;
    return "?";
}

std::string errnoText(int err) { return std::strerror(err); }

// Numeric address and port of a socket address; IPv4-mapped IPv6 becomes IPv4
// so that one host is one address however it reached us.
void describe(const sockaddr_storage &ss, std::string &addr, unsigned &port)
{
    char buf[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (ss.ss_family == AF_INET) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
        port = ntohs(sin->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        port = ntohs(sin6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr))
            inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
    }
    addr = buf;
}

std::string endpointText(const std::string &addr, unsigned port)
{
    if (addr.find(':') != std::string::npos)
        return "[" + addr + "]:" + std::to_string(port);
    return addr + ":" + std::to_string(port);
}

// Nicknames are opaque bytes (Windows-1252 on the clients); the only things
// refused are what would break a client's roster or transcript line.
const char *nickProblem(std::string_view nick, std::size_t maxNick)
{
    if (nick.empty())
        return "empty nickname";
    if (nick.size() > maxNick)
        return "nickname too long";
    for (unsigned char ch : nick)
        if (ch < 0x20 || ch == 0x7f)
            return "nickname holds control characters";
    return nullptr;
}

struct OutMessage {
    Bytes data;
    std::size_t offset = 0;
};

using UserKey = std::pair<std::string, std::string>; // peer address, nickname

struct Conn {
    std::uint64_t id = 0;
    int fd = -1;
    Channel channel = Channel::Chat;
    std::string peerAddr;
    std::string peerText;
    std::vector<OutMessage> queue;
    std::size_t head = 0;
    std::size_t queuedBytes = 0;
    Clock::time_point nextWrite{};
    Clock::time_point lastProgress{};
    std::size_t listIndex = 0; // position in its channel's list
    bool wantWritable = false;
    bool scheduled = false;
    bool closing = false;
    bool spoke = false; // roster/join: its nickname has been taken
    bool hasUser = false;
    UserKey user; // roster: the user registered on this connection

    bool queueEmpty() const { return head == queue.size(); }
};

struct User {
    Bytes nick;
    std::uint64_t seq = 0;
    std::uint64_t rosterConn = 0; // 0 while its roster connection is gone (grace)
    std::uint64_t graceToken = 0;
};

struct Listener {
    int fd = -1;
    Channel channel = Channel::Chat;
    std::string text;
};

template<typename T> using MinHeap = std::priority_queue<T, std::vector<T>, std::greater<T>>;

} // namespace

std::string printableNick(std::string_view nick)
{
    constexpr std::size_t kShown = 48;
    std::string out;
    for (std::size_t i = 0; i < nick.size() && i < kShown; ++i) {
        unsigned char ch = static_cast<unsigned char>(nick[i]);
        if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        }
    }
    if (nick.size() > kShown)
        out += "...(" + std::to_string(nick.size()) + " bytes)";
    return "\"" + out + "\"";
}

struct ChatServer::Impl {
    ServerConfig cfg;
    LogSink sink;
    int epfd = -1;
    int wakefd = -1;
    int reservefd = -1; // given up to accept-and-close when out of descriptors
    bool stopping = false;
    std::vector<Listener> listeners;
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::vector<Conn *> lists[kChannelCount];
    std::uint64_t nextConnId = 1;
    std::map<UserKey, User> users;
    std::uint64_t nextSeq = 1;
    std::uint64_t nextGraceToken = 1;
    MinHeap<std::pair<Clock::time_point, std::uint64_t>> writeTimers;
    struct GraceTimer {
        Clock::time_point at;
        std::uint64_t token;
        UserKey key;
        bool operator>(const GraceTimer &o) const { return at > o.at; }
    };
    MinHeap<GraceTimer> graceTimers;
    std::vector<std::pair<std::uint64_t, std::string>> toClose;
    std::vector<char> readBuf;
    Clock::time_point nextSweep{};

    ~Impl()
    {
        for (auto &[id, c] : conns)
            ::close(c->fd);
        for (auto &l : listeners)
            ::close(l.fd);
        if (reservefd >= 0)
            ::close(reservefd);
        if (wakefd >= 0)
            ::close(wakefd);
        if (epfd >= 0)
            ::close(epfd);
    }

    void log(std::string_view line)
    {
        std::string full;
        if (cfg.logTimestamps) {
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            tm t{};
            localtime_r(&ts.tv_sec, &t);
            char stamp[40];
            std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
            std::snprintf(stamp + n, sizeof stamp - n, ".%03ld ", ts.tv_nsec / 1000000);
            full = stamp;
        }
        full += line;
        if (sink) {
            sink(full);
        } else {
            full += '\n';
            std::fwrite(full.data(), 1, full.size(), stdout);
            std::fflush(stdout);
        }
    }

    std::string connText(const Conn &c) const
    {
        return std::string(channelName(c.channel)) + " #" + std::to_string(c.id) + " " + c.peerText;
    }

    // ---- listening ----

    bool bindAll(std::string &error)
    {
        std::vector<std::string> addresses = cfg.binds;
        const bool everywhere = addresses.empty();
        if (everywhere)
            addresses = {"0.0.0.0", "::"};
        for (const auto &address : addresses) {
            for (const auto &info : wire::kChannels) {
                int err = 0;
                std::string where = endpointText(address, info.port) + " (" + info.name + ")";
                int fd = openListener(address, info.port, err);
                if (fd < 0) {
                    if (everywhere && address == "::" && (err == EAFNOSUPPORT || err == EADDRNOTAVAIL)) {
                        log("no IPv6 here, listening on IPv4 only");
                        break;
                    }
                    error = "cannot listen on " + address + " port " + std::to_string(info.port) + " (" +
                        info.name + "): " + errnoText(err);
                    for (auto &l : listeners)
                        ::close(l.fd);
                    listeners.clear();
                    return false;
                }
                listeners.push_back({fd, info.channel, where});
            }
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kListenerTag | i;
            epoll_ctl(epfd, EPOLL_CTL_ADD, listeners[i].fd, &ev);
            log("listening on " + listeners[i].text);
        }
        return true;
    }

    static int openListener(const std::string &address, std::uint16_t port, int &err)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        addrinfo *res = nullptr;
        std::string service = std::to_string(port);
        if (getaddrinfo(address.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
            err = EINVAL;
            return -1;
        }
        int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = errno;
            freeaddrinfo(res);
            return -1;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (res->ai_family == AF_INET6) // the IPv4 side gets a socket of its own
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 4096) != 0) {
            err = errno;
            ::close(fd);
            freeaddrinfo(res);
            return -1;
        }
        freeaddrinfo(res);
        return fd;
    }

    void acceptFrom(Listener &l)
    {
        for (int i = 0; i < kAcceptBurst; ++i) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            int fd = ::accept4(l.fd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // Take the pending connection off the backlog, or it stays
                    // readable and the loop spins.
                    if (reservefd >= 0) {
                        ::close(reservefd);
                        reservefd = -1;
                    }
                    int victim = ::accept4(l.fd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC);
                    if (victim >= 0) {
                        std::string addr;
                        unsigned port = 0;
                        describe(ss, addr, port);
                        ::close(victim);
                        log(std::string("refused ") + channelName(l.channel) + " " +
                            endpointText(addr, port) + ": out of file descriptors");
                    }
                    reservefd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                }
                return;
            }
            std::string addr;
            unsigned port = 0;
            describe(ss, addr, port);
            if (conns.size() >= cfg.maxClients * kChannelCount) {
                ::close(fd);
                log(std::string("refused ") + channelName(l.channel) + " " + endpointText(addr, port) +
                    ": too many connections (--max-clients " + std::to_string(cfg.maxClients) + ")");
                continue;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Conn>();
            c->id = nextConnId++;
            c->fd = fd;
            c->channel = l.channel;
            c->peerAddr = addr;
            c->peerText = endpointText(addr, port);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = c->id;
            if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            auto &list = lists[channelIndex(c->channel)];
            c->listIndex = list.size();
            list.push_back(c.get());
            log("open " + connText(*c));
            conns.emplace(c->id, std::move(c));
        }
    }

    // ---- output ----

    void setWantWritable(Conn &c, bool want)
    {
        if (c.wantWritable == want)
            return;
        c.wantWritable = want;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
        ev.data.u64 = c.id;
        epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &ev);
    }

    void schedule(Conn &c, Clock::time_point at)
    {
        if (c.scheduled)
            return;
        c.scheduled = true;
        writeTimers.emplace(at, c.id);
    }

    void enqueue(Conn &c, const Bytes &data)
    {
        if (c.closing)
            return;
        if (c.queuedBytes + data->size() > cfg.maxQueue) {
            closeLater(c, "cannot keep up: more than " + std::to_string(cfg.maxQueue) + " bytes queued");
            return;
        }
        if (c.queueEmpty())
            c.lastProgress = Clock::now();
        c.queue.push_back({data, 0});
        c.queuedBytes += data->size();
        if (!c.wantWritable && !c.scheduled)
            flush(c);
    }

    // Writes queued messages, one write call each, keeping the gap between them.
    void flush(Conn &c)
    {
        while (!c.closing && !c.queueEmpty() && !c.wantWritable) {
            auto now = Clock::now();
            if (now < c.nextWrite) {
                schedule(c, c.nextWrite);
                return;
            }
            OutMessage &m = c.queue[c.head];
            const std::size_t left = m.data->size() - m.offset;
            ssize_t n = ::send(c.fd, m.data->data() + m.offset, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    setWantWritable(c, true);
                    return;
                }
                closeLater(c, "write failed: " + errnoText(errno));
                return;
            }
            c.lastProgress = now;
            c.queuedBytes -= static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < left) {
                m.offset += static_cast<std::size_t>(n);
                setWantWritable(c, true);
                return;
            }
            m.data.reset();
            ++c.head;
            c.nextWrite = now + cfg.writeGap;
            compact(c);
        }
    }

    static void compact(Conn &c)
    {
        if (c.queueEmpty()) {
            c.head = 0;
            c.queue.clear();
            if (c.queue.capacity() > 256)
                c.queue.shrink_to_fit();
        } else if (c.head >= 1024 && c.head * 2 >= c.queue.size()) {
            c.queue.erase(c.queue.begin(), c.queue.begin() + static_cast<std::ptrdiff_t>(c.head));
            c.head = 0;
        }
    }

    void sendToChannel(Channel ch, const Bytes &data, const Conn *except = nullptr)
    {
        for (Conn *c : lists[channelIndex(ch)])
            if (c != except)
                enqueue(*c, data);
    }

    // ---- closing ----

    void closeLater(Conn &c, std::string reason)
    {
        if (c.closing)
            return;
        c.closing = true;
        toClose.emplace_back(c.id, std::move(reason));
    }

    void processCloses()
    {
        while (!toClose.empty()) {
            auto batch = std::move(toClose);
            toClose.clear();
            for (auto &[id, reason] : batch) {
                auto it = conns.find(id);
                if (it == conns.end())
                    continue;
                std::unique_ptr<Conn> c = std::move(it->second);
                conns.erase(it);
                epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, nullptr);
                ::close(c->fd);
                auto &list = lists[channelIndex(c->channel)];
                list[c->listIndex] = list.back();
                list[c->listIndex]->listIndex = c->listIndex;
                list.pop_back();
                log("close " + connText(*c) + ": " + reason);
                if (c->channel == Channel::Roster && c->hasUser)
                    rosterGone(*c);
            }
        }
    }

    // The window was closed, or the client is reconnecting: wait before telling.
    void rosterGone(const Conn &c)
    {
        auto it = users.find(c.user);
        if (it == users.end() || it->second.rosterConn != c.id)
            return;
        it->second.rosterConn = 0;
        it->second.graceToken = nextGraceToken++;
        graceTimers.push({Clock::now() + cfg.grace, it->second.graceToken, c.user});
    }

    // ---- messages ----

    void refuse(const Conn &c, const char *reason) { log("refused " + connText(c) + ": " + reason); }

    void handle(Conn &c, std::string_view msg)
    {
        switch (c.channel) {
        case Channel::Chat:
            return onChatLine(c, msg);
        case Channel::Roster:
            return onRosterNick(c, msg);
        case Channel::Join:
            return onJoinNick(c, msg);
        case Channel::Leave:
            return onLeaveNotice(c, msg);
        }
    }

    bool isChatLineOf(const std::string &addr, std::string_view line) const
    {
        if (line.empty() || line[0] != '<')
            return false;
        for (auto it = users.lower_bound({addr, std::string()}); it != users.end() && it->first.first == addr;
             ++it) {
            const std::string &nick = *it->second.nick;
            if (line.size() >= nick.size() + 3 && line.substr(1, nick.size()) == nick &&
                line.substr(1 + nick.size(), 2) == "> ")
                return true;
        }
        return false;
    }

    void onChatLine(Conn &c, std::string_view line)
    {
        if (!isChatLineOf(c.peerAddr, line))
            return refuse(c, "not a chat line of a user online from this address");
        sendToChannel(Channel::Chat, std::make_shared<const std::string>(line));
    }

    void onRosterNick(Conn &c, std::string_view nick)
    {
        if (c.spoke)
            return refuse(c, "second nickname on one connection");
        if (const char *why = nickProblem(nick, cfg.maxNick))
            return refuse(c, why);
        c.spoke = true;
        UserKey key{c.peerAddr, std::string(nick)};
        auto [it, isNew] = users.try_emplace(key);
        User &u = it->second;
        const bool wasInGrace = !isNew && u.rosterConn == 0;
        if (isNew) {
            u.nick = std::make_shared<const std::string>(nick);
            u.seq = nextSeq++;
        }
        u.rosterConn = c.id;
        u.graceToken = 0; // a pending leave is off
        c.hasUser = true;
        c.user = std::move(key);
        log(std::string(isNew    ? "online "
                    : wasInGrace ? "back within grace "
                                 : "online again ") +
            printableNick(nick) + " on " + connText(c));

        // Every nickname online, in the order they came, each once.
        std::vector<const User *> online;
        online.reserve(users.size());
        for (const auto &[k, user] : users)
            online.push_back(&user);
        std::sort(online.begin(), online.end(), [](const User *a, const User *b) { return a->seq < b->seq; });
        std::unordered_set<std::string_view> seen;
        for (const User *user : online)
            if (seen.insert(*user->nick).second)
                enqueue(c, user->nick);
        if (isNew)
            sendToChannel(Channel::Roster, u.nick, &c);
    }

    void onJoinNick(Conn &c, std::string_view nick)
    {
        if (c.spoke)
            return refuse(c, "second nickname on one connection");
        if (const char *why = nickProblem(nick, cfg.maxNick))
            return refuse(c, why);
        c.spoke = true;
        log("join " + printableNick(nick) + " on " + connText(c));
        std::string text(nick);
        text += " has joined the room.";
        sendToChannel(Channel::Join, std::make_shared<const std::string>(std::move(text)));
    }

    void onLeaveNotice(Conn &c, std::string_view nick)
    {
        auto it = nick.size() <= cfg.maxNick ? users.find({c.peerAddr, std::string(nick)}) : users.end();
        if (it == users.end())
            return refuse(c, "not a nickname online from this address");
        Bytes bare = it->second.nick;
        users.erase(it);
        log("leave " + printableNick(nick) + " on " + connText(c));
        sendToChannel(Channel::Leave, bare, &c);
    }

    // ---- loop ----

    void readFrom(Conn &c)
    {
        ssize_t n = ::recv(c.fd, readBuf.data(), readBuf.size(), MSG_DONTWAIT);
        if (n > 0)
            return handle(c, std::string_view(readBuf.data(), static_cast<std::size_t>(n)));
        if (n == 0)
            return closeLater(c, "closed by peer");
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        closeLater(c, "read failed: " + errnoText(errno));
    }

    void onEvent(const epoll_event &ev)
    {
        const std::uint64_t tag = ev.data.u64;
        if (tag == kWakeTag) {
            std::uint64_t v = 0;
            if (::read(wakefd, &v, sizeof v) == sizeof v)
                stopping = true;
            return;
        }
        if (tag & kListenerTag)
            return acceptFrom(listeners[tag & ~kListenerTag]);
        auto it = conns.find(tag);
        if (it == conns.end() || it->second->closing)
            return;
        Conn &c = *it->second;
        if ((ev.events & EPOLLOUT) && c.wantWritable) {
            setWantWritable(c, false);
            flush(c);
        }
        if (ev.events & (EPOLLIN | EPOLLRDHUP)) {
            if (!c.closing)
                readFrom(c);
        } else if (ev.events & (EPOLLERR | EPOLLHUP)) {
            closeLater(c, "connection lost");
        }
    }

    void runTimers()
    {
        auto now = Clock::now();
        while (!writeTimers.empty() && writeTimers.top().first <= now) {
            std::uint64_t id = writeTimers.top().second;
            writeTimers.pop();
            auto it = conns.find(id);
            if (it == conns.end())
                continue;
            Conn &c = *it->second;
            c.scheduled = false;
            if (!c.wantWritable)
                flush(c);
        }
        while (!graceTimers.empty() && graceTimers.top().at <= now) {
            GraceTimer t = graceTimers.top();
            graceTimers.pop();
            auto it = users.find(t.key);
            if (it == users.end() || it->second.graceToken != t.token || it->second.rosterConn != 0)
                continue;
            Bytes bare = it->second.nick;
            users.erase(it);
            log("leave " + printableNick(*bare) + " from " + t.key.first + ": roster connection closed");
            sendToChannel(Channel::Leave, bare);
        }
        if (now >= nextSweep) {
            nextSweep = now + sweepPeriod();
            for (auto &[id, c] : conns)
                if (!c->closing && !c->queueEmpty() && now - c->lastProgress >= cfg.stallTimeout)
                    closeLater(*c, "output stalled for " + std::to_string(cfg.stallTimeout.count()) + " ms");
        }
    }

    std::chrono::milliseconds sweepPeriod() const
    {
        return std::clamp(
            cfg.stallTimeout / 4, std::chrono::milliseconds(25), std::chrono::milliseconds(1000));
    }

    int waitTimeout() const
    {
        Clock::time_point next = nextSweep;
        if (!writeTimers.empty())
            next = std::min(next, writeTimers.top().first);
        if (!graceTimers.empty())
            next = std::min(next, graceTimers.top().at);
        auto now = Clock::now();
        if (next <= now)
            return 0;
        // Round up: waking early only costs a turn of the loop.
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
        return static_cast<int>((us + 999) / 1000);
    }

    int run()
    {
        std::vector<epoll_event> events(1024);
        nextSweep = Clock::now() + sweepPeriod();
        log("ready");
        while (!stopping) {
            int n = epoll_wait(epfd, events.data(), static_cast<int>(events.size()), waitTimeout());
            if (n < 0 && errno != EINTR) {
                log("epoll_wait failed: " + errnoText(errno));
                break;
            }
            for (int i = 0; i < n; ++i)
                onEvent(events[static_cast<std::size_t>(i)]);
            processCloses();
            runTimers();
            processCloses();
        }
        log("stopping: " + std::to_string(conns.size()) + " connections, " + std::to_string(users.size()) +
            " users online");
        return 0;
    }
};

ChatServer::ChatServer(ServerConfig config, LogSink sink) : d(std::make_unique<Impl>())
{
    d->cfg = std::move(config);
    d->sink = std::move(sink);
    d->readBuf.resize(d->cfg.maxRead);
    d->epfd = epoll_create1(EPOLL_CLOEXEC);
    d->wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->reservefd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    epoll_ctl(d->epfd, EPOLL_CTL_ADD, d->wakefd, &ev);
}

ChatServer::~ChatServer() = default;

bool ChatServer::listen(std::string &error)
{
    if (d->epfd < 0 || d->wakefd < 0) {
        error = "cannot set up the event loop: " + errnoText(errno);
        return false;
    }
    return d->bindAll(error);
}

int ChatServer::run() { return d->run(); }

void ChatServer::requestStop() noexcept
{
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(d->wakefd, &one, sizeof one);
}

void ChatServer::log(std::string_view line) { d->log(line); }

FileLimit raiseOpenFileLimit(std::size_t maxClients, std::size_t listeners)
{
    FileLimit r;
    // Four per client, the listeners, and a few for stdio, epoll and spares.
    r.needed = static_cast<unsigned long long>(maxClients) * kChannelCount + listeners + 16;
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
            setrlimit(RLIMIT_NOFILE, &want);
        }
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    r.soft = rl.rlim_cur;
    return r;
}

} // namespace tarvolo::server
