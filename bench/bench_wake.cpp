// The floor under any program that shows lines as they come: a bare poll() and
// read() loop on a loopback TCP connection, fed at a steady rate, with no
// toolkit, no decoding and nothing drawn. Prints the reader's CPU a wake and a
// line; what a window spends above this is its own.
// Usage: bench_wake ADDRESS RATE SECONDS [TAG]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kLineBytes = 62; // as the window benchmarks' lines
constexpr unsigned short kPort = 47123;

long long clockNs(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "bench_wake: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_wake ADDRESS RATE SECONDS [TAG]\n");
        return 2;
    }
    const double rate = std::atof(argv[2]);
    const double seconds = std::atof(argv[3]);
    const std::string tag = argc > 4 ? std::string(".") + argv[4] : std::string();

    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kPort);
    if (inet_pton(AF_INET, argv[1], &at.sin_addr) != 1 || (ntohl(at.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "bench_wake: a loopback address is needed\n");
        return 2;
    }
    const int one = 1;
    const int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lst < 0 || setsockopt(lst, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(lst, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(lst, 1) != 0)
        die("listen");
    const int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (reader < 0 || connect(reader, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        die("connect");
    const int writer = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    if (writer < 0 || setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        die("accept");

    // One line a write, at its due time, as a server relays them.
    const long long lines = static_cast<long long>(rate * seconds);
    std::thread feed([&] {
        char line[kLineBytes];
        std::fill(std::begin(line), std::end(line), 'x');
        const long long t0 = clockNs(CLOCK_MONOTONIC);
        for (long long k = 0; k < lines; ++k) {
            const long long due = t0 + static_cast<long long>(double(k) * 1e9 / rate);
            const timespec ts{due / 1000000000LL, due % 1000000000LL};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            if (write(writer, line, sizeof line) != sizeof line)
                break;
        }
        shutdown(writer, SHUT_WR);
    });

    char buf[65536];
    long long wakes = 0, got = 0;
    const long long cpu0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
    for (;;) {
        pollfd p{reader, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            die("poll");
        const ssize_t n = read(reader, buf, sizeof buf);
        if (n <= 0)
            break;
        got += n;
        ++wakes;
    }
    const double cpuUs = double(clockNs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / 1e3;
    feed.join();
    const double shown = double(got) / kLineBytes;
    const std::string k = "wake." + std::to_string(int(rate)) + tag;
    std::printf("%s.cpu_us_per_wake %.3f\n", k.c_str(), cpuUs / double(wakes ? wakes : 1));
    std::printf("%s.cpu_us_per_line %.3f\n", k.c_str(), cpuUs / (shown > 0 ? shown : 1));
    std::printf("%s.lines_per_wake %.3f\n", k.c_str(), shown / double(wakes ? wakes : 1));
    close(reader);
    close(writer);
    close(lst);
    return 0;
}
