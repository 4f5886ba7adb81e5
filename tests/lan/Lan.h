#pragma once
// The hosts that scripts/lan.sh made, as this process reaches them: a socket is
// made inside a host's network namespace and keeps it, so one process can
// speak from every host at once. Programs are started inside a host the same
// way. Standard C++ and POSIX only.
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lan {

struct Host {
    std::string ns; // name under /run/netns
    std::string addr; // its IPv4 address
    int nsFd = -1;
};

struct Net {
    Host server;
    std::vector<Host> hosts;
    int homeFd = -1;

    // From the LAN_* variables of scripts/lan.sh; exits with a message when
    // they are missing.
    static Net FromEnv();
    // A non-blocking socket of type (SOCK_STREAM, SOCK_DGRAM) inside h.
    int SocketIn(const Host &h, int type) const;
    // args[0] started inside h, its output appended to logPath.
    pid_t SpawnIn(const Host &h, const std::vector<std::string> &args, const std::string &logPath) const;
};

[[noreturn]] void die(const std::string &what);

std::int64_t nowNs();
inline double msBetween(std::int64_t a, std::int64_t b) { return double(b - a) / 1e6; }

// Starts a non-blocking connect to addr:port; -1 when the socket cannot be made.
int connectTo(int fd, const std::string &addr, int port);
int listenOn(int fd, const std::string &addr, int port);

// The process's CPU time (user + system) and its peak resident size.
double cpuSeconds(pid_t pid);
double peakRssMiB(pid_t pid);

// SIGTERM, then up to 5 s for it to end; true when it exited with status 0.
bool stopProcess(pid_t pid);

double percentile(std::vector<double> v, double p);

// "key value" on standard output.
void figure(const std::string &key, double value);

// A few examples of each kind of fault, for the report.
struct Examples {
    std::map<std::string, std::vector<std::string>> byKind;
    void Add(const std::string &kind, const std::string &text)
    {
        auto &v = byKind[kind];
        if (v.size() < 3)
            v.push_back(text);
    }
    void Merge(const Examples &other, const std::string &prefix)
    {
        for (const auto &[kind, texts] : other.byKind)
            for (const auto &t : texts)
                Add(kind, prefix + t);
    }
    std::string Text(const std::string &indent) const
    {
        std::string out;
        for (const auto &[kind, texts] : byKind)
            for (const auto &t : texts)
                out += "\n" + indent + t;
        return out;
    }
};

// A small reproducible random source.
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) { }
    std::uint64_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Uniform in [lo, hi].
    double Uniform(double lo, double hi) { return lo + (hi - lo) * double(Next() % 1000001) / 1e6; }
    std::size_t Below(std::size_t n) { return std::size_t(Next() % n); }
};

} // namespace lan
