// 1,000 clients (4,000 raw connections) against a real tarvolo-server process on
// loopback: how long a chat line takes to reach all of them, and what the
// server holds in memory. Usage: bench_server [clients] [lines]
#include "LoopbackClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kServer = loopback(50, 99);
constexpr int kPorts[4] = {10420, 4201, 10081, 10082}; // chat, roster, leave, join
enum { Chat, Roster, Leave, Join };

double msSince(Clock::time_point t0, Clock::time_point t1 = Clock::now())
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Gives the text after the key, so "VmRSS:", a tab and "5124 kB" come back as "5124 kB". The
// result is "?" when the process is gone or the key is not found.
std::string procField(pid_t pid, const char *key)
{
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return "?";
    char line[256];
    std::string value = "?";
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) {
            char *p = line + std::strlen(key);
            while (*p == ' ' || *p == '\t' || *p == ':')
                ++p;
            value = p;
            // For a blank value find_last_not_of returns npos, and npos + 1 wraps to 0, so the
            // whole string is erased.
            value.erase(value.find_last_not_of(" \n") + 1);
        }
    std::fclose(f);
    return value;
}

// User plus system time of the whole process, counted in clock ticks: 150 ticks at 100 a second
// are 1.5 s. Returns 0 when the process cannot be read.
double cpuSeconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char buf[1024] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name stands in parentheses and may itself hold spaces or brackets, so counting
    // fields is reliable only after the last closing one.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    unsigned long long utime = 0, stime = 0;
    // Fields after the command: state is 3rd, utime 14th, stime 15th.
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Bench {
    int clients = 1000;
    int lines = 20;
    pid_t server = -1;
    int ep = -1;
    std::vector<int> fds; // client * 4 + channel
    std::vector<std::size_t> received; // bytes so far, same index
    // A default time point means the chat target has not been reached yet.
    std::vector<Clock::time_point> reachedAt;
    // Indexed by client, not by connection. Each entry is a total since connecting, to be compared
    // with received, not the length of one message.
    std::vector<std::size_t> chatTarget;

    void Fail(const char *what)
    {
        std::fprintf(stderr, "bench_server: %s: %s\n", what, std::strerror(errno));
        Stop();
        std::exit(1);
    }

    void StartServer()
    {
        char logPath[] = "/tmp/bench_server_log_XXXXXX";
        int logFd = mkstemp(logPath);
        unlink(logPath);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, logFd, 1);
        std::string maxClients =
            std::to_string(clients * 5 / 4 + 16); // an eighth of the slots is kept for addresses holding few;
        const char *argv[] = {
            TARVOLO_SERVER_PATH, "--bind", kServer.c_str(), "--max-clients", maxClients.c_str(), nullptr};
        if (posix_spawn(&server, TARVOLO_SERVER_PATH, &fa, nullptr, const_cast<char **>(argv), environ) != 0)
            Fail("cannot start tarvolo-server");
        posix_spawn_file_actions_destroy(&fa);
        close(logFd);
        // Ready once the last port accepts.
        for (int i = 0; i < 200; ++i) {
            int fd = ConnectTo(loopback(61, 250).c_str(), kPorts[Join], true);
            if (fd >= 0) {
                close(fd);
                return;
            }
            usleep(10000);
        }
        Fail("tarvolo-server did not start listening");
    }

    void Stop()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            int status = 0;
            waitpid(server, &status, 0);
            server = -1;
        }
    }

    static int ConnectTo(const char *source, int port, bool quiet = false)
    {
        return connectFrom(source, kServer.c_str(), port, 0, quiet);
    }

    static std::string Nick(int client)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U%04d", client);
        return buf;
    }

    void ConnectAll()
    {
        fds.assign(std::size_t(clients) * 4, -1);
        received.assign(fds.size(), 0);
        reachedAt.assign(fds.size(), {});
        ep = epoll_create1(EPOLL_CLOEXEC);
        for (int c = 0; c < clients; ++c) {
            // A host of its own for each client, as on a LAN: windows on one
            // host that connect in the same instant may be paired crosswise.
            const std::string source = loopback(61 + c / 250, 1 + c % 250);
            for (int ch = 0; ch < 4; ++ch) {
                int fd = ConnectTo(source.c_str(), kPorts[ch]);
                if (fd < 0)
                    Fail("connect");
                fcntl(fd, F_SETFL, O_NONBLOCK);
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = std::uint64_t(c) * 4 + std::uint64_t(ch);
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                fds[std::size_t(c) * 4 + std::size_t(ch)] = fd;
            }
        }
    }

    void SendOn(int client, int ch, const std::string &text)
    {
        if (send(fds[std::size_t(client) * 4 + std::size_t(ch)], text.data(), text.size(), MSG_NOSIGNAL) !=
            ssize_t(text.size()))
            Fail("send");
    }

    // Reads whatever arrives until done() holds or the time is up.
    template<typename Done> bool Pump(Done done, double timeoutMs)
    {
        static epoll_event events[1024];
        static char buf[65536];
        auto t0 = Clock::now();
        while (!done()) {
            if (msSince(t0) > timeoutMs)
                return false;
            int n = epoll_wait(ep, events, 1024, 10);
            auto now = Clock::now();
            for (int i = 0; i < n; ++i) {
                std::size_t idx = events[i].data.u64;
                ssize_t got = recv(fds[idx], buf, sizeof buf, 0);
                if (got > 0) {
                    received[idx] += std::size_t(got);
                    if (idx % 4 == Chat && received[idx] >= chatTarget[idx / 4] &&
                        reachedAt[idx] == Clock::time_point{})
                        reachedAt[idx] = now;
                } else if (got == 0) {
                    std::fprintf(stderr, "bench_server: server closed connection %zu\n", idx);
                    epoll_ctl(ep, EPOLL_CTL_DEL, fds[idx], nullptr);
                }
            }
        }
        return true;
    }

    bool AllAtLeast(int ch, std::size_t bytes) const
    {
        for (int c = 0; c < clients; ++c)
            if (received[std::size_t(c) * 4 + std::size_t(ch)] < bytes)
                return false;
        return true;
    }

    bool ChatComplete() const
    {
        for (int c = 0; c < clients; ++c)
            if (received[std::size_t(c) * 4 + Chat] < chatTarget[std::size_t(c)])
                return false;
        return true;
    }

    void MemoryRow(const char *when)
    {
        std::printf("| %-34s | %10s | %10s | %8.2f s |\n", when, procField(server, "VmRSS").c_str(),
            procField(server, "VmHWM").c_str(), cpuSeconds(server));
    }
};

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 4, 9 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    Bench b;
    if (argc > 1)
        b.clients = std::max(2, std::atoi(argv[1]));
    if (argc > 2)
        b.lines = std::max(1, std::atoi(argv[2]));
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < rlim_t(b.clients) * 4 + 64) {
        std::fprintf(stderr, "bench_server: open-file limit %llu too low for %d clients\n",
            static_cast<unsigned long long>(rl.rlim_cur), b.clients);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    b.chatTarget.assign(std::size_t(b.clients), 0);

    b.StartServer();
    std::printf("tarvolo-server on %s, %d clients (%d connections) from %s to %s\n\n", kServer.c_str(),
        b.clients, b.clients * 4, loopback(61, 1).c_str(),
        loopback(61 + (b.clients - 1) / 250, 1 + (b.clients - 1) % 250).c_str());
    std::printf("| %-34s | %10s | %10s | %10s |\n", "server memory", "VmRSS", "VmHWM", "CPU");
    std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(12, '-').c_str(),
        std::string(12, '-').c_str(), std::string(12, '-').c_str());
    b.MemoryRow("started, no clients");

    auto t0 = Clock::now();
    b.ConnectAll();
    const double connectMs = msSince(t0);
    usleep(200000);
    b.MemoryRow("all connected, none registered");

    // Everybody sends the nickname on roster and join, as a client does on
    // connecting; each roster then holds all nicknames, each join channel all joins.
    t0 = Clock::now();
    for (int c = 0; c < b.clients; ++c) {
        b.SendOn(c, Roster, Bench::Nick(c));
        b.SendOn(c, Join, Bench::Nick(c));
    }
    const std::size_t rosterBytes = std::size_t(b.clients) * 5;
    const std::size_t joinBytes = std::size_t(b.clients) * (5 + std::strlen(" has joined the room."));
    if (!b.Pump([&] { return b.AllAtLeast(Join, joinBytes); }, 120000))
        b.Fail("join announcements incomplete");
    const double joinMs = msSince(t0);
    if (!b.Pump([&] { return b.AllAtLeast(Roster, rosterBytes); }, 120000))
        b.Fail("rosters incomplete");
    const double rosterMs = msSince(t0);
    b.MemoryRow("all registered, rosters delivered");

    // One chat line at a time, each from another client; wait for it everywhere.
    std::vector<double> toAll, perClient;
    for (int l = 0; l < b.lines; ++l) {
        const int sender = (l * 37) % b.clients;
        const std::string line =
            "<" + Bench::Nick(sender) + "> line " + std::to_string(l) + " of the benchmark";
        for (int c = 0; c < b.clients; ++c) {
            b.chatTarget[std::size_t(c)] = b.received[std::size_t(c) * 4 + Chat] + line.size();
            b.reachedAt[std::size_t(c) * 4 + Chat] = {};
        }
        auto sent = Clock::now();
        b.SendOn(sender, Chat, line);
        if (!b.Pump([&] { return b.ChatComplete(); }, 30000))
            b.Fail("chat line did not reach everybody");
        double slowest = 0;
        for (int c = 0; c < b.clients; ++c) {
            double ms = msSince(sent, b.reachedAt[std::size_t(c) * 4 + Chat]);
            perClient.push_back(ms);
            slowest = std::max(slowest, ms);
        }
        toAll.push_back(slowest);
        usleep(20000); // past the write gap, so every line starts from idle queues
    }

    // A burst: ten clients send at once; the write gap spaces them on every connection.
    const int burst = std::min(10, b.clients);
    for (int c = 0; c < b.clients; ++c)
        b.chatTarget[std::size_t(c)] = b.received[std::size_t(c) * 4 + Chat];
    std::size_t burstBytes = 0;
    std::vector<std::string> burstLines;
    for (int k = 0; k < burst; ++k) {
        burstLines.push_back("<" + Bench::Nick(k * 97 % b.clients) + "> burst " + std::to_string(k));
        burstBytes += burstLines.back().size();
    }
    for (int c = 0; c < b.clients; ++c) {
        b.chatTarget[std::size_t(c)] += burstBytes;
        b.reachedAt[std::size_t(c) * 4 + Chat] = {};
    }
    auto burstStart = Clock::now();
    for (int k = 0; k < burst; ++k)
        b.SendOn(k * 97 % b.clients, Chat, burstLines[std::size_t(k)]);
    if (!b.Pump([&] { return b.ChatComplete(); }, 30000))
        b.Fail("burst did not reach everybody");
    const double burstMs = msSince(burstStart);
    b.MemoryRow("after the chat lines");

    std::printf("\n| %-44s | %10s |\n", "timing", "ms");
    std::printf("|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str());
    std::printf("| %-44s | %10.1f |\n", "connect 4 sockets x clients (sequential)", connectMs);
    std::printf("| %-44s | %10.1f |\n", "all join announcements delivered", joinMs);
    std::printf("| %-44s | %10.1f |\n", "all rosters complete", rosterMs);
    char label[80];
    std::snprintf(label, sizeof label, "chat line to all, median of %d lines", b.lines);
    std::printf("| %-44s | %10.2f |\n", label, median(toAll));
    std::snprintf(label, sizeof label, "chat line to all, slowest of %d lines", b.lines);
    std::printf("| %-44s | %10.2f |\n", label, *std::max_element(toAll.begin(), toAll.end()));
    std::printf("| %-44s | %10.2f |\n", "one client's arrival, median", median(perClient));
    std::snprintf(label, sizeof label, "burst of %d lines from %d clients to all", burst, burst);
    std::printf("| %-44s | %10.1f |\n", label, burstMs);

    b.Stop();
    return 0;
}
