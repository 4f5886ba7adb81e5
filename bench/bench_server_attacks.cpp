// Attacks on a real tarvolo-server process over loopback, each while a
// well-behaved user on another address chats: that user's delay, whether it
// was disconnected, the server's peak memory and CPU, and how long after the
// attack stops its lines come back promptly again.
// Usage: bench_server_attacks [attack ...]   (default: all; "list" names them)
// Prints "attack.<name>.<figure> <value>" lines.
#include "LoopbackClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kServer = loopback(62, 1);
const std::string kGood = loopback(62, 2);
constexpr int kPorts[4] = {10420, 4201, 10081, 10082}; // chat, roster, leave, join
enum { Chat, Roster, Leave, Join };
constexpr double kGoalMs = 250;

double msSince(Clock::time_point t0, Clock::time_point t1 = Clock::now())
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The server of the attack under way, ended by die() so that a failed run
// leaves no server behind.
pid_t g_server = -1;

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench_server_attacks: %s\n", why.c_str());
    if (g_server > 0)
        kill(g_server, SIGKILL);
    std::exit(1);
}

int connectFrom(const char *source, int port, int rcvbuf = 0)
{
    return ::connectFrom(source, kServer.c_str(), port, rcvbuf);
}

// Goes on after short writes until the text is out. A false result does not mean that nothing was
// sent, as part of the text may have gone before the error.
bool sendAll(int fd, const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The key includes its colon, and the extra 1 steps over the tab after it; atol then skips the
// padding and stops at the unit. Returns -1 when there is no such line or process.
long statusKb(pid_t pid, const char *key)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long v = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            v = std::atol(line + std::strlen(key) + 1);
    std::fclose(f);
    return v;
}

