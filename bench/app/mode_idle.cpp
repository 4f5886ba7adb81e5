/*
 * Measures what a connected but quiet window costs in processor time, by reading two CPU counters
 * and the clock on either side of a plain event loop run.
 */
#include "Modes.h"
#include "Support.h"

namespace benchapp {

// CPU of the connected window with nothing arriving.
int runIdle(const char *address, double seconds)
{
    const pid_t server = startServer(address, {"--max-clients", "8"});
    auto window = openWindow();
    if (!connectWindow(*window, address, QStringLiteral("IDLE")))
        die("the window did not connect to tarvolo-server");
    pumpUntil([] { return false; }, 2000); // the roster sweep and label settle
    const double cpu0 = cpuSeconds();
    const double rusage0 = rusageSeconds();
    const qint64 t0 = nowNs();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu1 = cpuSeconds();
    const double rusage1 = rusageSeconds();
    const double wall = double(nowNs() - t0) / 1e9;
    stop(server);
    // Percent of one core over the time that really passed, not the time asked for: 0.3 CPU
    // seconds in 30 s gives 1.0.
    key("idle.cpu_percent", (cpu1 - cpu0) / wall * 100.0);
    key("idle.rusage_percent", (rusage1 - rusage0) / wall * 100.0);
    key("idle.seconds", wall);
    return 0;
}

} // namespace benchapp
