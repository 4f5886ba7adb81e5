// Chat on the simulated LAN of scripts/lan.sh: simulated users on its client
// hosts, tarvolo-server (or the bare relay, the floor) on its server host.
//
//   lan_chat link [--tag T]       the link as TCP and the users see it:
//                                 segment size, round trip, loss
//   lan_chat check SERVER [--known-failures NAME,...]
//                                 the LAN test: every line to every other user
//                                 once, whole, in order, under its sender's
//                                 name; no two messages in one read on any
//                                 channel; rosters right after a churn
//   lan_chat bench conversation|busy SERVER|--relay RELAY [--seconds S] [--tag T]
//   lan_chat bench churn SERVER [--tag T]
//                                 figures, one "key value" a line
//
// SERVER is the path of tarvolo-server, always started with --bind and its
// defaults otherwise. A check names itself when it fails; one listed in
// --known-failures is reported as an expected failure and does not fail the
// run (nor does it when it passes).
#include "Lan.h"
#include "Lines.h"
#include "Peers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace lan;

namespace {

constexpr int kEchoPort = 7;
constexpr std::size_t kMaxLine = 16384; // the server's default --max-line

// The server (or relay) on the server host, with its log in a file of its own.
struct Target {
    pid_t pid = -1;
    bool isRelay = false;
    std::string log;
    double cpu0 = 0;

    void Start(const Net &net, const std::string &path, bool relay)
    {
        isRelay = relay;
        // In the LAN's own folder, which goes with the LAN however this ends.
        const char *dir = std::getenv("LAN_TMPDIR");
        std::string tmpl = std::string(dir ? dir : "/tmp") + "/lan_chat_log_XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            die("mkstemp");
        ::close(fd);
        log = tmpl;
        std::vector<std::string> args = {path};
        if (relay)
            args.push_back(net.server.addr);
        else
            args.insert(args.end(), {"--bind", net.server.addr});
        pid = net.SpawnIn(net.server, args, log);
        // Ready once its last port takes a connection.
        for (int i = 0; i < 500; ++i) {
            const int s = net.SocketIn(net.hosts[0], SOCK_STREAM);
            connectTo(s, net.server.addr, kPorts[Join]);
            pollfd p{s, POLLOUT, 0};
            int err = 1;
            socklen_t len = sizeof err;
            if (poll(&p, 1, 100) == 1)
                getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
            ::close(s);
            if (err == 0 && waitpid(pid, nullptr, WNOHANG) == 0)
                return;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break;
            usleep(10000);
        }
        die(path + " did not listen on " + net.server.addr + " (log: " + log + ")");
    }
    ~Target()
    {
        if (pid > 0)
            stopProcess(pid);
        if (!log.empty())
            unlink(log.c_str());
    }
};

// Round trips of small UDP datagrams between a client host and the server
// host, both ends in this process: echoed by the loop that runs the users.
struct Pinger {
    int near = -1, far = -1;
    std::vector<double> rtt;
    long sent = 0, back = 0;
    std::map<long, std::int64_t> out;