double cpuSeconds(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may contain brackets or spaces, so fields are counted from the last closing
    // bracket.
    const char *p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Server {
    pid_t pid = -1;
    int logFd = -1;
    bool logToFile = false;

    // With `pipeOut` its standard output is a pipe that nobody reads.
    void Start(bool pipeOut = false, std::vector<std::string> extra = {})
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int pipeFds[2] = {-1, -1};
        if (pipeOut) {
            if (pipe(pipeFds) != 0)
                die("pipe");
            posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
            logFd = pipeFds[0];
        } else {
            // Unlinked at once: the open file is all that is needed, and
            // nothing is left behind however the run ends.
            const char *dir = std::getenv("TMPDIR");
            std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
            path.append("/tarvolo-attack-log-XXXXXX");
            const int fd = mkstemp(path.data());
            if (fd < 0)
                die("mkstemp");
            unlink(path.c_str());
            logToFile = true;
            posix_spawn_file_actions_adddup2(&fa, fd, 1);
            logFd = fd;
        }
        // TARVOLO_SERVER: another build of the server, for figures before a change.
        const char *path = getenv("TARVOLO_SERVER") ? getenv("TARVOLO_SERVER") : TARVOLO_SERVER_PATH;
        std::vector<std::string> args = {path, "--bind", kServer};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ) != 0)
            die("cannot start tarvolo-server");
        g_server = pid;
        posix_spawn_file_actions_destroy(&fa);
        if (pipeOut)
            ::close(pipeFds[1]);
        for (int i = 0; i < 500; ++i) {
            if (const int fd = connectFrom(loopback(62, 250).c_str(), kPorts[Join]); fd >= 0) {
                ::close(fd);
                return;
            }
            usleep(10000);
        }
        die("tarvolo-server did not listen");
    }
    long LogBytes() const
    {
        struct stat st { };
        if (!logToFile || fstat(logFd, &st) != 0)
            return 0;
        return long(st.st_size);
    }
    // Closes for the memory budget and for a queue over its bound. The log
    // has no name: read it in place, leaving the offset the server writes at.
    std::pair<long, long> ClosesFor() const
    {
        std::pair<long, long> n{0, 0};
        if (!logToFile)
            return n;
        std::string text;
        char buf[65536];
        for (ssize_t got; (got = pread(logFd, buf, sizeof buf, off_t(text.size()))) > 0;)
            text.append(buf, std::size_t(got));
        for (std::size_t at = 0; (at = text.find("cannot keep up: ", at)) != std::string::npos; ++at) {
            if (text.compare(at, 29, "cannot keep up: memory budget") == 0)
                ++n.first;
            else if (text.compare(at, 25, "cannot keep up: more than") == 0)
                ++n.second;
        }
        return n;
    }
    // Milliseconds from SIGTERM to its exit, or -1 when it had to be killed.
    double Stop()
    {
        const auto t0 = Clock::now();
        g_server = -1; // ended here, whatever happens next
        kill(pid, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return msSince(t0);
            usleep(5000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    ~Server()
    {
        if (logFd >= 0)
            ::close(logFd);
    }
};

// A client as a window is: four connections from one address, nickname on
// roster and join.
struct Client {
    int fd[4] = {-1, -1, -1, -1};
    std::string nick;
    bool Open(const char *source, const std::string &name, int rcvbuf = 0)
    {
        nick = name;
        for (int ch = 0; ch < 4; ++ch)
            if ((fd[ch] = connectFrom(source, kPorts[ch], rcvbuf)) < 0)
                return false;
        return sendAll(fd[Roster], name) && sendAll(fd[Join], name);
    }
    void Close()
    {
        for (int &f : fd)
            if (f >= 0) {
                ::close(f);
                f = -1;
            }
    }
    ~Client() { Close(); }
};

// The well-behaved user: a line every 400 ms (under the rate limit), each
// carrying its send time; delay is until its own copy comes back.
struct GoodUser {
    Client c;
    std::vector<double> delays;
    bool disconnected = false;
    // Chat text not yet parsed. It holds other users' lines too, and may end in the middle of a
    // probe.
    std::string pending;
    long seq = 0;
    // Probes still waiting for their own copy, with the time each was sent. What is left at the
    // end is counted as unanswered.
    std::vector<std::pair<long, Clock::time_point>> sent;

    void Open()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (c.Open(kGood.c_str(), "GOOD"))
                break;
            c.Close();
            usleep(100000);
        }
        // Wait for the own name on the roster.
        std::string got;
        const auto t0 = Clock::now();
        while (got.find("GOOD") == std::string::npos && msSince(t0) < 10000) {
            pollfd p{c.fd[Roster], POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buf[65536];
                const ssize_t n = recv(c.fd[Roster], buf, sizeof buf, 0);
                if (n <= 0)
                    die("good user refused");
                got.append(buf, std::size_t(n));
            }
        }
        if (got.find("GOOD") == std::string::npos)
            die("good user not registered");
        fcntl(c.fd[Chat], F_SETFL, O_NONBLOCK);
    }
    void Say()
    {
        const std::string line = "<GOOD> probe " + std::to_string(++seq) + " ";
        sent.emplace_back(seq, Clock::now());
        if (!sendAll(c.fd[Chat], line))
            disconnected = true;
    }
    // Reads what came; returns the delays of the probes that arrived, and
    // keeps in `late` those of probes sent before `before`.
    std::vector<double> Read(
        Clock::time_point before = Clock::time_point::min(), std::vector<double> *late = nullptr)
    {
        std::vector<double> got;
        char buf[65536];
        // An honest window reads everything it is sent.
        for (int ch : {Roster, Leave, Join})
            while (recv(c.fd[ch], buf, sizeof buf, MSG_DONTWAIT) > 0) { }
        for (;;) {
            const ssize_t n = recv(c.fd[Chat], buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) {
                disconnected = true;
                break;
            }
            if (n < 0)
                break;
            pending.append(buf, std::size_t(n));
        }
        const auto now = Clock::now();
        for (std::size_t at; (at = pending.find("<GOOD> probe ")) != std::string::npos;) {
            const std::size_t end = pending.find(' ', at + 13);
            if (end == std::string::npos)
                break;
            const long s = std::atol(pending.c_str() + at + 13);
            pending.erase(0, end);
            auto it = std::find_if(sent.begin(), sent.end(), [s](const auto &p) { return p.first == s; });
            if (it != sent.end()) {
                got.push_back(msSince(it->second, now));
                if (late && it->second < before)
                    late->push_back(got.back());
                sent.erase(it);
            }
        }
        if (pending.size() > 1 << 20)
            pending.erase(0, pending.size() - 4096);
        return got;
    }
};

