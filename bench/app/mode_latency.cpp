#include "Modes.h"
#include "Support.h"

namespace benchapp {

// Stand-in server for the latency run: takes the four connections, then writes
// lines carrying the moment of their write, a few milliseconds apart.
int runLineServer(const char *address, qint64 lines)
{
    int lst[4];
    for (int c = 0; c < 4; ++c)
        lst[c] = listenOn(address, kPorts[c]);
    std::printf("ready\n");
    std::fflush(stdout);
    int conn[4] = {-1, -1, -1, -1};
    for (int accepted = 0; accepted < 4;) {
        pollfd p[4];
        for (int c = 0; c < 4; ++c)
            p[c] = {conn[c] < 0 ? lst[c] : -1, POLLIN, 0};
        if (poll(p, 4, 20000) <= 0)
            return 1;
        for (int c = 0; c < 4; ++c)
            if (p[c].revents & POLLIN) {
                conn[c] = accept4(lst[c], nullptr, nullptr, SOCK_CLOEXEC);
                const int one = 1;
                setsockopt(conn[c], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ++accepted;
            }
    }
    usleep(500000);
    quint64 x = 88172645463325252ULL;
    qint64 next = nowNs();
    for (qint64 k = 0; k < lines; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        next += 2500000 + qint64(x % 1000000); // 2.5 to 3.5 ms: no lock-step with the 60 Hz paint
        sleepUntil(next);
        char line[kLineBytes + 1];
        const qint64 t = nowNs();
        std::snprintf(line, sizeof line, "<SRV> %020lld %s", (long long)t, makeLine(k, "").c_str());
        if (!sendAll(conn[0], line, kLineBytes))
            return 1;
    }
    // Until the client hangs up.
    char buf[256];
    pollfd p{conn[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(conn[0], buf, sizeof buf) > 0) { }
    return 0;
}

// A line's write in the server to the end of the window's handler that appended it.
int runLatency(const char *address, qint64 lines)
{
    int out = -1;
    const pid_t standIn = spawn({selfPath(), "line-server", address, std::to_string(lines)}, &out);
    char ready[16] = {};
    if (read(out, ready, sizeof ready - 1) <= 0)
        die("stand-in server did not start");
    auto window = openWindow();
    ChatTap tap(*window);
    std::vector<qint64> writtenAt;
    std::vector<double> latencyMs;
    std::size_t counted = 0;
    tap.onBytes = [&](const QByteArray &b) {
        for (qsizetype at = b.indexOf("<SRV> "); at >= 0; at = b.indexOf("<SRV> ", at + 1))
            writtenAt.push_back(b.mid(at + 6, 20).toLongLong());
    };
    tap.afterHandler = [&] {
        const qint64 end = nowNs();
        for (; counted < writtenAt.size(); ++counted)
            latencyMs.push_back(double(end - writtenAt[counted]) / 1e6);
    };
    int up = 0;
    QObject::connect(window->Winsock1, &net::Winsock::ConnectEvent, [&up] { ++up; });
    window->TxtNick->SetText(QStringLiteral("BENCH"));
    window->Text3->SetText(QString::fromLatin1(address));
    window->CmdConnect_Click();
    const bool ok = pumpUntil([&] { return qint64(latencyMs.size()) >= lines; }, int(lines * 4 + 15000));
    stop(standIn);
    close(out);
    if (!ok)
        die("lines from the stand-in server went missing");
    key("latency.p50_ms", percentile(latencyMs, 50));
    key("latency.p99_ms", percentile(latencyMs, 99));
    key("latency.max_ms", percentile(latencyMs, 100));
    key("latency.arrivals", double(tap.arrivals));
    return 0;
}

} // namespace benchapp
