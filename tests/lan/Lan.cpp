/*
 * Lets one test process act from several network namespaces and measure the programs it starts
 * there. Net::FromEnv opens a descriptor for each host's namespace and for its own; SocketIn and
 * SpawnIn then enter a host through those descriptors. The list in children() is shared by
 * SpawnIn, which adds a process, stopProcess, which removes it, and die, which signals whatever is
 * left. The remaining functions read clocks and /proc, and print figures.
 */
#include "Lan.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace lan {

namespace {
// Started here: a failed run ends them on its way out.
std::vector<pid_t> &children()
{
    static std::vector<pid_t> pids;
    return pids;
}
} // namespace

// Signals the children without waiting for them, then exits with status 2.
[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "lan_chat: %s\n", what.c_str());
    for (const pid_t pid : children())
        kill(pid, SIGTERM);
    std::exit(2);
}

std::int64_t nowNs()
{
    // The monotonic clock is unaffected by changes to the wall time, so differences between two
    // readings are true durations.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

std::vector<std::string> words(const char *text)
{
    // An unset variable arrives as null and yields an empty list, which FromEnv then rejects.
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

int openNs(const std::string &name)
{
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

sockaddr_in sockaddrOf(const std::string &addr, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1)
        die("not an IPv4 address: " + addr);
    return sa;
}

} // namespace

Net Net::FromEnv()
{
    Net net;
    const char *serverNs = std::getenv("LAN_SERVER_NS");
    const char *serverAddr = std::getenv("LAN_SERVER_ADDR");
    const auto ns = words(std::getenv("LAN_HOST_NS"));
    const auto addrs = words(std::getenv("LAN_HOST_ADDRS"));
    // The two lists pair up by position, the second name with the second address, so their lengths
    // must agree.
    if (!serverNs || !serverAddr || ns.empty() || ns.size() != addrs.size())
        die("run me under scripts/lan.sh (LAN_SERVER_NS, LAN_HOST_NS ... are not set)");
    // Opened while still in the original namespace; SocketIn needs it to find the way back.
    net.homeFd = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    net.server = {serverNs, serverAddr, openNs(serverNs)};
    for (std::size_t i = 0; i < ns.size(); ++i)
        net.hosts.push_back({ns[i], addrs[i], openNs(ns[i])});
    return net;
}

int Net::SocketIn(const Host &h, int type) const
{
    // setns moves only the calling thread. The socket belongs to the namespace it was created in,
    // even after the thread returns home.
    if (setns(h.nsFd, CLONE_NEWNET) != 0)
        die("setns " + h.ns + ": " + std::strerror(errno));
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Saved at once, because the setns below may overwrite errno before the socket result is
    // checked.
    const int err = errno;
    if (setns(homeFd, CLONE_NEWNET) != 0)
        die(std::string("setns back: ") + std::strerror(errno));
    if (fd < 0)
        die(std::string("socket: ") + std::strerror(err));
    return fd;
}

pid_t Net::SpawnIn(const Host &h, const std::vector<std::string> &args, const std::string &logPath) const
{
    // Built before fork, since allocating in the child is not safe if another thread held the heap
    // lock. The pointers borrow from args, which outlives the exec.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        die("cannot open " + logPath);
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        // Only calls that are safe after fork from here on.
        if (setns(h.nsFd, CLONE_NEWNET) != 0)
            _exit(126);
        // The copies made by dup2 lose close-on-exec, so the new program keeps its output while
        // the log descriptor itself closes.
        dup2(log, 1);
        dup2(log, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit avoids flushing stdio buffers copied from the parent.
        _exit(127);
    }
    ::close(log);
    children().push_back(pid);
    return pid;
}

int connectTo(int fd, const std::string &addr, int port)
{
    const sockaddr_in sa = sockaddrOf(addr, port);
    // On a non-blocking socket EINPROGRESS means the attempt is under way, so a returned fd does
    // not yet prove a connection.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)
        return -1;
    return fd;
}

int listenOn(int fd, const std::string &addr, int port)
{
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = sockaddrOf(addr, port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0)
        return -1;
    int type = 0;
    socklen_t len = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    // Datagram sockets are ready once bound; only streams need to listen.
    if (type == SOCK_STREAM && ::listen(fd, 1024) != 0)
        return -1;
    return fd;
}

double cpuSeconds(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char buf[2048] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name in brackets may itself hold blanks or brackets, so fields are counted from
    // the last ')'. Two characters on is field 3; eleven fields are skipped to reach 14 and 15,
    // user and system time in clock ticks.
    const char *p = std::strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p ||
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double peakRssMiB(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::atof(line + 6);
    // VmHWM is given in kB, so 20480 becomes 20 MiB; a missing line leaves 0.
    std::fclose(f);
    return kb / 1024.0;
}

bool stopProcess(pid_t pid)
{
    // Forgotten first, so a later die cannot signal a pid that has been reaped and perhaps reused.
    std::erase(children(), pid);
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // Nearest rank, without interpolation: for five values and p = 90, 0.9 * 4 = 3.6 rounds to
    // index 4, the largest.
    const std::size_t i = std::min(v.size() - 1, std::size_t(std::lround(p / 100.0 * double(v.size() - 1))));
    return v[i];
}

void figure(const std::string &key, double value)
{
    std::printf("%s %.6g\n", key.c_str(), value);
    std::fflush(stdout);
}

} // namespace lan