// Picks a measured value without interpolating: with 25 values the 99th percentile is index 24 and
// the 50th index 12. The clamp covers p = 100, and an empty list gives -1.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size())))];
}

// One load and the server options it needs. run must return soon after stop is set, because
// runAttack() joins its thread before it goes on.
struct Attack {
    const char *name;
    const char *what;
    double seconds;
    // Runs on threads of its own until `stop`.
    std::function<void(std::atomic<bool> &stop)> run;
    bool pipeOut = false;
    std::vector<std::string> serverArgs = {};
    // Runs before the good user's figures are taken, and is undone after.
    std::function<void()> setup = {};
    std::function<void()> teardown = {};
};

std::string source(int block, int host) { return loopback(block, host); }

// A registered user that sends `line` as fast as it can, or `perSecond` a second.
void flood(std::atomic<bool> &stop, const std::string &lineBody, double perSecond)
{
    Client c;
    if (!c.Open(source(64, 1).c_str(), "FLOOD"))
        return;
    usleep(300000);
    const std::string line = "<FLOOD> " + lineBody;
    const auto t0 = Clock::now();
    long n = 0;
    fcntl(c.fd[Chat], F_SETFL, O_NONBLOCK);
    char sink[65536];
    while (!stop) {
        while (recv(c.fd[Chat], sink, sizeof sink, MSG_DONTWAIT) > 0) { }
        if (perSecond > 0 && double(n) >= msSince(t0) / 1000.0 * perSecond) {
            usleep(500);
            continue;
        }
        const ssize_t w = ::send(c.fd[Chat], line.data(), line.size(), MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{c.fd[Chat], POLLOUT, 0};
            poll(&p, 1, 20);
            continue;
        }
        if (w <= 0)
            break;
        ++n;
    }
}

