/*
 * Runs the same timer probe twice on the connected window's event loop: for one second before the
 * feeder starts, then while a feeder sends paced lines through the server. The tap's byte count
 * ends the loaded run, or a watchdog does if lines go missing. The figures are printed either way,
 * and the return value tells the two endings apart.
 */
#include "Modes.h"
#include "Support.h"

namespace benchapp {

// The longest stall of the event loop while lines arrive from tarvolo-server:
// how late a precise 10 ms timer fires, worst case.
int runStall(const char *address, qint64 lines, double rate, const std::string &tag)
{
    auto started = windowOnServer(address);
    const pid_t server = started.first;
    std::unique_ptr<frmMain> window = std::move(started.second);
    ChatTap tap(*window);

    // The same timer with nothing arriving, for scale.
    auto measure = [](QEventLoop &loop, double &worstMs, qint64 &ticks) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        qint64 last = nowNs();
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = nowNs();
            // Lateness is the gap since the previous firing less the interval: a firing 37 ms
            // after the last counts as 27 ms. Early firings come out negative and cannot lower the
            // maximum, which starts at 0.
            worstMs = std::max(worstMs, double(now - last) / 1e6 - 10.0);
            last = now;
            ++ticks;
        });
        timer.start();
        loop.exec();
    };
    double idleWorst = 0;
    qint64 idleTicks = 0;
    {
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        measure(loop, idleWorst, idleTicks);
    }

    Feeder feeder;
    feeder.server = address;
    std::string src = address;
    src = src.substr(0, src.rfind('.') + 1) + std::to_string(std::stoi(src.substr(src.rfind('.') + 1)) + 1);
    feeder.source = src;
    feeder.lines = lines;
    feeder.rate = rate;
    const qint64 want = lines * kLineBytes;
    double worst = 0;
    qint64 ticks = 0;
    qint64 t0 = 0, t1 = 0;
    {
        QEventLoop loop;
        tap.afterHandler = [&] {
            if (tap.bytes >= want) {
                // Stays 0 unless every wanted byte arrived, so it doubles as the success flag
                // below.
                t1 = nowNs();
                loop.quit();
            }
        };
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The ideal sending time plus 20 s of slack: 100,000 lines at 50,000 a second allow 22 s.
        watchdog.start(int(double(lines) / rate * 1000) + 20000);
        t0 = nowNs();
        feeder.Start();
        measure(loop, worst, ticks);
    }
    feeder.Join();
    stop(server);
    if (!feeder.error.empty())
        die(feeder.error);
    if (t1 == 0)
        std::fprintf(
            stderr, "bench_app: only %lld of %lld bytes arrived\n", (long long)tap.bytes, (long long)want);
    const std::string k = tag.empty() ? "stall." : "stall." + tag + ".";
    key((k + "worst_ms").c_str(), worst);
    key((k + "idle_worst_ms").c_str(), idleWorst);
    key((k + "lines").c_str(), double(tap.bytes) / kLineBytes);
    key((k + "arrivals").c_str(), double(tap.arrivals));
    key((k + "seconds").c_str(), t1 ? double(t1 - t0) / 1e9 : 0);
    key((k + "ticks").c_str(), double(ticks));
    return t1 ? 0 : 1;
}

} // namespace benchapp