    Pinger(const Net &net, const Host &from)
    {
        far = net.SocketIn(net.server, SOCK_DGRAM);
        if (listenOn(far, net.server.addr, kEchoPort) < 0)
            die("udp bind on the server host");
        near = net.SocketIn(from, SOCK_DGRAM);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(kEchoPort);
        inet_pton(AF_INET, net.server.addr.c_str(), &sa.sin_addr);
        if (::connect(near, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            die("udp connect");
    }
    ~Pinger()
    {
        ::close(near);
        ::close(far);
    }
    void Ping()
    {
        const long k = sent++;
        out[k] = nowNs();
        (void)::send(near, &k, sizeof k, MSG_DONTWAIT);
    }
    void Pump()
    {
        long k = 0;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        while (
            recvfrom(far, &k, sizeof k, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len) == sizeof k)
            (void)sendto(far, &k, sizeof k, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), len);
        while (::recv(near, &k, sizeof k, MSG_DONTWAIT) == sizeof k)
            if (const auto it = out.find(k); it != out.end()) {
                rtt.push_back(msBetween(it->second, nowNs()));
                out.erase(it);
                ++back;
            }
    }
};

std::string nickOf(int i, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U%0*d", digits, i);
    return buf;
}

// How every line reached every user it was meant for.
struct LineReport {
    long deliveries = 0, lost = 0, cut = 0, split = 0, twice = 0, outOfOrder = 0;
    long glued = 0, misattributed = 0, strayBreak = 0, splitReads = 0, longReads = 0, overReads = 0;
    std::vector<double> delays; // ms, sender's send to the receiver's read
    std::vector<double> delaysOf; // of the lines of `of` only
    std::vector<double> delaysShort; // of the lines that fit in one segment
    Examples examples;
    long Faults() const
    {
        return lost + cut + split + twice + outOfOrder + glued + misattributed + strayBreak + splitReads;
    }
};

// Lines (sender, seq >= firstSeq) to every receiver in `receivers` other than the sender.
LineReport lineReport(Room &room, const std::vector<int> &receivers, int firstSeq, int of = -1)
{
    LineReport r;
    for (const int rid : receivers) {
        User &u = *room.users[std::size_t(rid)];
        const Parsed parsed = parseChat(u.ch[Chat].in, room.plan);
        const StreamFaults &f = parsed.faults;
        r.glued += f.glued;
        r.misattributed += f.misattributed;
        r.strayBreak += f.strayBreak;
        r.splitReads += f.splitReads;
        r.longReads += f.longReads;
        r.examples.Merge(f.examples, u.nick + ": ");
        long order = 0;
        const auto got = deliveries(parsed, room.plan, order);
        r.outOfOrder += order;
        for (std::size_t s = 0; s < room.users.size(); ++s) {
            if (int(s) == rid)
                continue;
            for (int seq = firstSeq; seq < int(room.plan.lengths[s].size()); ++seq) {
                ++r.deliveries;
                const std::size_t len = room.plan.lengths[s][std::size_t(seq)];
                const auto it = got.find({int(s), seq});
                const std::string what = room.plan.nicks[s] + "'s line " + std::to_string(seq) + " (" +
                    std::to_string(len) + " bytes) to " + u.nick;
                if (it == got.end()) {
                    ++r.lost;
                    r.examples.Add("lost", what + ": lost");
                    continue;
                }
                const Delivery &d = it->second;
                r.twice += d.twice;
                r.overReads += d.overReads;
                if (d.twice)
                    r.examples.Add("twice", what + ": came twice");
                if (d.kind == Delivery::Cut) {
                    ++r.cut;
                    r.examples.Add("cut", what + ": cut, its end never came");
                    continue;
                }
                if (d.kind == Delivery::Parts && len <= kMaxLine) {
                    ++r.split;
                    r.examples.Add("parts", what + ": in " + std::to_string(d.pieces) + " parts");
                }
                const double ms = msBetween(room.sentAt[s][std::size_t(seq)], d.at);
                r.delays.push_back(ms);
                if (len <= room.plan.mss)
                    r.delaysShort.push_back(ms);
                if (int(s) == of)
                    r.delaysOf.push_back(ms);
            }
        }
    }
    return r;
}

// Every line of the run has reached each receiver (whole or in its parts).
bool allArrived(Room &room, const std::vector<int> &receivers, int firstSeq)
{
    // Not before each has at least the bytes of the others' lines: reading
    // every stream through is costly, and the loop stands still meanwhile.
    std::size_t all = 0;
    std::vector<std::size_t> own(room.users.size());
    for (std::size_t s = 0; s < room.users.size(); ++s) {
        for (const std::size_t len : room.plan.lengths[s])
            own[s] += len;
        all += own[s];
    }
    for (const int rid : receivers)
        if (room.users[std::size_t(rid)]->ch[Chat].in.bytes.size() < all - own[std::size_t(rid)])
            return false;
    for (const int rid : receivers) {
        User &u = *room.users[std::size_t(rid)];
        const Parsed parsed = parseChat(u.ch[Chat].in, room.plan);
        long order = 0;
        const auto got = deliveries(parsed, room.plan, order);
        for (std::size_t s = 0; s < room.users.size(); ++s)
            for (int seq = firstSeq; seq < int(room.plan.lengths[s].size()); ++seq)
                if (int(s) != rid) {
                    const auto it = got.find({int(s), seq});
                    if (it == got.end() || it->second.kind == Delivery::Cut)
                        return false;
                }
    }
    return true;
}

// Checked no more often than every `ms`, so that a costly check does not slow the loop.
std::function<bool()> every(double ms, const std::function<bool()> &check)
{
    auto last = std::make_shared<std::int64_t>(0);
    return [=] {
        const std::int64_t now = nowNs();
        if (msBetween(*last, now) < ms)
            return false;
        *last = now;
        return check();
    };
}

// The roster less the repeats made by entries read between Disconnect and
// Connect: they were on their way when the user chose Disconnect, no server
// can take them back, and the window's sweep removes the repeat. Counted apart.
std::vector<std::string> lessLateRepeats(const User &u, long *dropped = nullptr)
{
    std::vector<std::string> r = u.roster;
    for (const auto &late : u.stale)
        if (std::count(r.begin(), r.end(), late) > 1) {
            r.erase(std::find(r.begin(), r.end(), late));
            if (dropped)
                ++*dropped;
        }
    return r;
}

bool rosterHolds(const User &u, const std::set<std::string> &names)
{
    const std::vector<std::string> r = lessLateRepeats(u);
    return std::set<std::string>(r.begin(), r.end()) == names && r.size() == names.size();
}

std::string rosterDiff(const User &u, const std::set<std::string> &names)
{
    std::map<std::string, int> count;
    for (const auto &e : lessLateRepeats(u))
        ++count[e];
    std::string out;
    for (const auto &n : names)
        if (!count.count(n))
            out += " missing " + n + ";";
    for (const auto &[e, k] : count) {
        if (!names.count(e))
            out += " ghost \"" + e + "\";";
        if (k > 1)
            out += " " + e + " " + std::to_string(k) + " times;";
    }
    return out;
}

// Every user's roster shows every name, in entries of their own or not: all are online.
bool allListed(const Room &room, const std::set<std::string> &names)
{
    return std::all_of(room.users.begin(), room.users.end(), [&](const auto &u) {
        std::string all;
        for (const auto &e : u->roster)
            all += e + "\n";
        return std::all_of(names.begin(), names.end(),
            [&](const std::string &n) { return all.find(n) != std::string::npos; });
    });
}

// The user's own name has come back on its roster or join channel.
bool registered(const User &u)
{
    for (const auto &e : u.roster)
        if (e.find(u.nick) != std::string::npos)
            return true;
    return u.ch[Join].in.bytes.find(u.nick) != std::string::npos;
}

// Connects every user, as people do: on each host one window after another,
// the next once the one before is registered (two windows of one address
// connecting in the same millisecond is another test's matter). Users of
// different hosts connect at once.
void connectAll(Room &room, bool relay)
{
    std::map<const Host *, std::vector<User *>> byHost;
    for (auto &u : room.users)
        byHost[u->host].push_back(u.get());
    for (auto &entry : byHost)
        std::reverse(entry.second.begin(), entry.second.end());
    auto step = [&] {
        bool all = true;
        for (auto &entry : byHost) {
            std::vector<User *> &queue = entry.second;
            if (queue.empty())
                continue;
            all = false;
            User *u = queue.back();
            // All four up (a lost SYN costs a second), and the name back.
            const bool up = std::all_of(u->ch.begin(), u->ch.end(), [](const Conn &k) { return k.up; });
            if (!u->open)
                room.Connect(*u);
            else if (up && (relay || registered(*u)))
                queue.pop_back();
        }
        return all;
    };
    if (!room.RunUntil(every(10, step), 60000))
        die("the users could not all connect within 60 s:" + room.faults.examples.Text("  "));
}

// Who does not yet see whom, for a failed start.
std::string unlisted(const Room &room, const std::set<std::string> &names)
{
    std::string out;
    int shown = 0;
    for (const auto &u : room.users) {
        std::string all;
        for (const auto &e : u->roster)
            all += e + "\n";
        std::string missing;
        int n = 0;
        for (const auto &name : names)
            if (all.find(name) == std::string::npos && ++n <= 5)
                missing += " " + name;
        if (n > 0 && shown++ < 5)
            out += "\n  " + u->nick + " (" + std::to_string(u->roster.size()) + " entries) lacks " +
                std::to_string(n) + ":" + missing;
    }
    return out + room.faults.examples.Text("  ");
}

struct Verdicts {
    std::set<std::string> known;
    int failed = 0;
    int expected = 0;
    void Report(const std::string &name, bool ok, const std::string &detail)
    {
        const bool expected = known.count(name) > 0;
        if (ok)
            std::printf("PASS %s: %s%s\n", name.c_str(), detail.c_str(),
                expected ? " (listed as a known failure: it may be taken off the list)" : "");
        else if (expected) {
            std::printf("XFAIL %s (known failure of this server): %s\n", name.c_str(), detail.c_str());
            ++this->expected;
        } else {
            std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
            ++failed;
        }
        std::fflush(stdout);
    }
};

// ---- link

int runLink(const Net &net, const std::string &tag)
{
    const std::string k = tag.empty() ? "link." : "link." + tag + ".";
    const auto figure = [&](const std::string &key, double v) { lan::figure(k + key.substr(5), v); };
    // Segment size: a TCP connection from a client host to the server host.
    const int lst = net.SocketIn(net.server, SOCK_STREAM);
    if (listenOn(lst, net.server.addr, 9) < 0)
        die("listen on the server host");
    const int c = net.SocketIn(net.hosts[0], SOCK_STREAM);
    connectTo(c, net.server.addr, 9);
    pollfd p{c, POLLOUT, 0};
    if (poll(&p, 1, 5000) != 1)
        die("no TCP connection between the hosts");
    int mss = 0;
    socklen_t len = sizeof mss;
    getsockopt(c, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
    tcp_info info{};
    len = sizeof info;
    getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &len);
    figure("link.mss", mss);
    figure("link.timestamps", (info.tcpi_options & TCPI_OPT_TIMESTAMPS) ? 1 : 0);
    ::close(c);
    ::close(lst);

    // Round trip and loss: 2,000 datagrams 2 ms apart, there and back.
    Pinger ping(net, net.hosts[0]);
    for (int i = 0; i < 2000; ++i) {
        ping.Ping();
        const std::int64_t until = nowNs() + 2000000;
        while (nowNs() < until) {
            ping.Pump();
            usleep(100);
        }
    }
    const std::int64_t until = nowNs() + 500000000;
    while (nowNs() < until) {
        ping.Pump();
        usleep(200);
    }
    const double roundLoss = 1.0 - double(ping.back) / double(ping.sent);
    figure("link.rtt_p50_ms", percentile(ping.rtt, 50));
    figure("link.rtt_p99_ms", percentile(ping.rtt, 99));
    figure("link.rtt_min_ms", percentile(ping.rtt, 0));
    figure("link.rtt_max_ms", percentile(ping.rtt, 100));
    figure("link.round_trip_loss_percent", 100 * roundLoss);
    // A round trip crosses the segment twice.
    figure("link.loss_percent", 100 * (1 - std::sqrt(1 - roundLoss)));
    return 0;
}

// ---- check

// A user on every host but the last, each with the same digits in its name;
// the last host is for a newcomer at the end. Online once every roster lists
// every user.
struct Users {
    std::vector<std::string> nicks; // the users', then the newcomer's
    std::vector<int> everyone;
};

// A name for each client host's user.
std::vector<std::string> hostNicks(const Net &net, int digits)
{
    std::vector<std::string> nicks;
    for (std::size_t i = 0; i < net.hosts.size(); ++i)
        nicks.push_back(nickOf(int(i) + 1, digits));
    return nicks;
}

Users startUsers(Room &room, const Net &net, int digits, const std::string &serverLog)
{
    Users us;
    const int n = int(net.hosts.size()) - 1;
    if (n < 3)
        die("at least 4 client hosts are needed");
    us.nicks = hostNicks(net, digits);
    for (int i = 0; i < n; ++i) {
        room.Add(net.hosts[std::size_t(i)], us.nicks[std::size_t(i)]);
        us.everyone.push_back(i);
    }
    connectAll(room, false);
    const std::set<std::string> names(us.nicks.begin(), us.nicks.end() - 1);
    if (!room.RunUntil(every(50, [&] { return allListed(room, names); }), 30000))
        die("the users did not all come online within 30 s (server log " + serverLog +
            "):" + unlisted(room, names));
    return us;
}

struct Churn {
    std::set<std::string> online;
    bool settled = false;
    std::string wrong; // whose roster is not the room's, and how
    long ghosts = 0, twice = 0, missing = 0;
    long lateRepeats = 0; // see lessLateRepeats
};

// Users leave and come back as windows do: Disconnect and Connect again, or
// close the window and start a new one; at the end one stays disconnected
// and one closed. Then a newcomer connects, and every roster of a connected
// window must hold each user online once.
Churn churn(Room &room, const Net &net, const Users &us, Rng &rng)
{
    const int n = int(us.everyone.size());
    const std::int64_t c0 = nowNs() + 200000000;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < n; ++i) {
            User *who = room.users[std::size_t(i)].get();
            const std::int64_t t = c0 + std::int64_t((round * 1200 + rng.Uniform(0, 600)) * 1e6);
            const std::int64_t back = t + std::int64_t(rng.Uniform(50, 500) * 1e6);
            const std::size_t pick = rng.Below(10);
            if (round == 2 && i == n - 1) {
                room.At(t, [&room, who] { room.Disconnect(*who); });
            } else if (round == 2 && i == n - 2) {
                room.At(t, [&room, who] { room.Quit(*who); });
            } else if (pick < 4) {
                room.At(t, [&room, who] { room.Disconnect(*who); });
                room.At(back, [&room, who] { room.Connect(*who); });
            } else if (pick < 7) {
                room.At(t, [&room, who] { room.Quit(*who); });
                room.At(back, [&room, who] { room.Connect(*who); });
            }
        }
    room.RunUntil([&] { return room.Idle(); }, 60000);
    User &newcomer = room.Add(net.hosts.back(), us.nicks.back());
    room.Connect(newcomer);
    Churn c;
    for (const auto &u : room.users)
        if (u->connected)
            c.online.insert(u->nick);
    // A closed window's name goes after the server's grace period.
    c.settled =
        room.RunUntil(every(50,
                          [&] {
                              return std::all_of(room.users.begin(), room.users.end(),
                                  [&](const auto &u) { return !u->connected || rosterHolds(*u, c.online); });
                          }),
            10000);
    for (const auto &u : room.users) {
        if (!u->connected)
            continue;
        const std::vector<std::string> shown = lessLateRepeats(*u, &c.lateRepeats);
        if (rosterHolds(*u, c.online))
            continue;
        std::map<std::string, int> count;
        for (const auto &e : shown)
            ++count[e];
        for (const auto &name : c.online)
            c.missing += !count.count(name);
        for (const auto &[e, k] : count) {
            c.ghosts += !c.online.count(e);
            c.twice += k > 1;
        }
        c.wrong += " " + u->nick + ":" + rosterDiff(*u, c.online);
    }
    return c;
}

int runCheck(const Net &net, const std::string &serverPath, const std::set<std::string> &known)
{
    Verdicts v{known, 0, 0};
    Room room(net, hostNicks(net, 2));
    Target server;
    server.Start(net, serverPath, false);
    const Users us = startUsers(room, net, 2, server.log);
    const int n = int(us.everyone.size());

    // Lines of every length around the segment size and the longest line, and
    // longer, from every host, each user in an order of its own, a human's
    // pause apart: short ones from everyone, the longer ones shared out, so
    // that no user sends more than the server's fair share lets through at
    // once (64 KiB).
    const std::vector<std::size_t> small = {10, 60, 200, 1000};
    const std::vector<std::size_t> segment = {1447, 1448, 1449, 2896};
    const std::vector<std::size_t> medium = {4000, 8000};
    const std::vector<std::size_t> large = {kMaxLine, kMaxLine + 1, 40000, kMaxLine - 1, 20000, 14480};
    Rng rng(17);
    const std::int64_t t0 = nowNs() + 100000000;
    std::size_t sent = 0;
    for (int i = 0; i < n; ++i) {
        User *who = room.users[std::size_t(i)].get();
        const auto u = std::size_t(i);
        std::vector<std::size_t> mine = small;
        mine.insert(
            mine.end(), {segment[u % 4], segment[(u + 2) % 4], medium[u % 2], large[u % large.size()]});
        for (std::size_t k = mine.size(); k > 1; --k)
            std::swap(mine[k - 1], mine[rng.Below(k)]);
        std::int64_t t = t0 + std::int64_t(rng.Uniform(0, 200) * 1e6);
        for (const std::size_t len : mine) {
            room.At(t, [&room, who, len] {
                if (!room.Say(*who, len))
                    room.faults.examples.Add(
                        "unsent", who->nick + " could not send: its chat channel is not up");
            });
            t += std::int64_t(rng.Uniform(40, 250) * 1e6);
            ++sent;
        }
    }
    room.RunUntil([&] { return room.Idle(); }, 60000);
    room.RunUntil(every(200, [&] { return allArrived(room, us.everyone, 0); }), 20000);
    const LineReport lines = lineReport(room, us.everyone, 0);

    const Churn c = churn(room, net, us, rng);

    // ---- verdicts
    std::ostringstream linkText;
    for (const int m : room.mssSeen)
        linkText << m << " ";
    v.Report("link", room.mssSeen == std::set<int>{1448},
        "segment size on every connection: " + linkText.str() + "(1448 with timestamps on MTU 1500)");

    std::ostringstream l;
    l << lines.deliveries << " deliveries of " << sent << " lines: lost " << lines.lost << ", cut "
      << lines.cut << ", in parts " << lines.split
      << ", a read ending inside a message of one segment or less " << lines.splitReads << ", twice "
      << lines.twice << ", out of order " << lines.outOfOrder << ", misattributed " << lines.misattributed
      << "; longer than a segment and so taken over several reads " << lines.overReads << "; delay p50 "
      << percentile(lines.delays, 50) << " ms, p99 " << percentile(lines.delays, 99) << " ms, max "
      << percentile(lines.delays, 100) << " ms";
    for (const char *kind : {"lost", "cut", "parts", "split", "twice", "misattributed"})
        if (const auto it = lines.examples.byKind.find(kind); it != lines.examples.byKind.end())
            for (const auto &e : it->second)
                l << "\n    " << e;
    v.Report("lines",
        lines.lost + lines.cut + lines.split + lines.splitReads + lines.twice + lines.outOfOrder +
                lines.misattributed ==
            0,
        l.str());

    const ChannelFaults &f = room.faults;
    std::ostringstream g;
    g << "chat: glued " << lines.glued << ", a read starting or ending with a line break " << lines.strayBreak
      << "; roster reads not one name " << f.notOne[Roster] << " of " << f.reads[Roster]
      << "; leave reads not one name " << f.notOne[Leave] << " of " << f.reads[Leave]
      << "; join lines not one announcement " << f.notOne[Join] << " of " << f.reads[Join] << " reads";
    for (const char *kind : {"glued", "break"})
        if (const auto it = lines.examples.byKind.find(kind); it != lines.examples.byKind.end())
            for (const auto &e : it->second)
                g << "\n    " << e;
    g << f.examples.Text("    ");
    v.Report("glue",
        lines.glued + lines.strayBreak + f.notOne[Roster] + f.notOne[Leave] + f.notOne[Join] == 0, g.str());

    v.Report("rosters", c.settled && c.wrong.empty(),
        std::to_string(c.online.size()) + " users online after the churn" +
            (c.wrong.empty() ? std::string(", every roster holds each of them once") : ";" + c.wrong) +
            " (repeats made by entries read after Disconnect, which the window's sweep removes: " +
            std::to_string(c.lateRepeats) + ")");

    figure("check.line_p50_ms", percentile(lines.delays, 50));
    figure("check.line_p99_ms", percentile(lines.delays, 99));
    figure("check.line_max_ms", percentile(lines.delays, 100));
    figure("check.retransmits", double(room.Retransmits()));
    figure("check.closed_by_server", double(f.closed));
    if (v.failed > 0) {
        std::printf("the server's log:\n");
        std::fflush(stdout);
        if (std::system(("cat " + server.log).c_str()) != 0)
            std::printf("(cannot show it)\n");
    }
    return v.failed == 0 ? 0 : 1;
}

// The churn alone, on as many hosts as there are, for the table.
int runChurnBench(const Net &net, const std::string &serverPath, const std::string &tag)
{
    Room room(net, hostNicks(net, 3));
    Target server;
    server.Start(net, serverPath, false);
    const Users us = startUsers(room, net, 3, server.log);
    Rng rng(31);
    const Churn c = churn(room, net, us, rng);
    const std::string k = "lan.churn" + (tag.empty() ? "" : "." + tag) + ".server.";
    figure(k + "online", double(c.online.size()));
    figure(k + "ghosts", double(c.ghosts));
    figure(k + "twice", double(c.twice));
    figure(k + "missing", double(c.missing));
    figure(k + "settled", c.settled ? 1 : 0);
    figure(k + "late_repeats", double(c.lateRepeats));
    const ChannelFaults &f = room.faults;
    figure(k + "other_channels_not_one", double(f.notOne[Roster] + f.notOne[Leave] + f.notOne[Join]));
    return 0;
}

// ---- bench

struct BenchOptions {
    std::string workload; // conversation | busy
    std::string path;
    bool relay = false;
    double seconds = 30;
    std::string tag;
};

int runBench(const Net &net, const BenchOptions &o)
{
    const bool busy = o.workload == "busy";
    if (!busy && o.workload != "conversation")
        die("no workload '" + o.workload + "'");
    const int hosts = int(net.hosts.size());
    if (busy && hosts < 2)
        die("the busy room needs at least 2 client hosts");
    // Conversation: a user on every host. Busy room: an honest user alone on
    // the first host, 120 at their limits on the others.
    const int users = busy ? 121 : hosts;
    std::vector<std::string> nicks;
    nicks.reserve(std::size_t(users));
    for (int i = 0; i < users; ++i)
        nicks.push_back(nickOf(i, 3));
    Room room(net, nicks);
    for (int i = 0; i < users; ++i) {
        const int h = busy ? (i == 0 ? 0 : 1 + (i - 1) % (hosts - 1)) : i;
        room.Add(net.hosts[std::size_t(h)], nicks[std::size_t(i)]);
    }
    std::vector<int> everyone;
    everyone.reserve(std::size_t(users));
    for (int i = 0; i < users; ++i)
        everyone.push_back(i);

    Target target;
    target.Start(net, o.path, o.relay);
    connectAll(room, o.relay);
    // One line from each user, within a second, that every other must have:
    // the room is ready. A server that never gets there is measured all the
    // same, and the figures say so.
    Rng early(5);
    for (auto &u : room.users) {
        User *who = u.get();
        room.At(nowNs() + std::int64_t(early.Uniform(0, 1000) * 1e6), [&room, who] { room.Say(*who, 40); });
    }
    const bool ready = room.RunUntil(every(200, [&] { return allArrived(room, everyone, 0); }), 30000);
    if (!ready)
        std::fprintf(stderr, "lan_chat: the first lines did not reach everyone within 30 s:%s%s\n",
            lineReport(room, everyone, 0).examples.Text("  ").c_str(),
            room.faults.examples.Text("  ").c_str());
    // A third of a second for the rate limit's next token.
    room.RunUntil([] { return false; }, 400);

    Rng rng(busy ? 29 : 23);
    const std::int64_t t0 = nowNs() + 100000000;
    const auto ns = [&](double ms) { return t0 + std::int64_t(ms * 1e6); };
    const double span = o.seconds * 1000;
    for (auto &u : room.users) {
        User *who = u.get();
        if (!busy) {
            for (double t = rng.Uniform(0, 3000); t < span; t += rng.Uniform(2000, 5000)) {
                const double r = rng.Uniform(0, 1);
                const std::size_t len = std::size_t(r < 0.9 ? rng.Uniform(20, 120)
                        : r < 0.98                          ? rng.Uniform(1000, 8000)
                                                            : rng.Uniform(8000, kMaxLine));
                room.At(ns(t), [&room, who, len] { room.Say(*who, len); });
            }
        } else if (who->id == 0) {
            for (double t = 200; t < span; t += 400) {
                const std::size_t len = std::size_t(rng.Uniform(40, 80));
                room.At(ns(t), [&room, who, len] { room.Say(*who, len); });
            }
        } else {
            std::vector<std::size_t> burst;
            burst.reserve(30);
            for (int k = 0; k < 30; ++k)
                burst.push_back(std::size_t(rng.Uniform(40, 100)));
            room.At(ns(rng.Uniform(0, 50)), [&room, who, burst] {
                for (const std::size_t len : burst)
                    room.Say(*who, len);
            });
            for (int k = 1; k / 3.0 * 1000 < span; ++k) {
                const std::size_t len = std::size_t(rng.Uniform(40, 100));
                room.At(ns(k / 3.0 * 1000 + rng.Uniform(0, 30)), [&room, who, len] { room.Say(*who, len); });
            }
        }
    }
    Pinger ping(net, net.hosts[0]);
    room.WatchFd(ping.near, [&ping] { ping.Pump(); });
    room.WatchFd(ping.far, [&ping] { ping.Pump(); });
    for (double t = 0; t < span; t += 20)
        room.At(ns(t), [&ping] { ping.Ping(); });
    const double cpu0 = cpuSeconds(target.pid), self0 = cpuSeconds(getpid());
    room.RunUntil([&] { return room.Idle(); }, span + 10000);
    const bool drained = room.RunUntil(every(500, [&] { return allArrived(room, everyone, 1); }), 20000);
    const double cpu = cpuSeconds(target.pid) - cpu0, self = cpuSeconds(getpid()) - self0;
    const LineReport r = lineReport(room, everyone, 1, busy ? 0 : -1);

    const std::string k =
        "lan." + o.workload + (o.tag.empty() ? "" : "." + o.tag) + (o.relay ? ".relay." : ".server.");
    long sent = 0;
    for (const auto &l : room.plan.lengths)
        sent += long(l.size()) - 1;
    figure(k + "lines", double(sent));
    figure(k + "deliveries", double(r.deliveries));
    figure(k + "p50_ms", percentile(r.delays, 50));
    figure(k + "p99_ms", percentile(r.delays, 99));
    figure(k + "max_ms", percentile(r.delays, 100));
    figure(k + "short_p50_ms", percentile(r.delaysShort, 50));
    figure(k + "short_p99_ms", percentile(r.delaysShort, 99));
    if (busy) {
        figure(k + "honest_p50_ms", percentile(r.delaysOf, 50));
        figure(k + "honest_p99_ms", percentile(r.delaysOf, 99));
        figure(k + "honest_max_ms", percentile(r.delaysOf, 100));
    }
    figure(k + "lost", double(r.lost + r.cut));
    figure(k + "split", double(r.split + r.splitReads + r.strayBreak));
    figure(k + "glued", double(r.glued));
    figure(k + "misattributed", double(r.misattributed));
    figure(k + "twice", double(r.twice + r.outOfOrder));
    figure(k + "over_reads", double(r.overReads));
    const ChannelFaults &f = room.faults;
    figure(k + "other_channels_not_one", double(f.notOne[Roster] + f.notOne[Leave] + f.notOne[Join]));
    figure(k + "closed", double(f.closed));
    figure(k + "drained", drained ? 1 : 0);
    figure(k + "ready", ready ? 1 : 0);
    figure(k + "cpu_s", cpu);
    figure(k + "peak_rss_mib", peakRssMiB(target.pid));
    figure(k + "rtt_p50_ms", percentile(ping.rtt, 50));
    figure(k + "rtt_p99_ms", percentile(ping.rtt, 99));
    figure(k + "client_retransmits", double(room.Retransmits()));
    figure(k + "driver_cpu_s", self);
    figure(k + "driver_turn_p99_ms", percentile(room.turns, 99));
    figure(k + "driver_turn_max_ms", percentile(room.turns, 100));
    if (std::getenv("LAN_CHAT_EXAMPLES"))
        std::fprintf(stderr, "%s%s\n", r.examples.Text("  ").c_str(), f.examples.Text("  ").c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: see the top of tests/lan/lan_chat.cpp\n");
        return 2;
    }
    const Net net = Net::FromEnv();
    if (args[0] == "link")
        return runLink(net, args.size() >= 3 && args[1] == "--tag" ? args[2] : "");
    if (args[0] == "check" && args.size() >= 2) {
        std::set<std::string> known;
        for (std::size_t i = 2; i + 1 < args.size(); i += 2)
            if (args[i] == "--known-failures") {
                std::istringstream in(args[i + 1]);
                for (std::string w; std::getline(in, w, ',');)
                    if (!w.empty())
                        known.insert(w);
            }
        return runCheck(net, args[1], known);
    }
    if (args[0] == "bench" && args.size() >= 3 && args[1] == "churn")
        return runChurnBench(net, args[2], args.size() >= 5 && args[3] == "--tag" ? args[4] : "");
    if (args[0] == "bench" && args.size() >= 3) {
        BenchOptions o;
        o.workload = args[1];
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--relay" && i + 1 < args.size()) {
                o.relay = true;
                o.path = args[++i];
            } else if (args[i] == "--seconds" && i + 1 < args.size()) {
                o.seconds = std::atof(args[++i].c_str());
            } else if (args[i] == "--tag" && i + 1 < args.size()) {
                o.tag = args[++i];
            } else {
                o.path = args[i];
            }
        }
        return runBench(net, o);
    }
    std::fprintf(stderr, "usage: see the top of tests/lan/lan_chat.cpp\n");
    return 2;
}