// `users` registered users from `addresses` addresses on loopback block
// `block`, reading everything; each sends its allowed burst of 30 lines, then
// 3 a second, until `stop`.
void busyRoom(std::atomic<bool> &stop, int block, int users, int addresses, bool talk)
{
    std::vector<std::unique_ptr<Client>> room;
    for (int i = 0; i < users && !stop; ++i) {
        auto c = std::make_unique<Client>();
        if (c->Open(source(block, 1 + i % addresses).c_str(), "U" + std::to_string(i)))
            room.push_back(std::move(c));
    }
    for (auto &c : room)
        for (int &fd : c->fd)
            fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto t0 = Clock::now();
    std::vector<long> said(room.size(), 0);
    char sink[65536];
    while (!stop) {
        const double allowed = 30 + msSince(t0) / 1000.0 * 3;
        for (std::size_t i = 0; i < room.size(); ++i) {
            for (int fd : room[i]->fd)
                while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) { }
            if (talk && msSince(t0) > 1000 && double(said[i]) < allowed) {
                const std::string line = "<" + room[i]->nick + "> busy line " + std::to_string(said[i]++);
                ::send(room[i]->fd[Chat], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        usleep(2000);
    }
}

// Readers that read everything, and three users on one address who send
// their burst of 30 lines of 16 KiB at once; `closed` counts the readers the
// server closed.
void bigBurst(std::atomic<bool> &stop, std::atomic<int> &closed)
{
    std::vector<std::unique_ptr<Client>> readers, senders;
    for (int i = 0; i < 20; ++i) {
        auto c = std::make_unique<Client>();
        if (c->Open(source(73, 1 + i).c_str(), "R" + std::to_string(i)))
            readers.push_back(std::move(c));
    }
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<Client>();
        if (c->Open(source(74, 1).c_str(), "S" + std::to_string(i)))
            senders.push_back(std::move(c));
    }
    for (auto *list : {&readers, &senders})
        for (auto &c : *list)
            for (int &fd : c->fd)
                fcntl(fd, F_SETFL, O_NONBLOCK);
    std::vector<bool> gone(readers.size(), false);
    auto drain = [&] {
        char sink[65536];
        for (auto *list : {&readers, &senders})
            for (std::size_t i = 0; i < list->size(); ++i)
                for (int fd : (*list)[i]->fd)
                    for (ssize_t n; (n = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) != 0;) {
                        if (n > 0)
                            continue;
                        if (errno != EAGAIN && errno != EWOULDBLOCK && list == &readers && !gone[i])
                            gone[i] = true, ++closed;
                        break;
                    }
        for (std::size_t i = 0; i < readers.size(); ++i) {
            pollfd p{readers[i]->fd[Chat], POLLIN | POLLRDHUP, 0};
            char b;
            if (!gone[i] && poll(&p, 1, 0) == 1 && recv(p.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                gone[i] = true, ++closed;
        }
    };
    const auto t0 = Clock::now();
    usleep(300000);
    // The burst, line by line from each sender in turn, each line one send.
    std::vector<std::string> pending;
    for (int k = 0; k < 30; ++k)
        for (auto &c : senders)
            pending.push_back(
                "<" + c->nick + "> " + std::string(16 * 1024 - 4 - c->nick.size(), 'a' + k % 26));
    std::vector<std::size_t> next(senders.size(), 0);
    std::vector<std::size_t> offset(senders.size(), 0);
    while (!stop) {
        drain();
        for (std::size_t s = 0; s < senders.size(); ++s) {
            while (next[s] < 30) {
                const std::string &line = pending[next[s] * senders.size() + s];
                const ssize_t n = ::send(senders[s]->fd[Chat], line.data() + offset[s],
                    line.size() - offset[s], MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0)
                    break;
                offset[s] += std::size_t(n);
                if (offset[s] < line.size())
                    break;
                offset[s] = 0;
                ++next[s];
            }
        }
        usleep(msSince(t0) < 3000 ? 200 : 2000);
    }
    drain();
}

// Addresses that each keep 32 connections open that never name a user,
// those on chat and leave sending 16 KiB of text, reopened as they close.
void silent(std::atomic<bool> &stop)
{
    const std::string text(16 * 1024, 'q');
    std::vector<int> held;
    while (!stop) {
        for (int a = 0; a < 40 && !stop; ++a)
            for (int i = 0; i < 32; ++i) {
                if (held.size() >= 40 * 32)
                    break;
                const int fd = connectFrom(source(75, 1 + a).c_str(), kPorts[i % 4]);
                if (fd < 0)
                    continue;
                if (i % 4 == Chat || i % 4 == Leave)
                    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                held.push_back(fd);
            }
        std::vector<int> alive;
        for (int fd : held) {
            pollfd p{fd, POLLIN, 0};
            char b[4096];
            if (poll(&p, 1, 0) == 1 && recv(fd, b, sizeof b, MSG_DONTWAIT) == 0)
                ::close(fd);
            else
                alive.push_back(fd);
        }
        held.swap(alive);
        usleep(20000);
    }
    for (int fd : held)
        ::close(fd);
}

std::atomic<int> g_burstClosed{0};

std::vector<Attack> attacks()
{
    std::vector<Attack> list;
    list.push_back({"none", "no attack: one line to another client (the user's own copy)", 10,
        [](std::atomic<bool> &stop) {
            while (!stop)
                usleep(10000);
        }});
    list.push_back({"busy120", "120 users from 12 addresses, each at its limit (burst 30, then 3 a second)",
        10, [](std::atomic<bool> &stop) { busyRoom(stop, 71, 120, 12, true); }});
    list.push_back({"logins2000", "2,000 logins at once from 200 addresses (10 each), all reading", 10,
        [](std::atomic<bool> &stop) { busyRoom(stop, 72, 2000, 200, false); }, false,
        {"--per-address", "64"}});
    list.push_back({"burst16k", "3 users on one address send their burst of 30 lines of 16 KiB to 20 readers",
        10, [](std::atomic<bool> &stop) { bigBurst(stop, g_burstClosed); }});
    list.push_back({"silent1280", "40 addresses keep 32 connections each that never identify", 10,
        [](std::atomic<bool> &stop) { silent(stop); }});
    list.push_back({"flood", "one user sends 20-byte lines as fast as it can", 10,
        [](std::atomic<bool> &stop) { flood(stop, "spam spam spam", 0); }});
    list.push_back({"flood1000", "one user sends 1,000 lines a second", 10,
        [](std::atomic<bool> &stop) { flood(stop, "spam spam spam", 1000); }});
    list.push_back({"flood64k", "one user sends 64 KiB lines as fast as it can", 10,
        [](std::atomic<bool> &stop) { flood(stop, std::string(64 * 1024 - 8, 'x'), 0); }});
    list.push_back({"hoard", "one address opens 5,000 idle connections and keeps reopening them", 10,
        [](std::atomic<bool> &stop) {
            std::vector<int> held;
            while (!stop) {
                for (int i = 0; i < 5000 && !stop && held.size() < 5000; ++i) {
                    const int fd = connectFrom(source(65, 1).c_str(), kPorts[i % 4]);
                    if (fd >= 0)
                        held.push_back(fd);
                }
                // Drop what the server closed and open again.
                std::vector<int> alive;
                for (int fd : held) {
                    pollfd p{fd, POLLIN, 0};
                    char b;
                    if (poll(&p, 1, 0) == 1 && recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                        ::close(fd);
                    else
                        alive.push_back(fd);
                }
                held.swap(alive);
                usleep(20000);
            }
            for (int fd : held)
                ::close(fd);
        }});
    static std::vector<std::unique_ptr<Client>> deaf;
    list.push_back({"deaf500",
        "500 registered chat connections that never read, while a user posts 5-byte lines at 5,000 a second",
        20, [](std::atomic<bool> &stop) { flood(stop, "5byte", 5000); }, false, {},
        [] {
            for (int i = 0; i < 500; ++i) {
                auto c = std::make_unique<Client>();
                // 50 addresses, 10 users each: within the per-address caps.
                if (c->Open(source(66, 1 + i / 10).c_str(), "DEAF" + std::to_string(i), 4096))
                    deaf.push_back(std::move(c));
            }
            // Until their rosters and joins have been written (or are stuck).
            sleep(5);
        },
        [] { deaf.clear(); }});
    list.push_back({"joins500", "500 users from 50 addresses register at once (and stay)", 10,
        [](std::atomic<bool> &stop) {
            std::vector<std::unique_ptr<Client>> users;
            for (int i = 0; i < 500 && !stop; ++i) {
                auto c = std::make_unique<Client>();
                if (c->Open(source(70, 1 + i / 10).c_str(), "USER" + std::to_string(i)))
                    users.push_back(std::move(c));
            }
            // They read nothing either; what they were sent stays in their buffers.
            while (!stop)
                usleep(10000);
        }});
    list.push_back({"registrations", "one address registers and closes as fast as it can", 10,
        [](std::atomic<bool> &stop) {
            long n = 0;
            while (!stop) {
                const int fd = connectFrom(source(67, 1).c_str(), kPorts[Roster]);
                if (fd < 0) {
                    usleep(1000);
                    continue;
                }
                sendAll(fd, "STORM" + std::to_string(n++));
                usleep(2000);
                ::close(fd);
            }
        }});
    list.push_back({"junk", "50 connections send garbage on every channel", 10, [](std::atomic<bool> &stop) {
                        std::string junk;
                        for (int i = 0; i < 4096; ++i)
                            junk += char(i * 7 % 256);
                        while (!stop) {
                            std::vector<int> fds;
                            for (int i = 0; i < 50; ++i)
                                if (int fd = connectFrom(source(68, 1 + i).c_str(), kPorts[i % 4]); fd >= 0) {
                                    sendAll(fd, junk);
                                    fds.push_back(fd);
                                }
                            usleep(100000);
                            for (int fd : fds)
                                ::close(fd);
                        }
                    }});
    list.push_back({"logpipe", "standard output on a pipe nobody reads, 300 logins and logouts", 10,
        [](std::atomic<bool> &stop) {
            for (int i = 0; i < 300 && !stop; ++i) {
                Client c;
                c.Open(source(69, 1 + i % 100).c_str(), "LOGIN" + std::to_string(i));
                usleep(5000);
            }
            while (!stop)
                usleep(10000);
        },
        true});
    return list;
}
void runAttack(const Attack &a)
{
    Server server;
    server.Start(a.pipeOut, a.serverArgs);
    GoodUser good;
    good.Open();
    if (a.setup)
        a.setup();

    const double cpu0 = cpuSeconds(server.pid);
    std::atomic<bool> stop{false};
    std::thread attacker([&] { a.run(stop); });
    const auto t0 = Clock::now();
    auto nextSay = t0;
    long peakKb = 0;
    const long log0 = server.LogBytes();
    while (msSince(t0) < a.seconds * 1000) {
        if (Clock::now() >= nextSay) {
            good.Say();
            nextSay += std::chrono::milliseconds(400);
        }
        for (double d : good.Read()) {
            good.delays.push_back(d);
            if (getenv("ATTACK_TRACE"))
                std::fprintf(stderr, "    at %.0f ms: delay %.1f ms\n", msSince(t0), d);
        }
        peakKb = std::max(peakKb, statusKb(server.pid, "VmRSS:"));
        { // wake as a line arrives, so the delay is not rounded up to the poll
            pollfd p{good.c.fd[Chat], POLLIN, 0};
            poll(&p, 1, 5);
        }
    }
    stop = true;
    const auto stoppedAt = Clock::now();
    attacker.join();
    const double cpu = cpuSeconds(server.pid) - cpu0;
    const double logRate = double(server.LogBytes() - log0) / a.seconds;

    // Until a probe sent after the attack comes back within the goal.
    double recovery = -1;
    std::vector<double> late;
    auto nextProbe = Clock::now();
    while (msSince(stoppedAt) < 30000 && recovery < 0) {
        if (Clock::now() >= nextProbe) {
            good.Say();
            nextProbe += std::chrono::milliseconds(400);
        }
        for (double d : good.Read(stoppedAt, &good.delays)) {
            if (d < kGoalMs)
                recovery = msSince(stoppedAt);
        }
        usleep(2000);
    }
    // Unanswered probes count as at least their age.
    for (const auto &[s, at] : good.sent)
        if (at < stoppedAt)
            good.delays.push_back(msSince(at, stoppedAt));
    const long hwm = statusKb(server.pid, "VmHWM:");
    const double exitMs = server.Stop();
    if (a.teardown)
        a.teardown();

    auto out = [&](const char *key, double v) { std::printf("attack.%s.%s %.3f\n", a.name, key, v); };
    const auto closes = server.ClosesFor();
    out("p99_ms", percentile(good.delays, 99));
    out("p50_ms", percentile(good.delays, 50));
    out("probes", double(good.delays.size()));
    out("disconnected", good.disconnected ? 1 : 0);
    out("peak_rss_mib", double(std::max(peakKb, hwm)) / 1024.0);
    out("cpu_s", cpu);
    out("recovery_ms", recovery);
    out("log_bytes_per_s", logRate);
    out("sigterm_exit_ms", exitMs);
    // Connections the server closed because its memory ran short, and
    // because their own queue was too long.
    out("closes_budget", double(closes.first));
    out("closes_queue", double(closes.second));
    if (std::string(a.name) == "burst16k")
        out("readers_closed", g_burstClosed);
    std::fflush(stdout);
    std::fprintf(stderr, "  %s: %s\n", a.name, a.what);
}

} // namespace

int main(int argc, char **argv)
{
    // An ignored signal stays ignored across exec, so the spawned server starts with SIGPIPE
    // ignored too.
    std::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    // The server inherits this limit as well. Both sides need it, as one load alone holds up to
    // 5,000 connections.
    setrlimit(RLIMIT_NOFILE, &rl);
    const auto list = attacks();
    std::vector<std::string> wanted(argv + 1, argv + argc);
    if (!wanted.empty() && wanted[0] == "list") {
        for (const auto &a : list)
            std::printf("%s: %s\n", a.name, a.what);
        return 0;
    }
    // Runs follow the order of the list, not of the arguments. A name that matches nothing is
    // passed over without a message.
    for (const auto &a : list)
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), a.name) != wanted.end())
            runAttack(a);
    return 0;
}
