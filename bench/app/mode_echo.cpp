/*
 * Measures the bare cost of sending one fixed-size line over TCP and reading it back. runEcho
 * starts this same executable again as the peer, which answers in runEchoPeer, and waits for each
 * echo before sending the next line.
 */
#include "Modes.h"
#include "Support.h"

namespace benchapp {

// The bare reference: the same lines, the same pacing, echoed by a plain
// blocking process; round trip from write to the echo's read.
int runEchoPeer(const char *address, int port)
{
    const int fd = connectTo(address, port);
    if (fd < 0)
        return 1;
    char buf[kLineBytes];
    while (readExactly(fd, buf, sizeof buf))
        if (!sendAll(fd, buf, sizeof buf))
            break;
    return 0;
}

int runEcho(const char *address, qint64 lines)
{
    // Port 0 lets the kernel choose; listening before the spawn means the peer finds the socket
    // ready.
    const int lst = listenOn(address, 0);
    const pid_t peer = spawn({selfPath(), "echo-peer", address, std::to_string(portOf(lst))});
    const int fd = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        die("echo peer did not connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> rtt;
    quint64 x = 88172645463325252ULL;
    qint64 next = nowNs() + 100000000;
    char back[kLineBytes];
    for (qint64 k = 0; k < lines; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Deadlines are absolute, so one slow round trip does not push back the later ones.
        next += 2500000 + qint64(x % 1000000);
        sleepUntil(next);
        const std::string line = makeLine(k, "<SRV> ");
        const qint64 t = nowNs();
        if (!sendAll(fd, line.data(), line.size()) || !readExactly(fd, back, sizeof back))
            die("echo");
        rtt.push_back(double(nowNs() - t) / 1e6);
    }
    // Closing ends the peer's blocking read; without it the waitpid below would not return.
    close(fd);
    close(lst);
    int status = 0;
    waitpid(peer, &status, 0);
    key("echo.p50_ms", percentile(rtt, 50));
    key("echo.p99_ms", percentile(rtt, 99));
    return 0;
}

} // namespace benchapp
