// bench_app: figures for the whole program, the real window (mdlMain::Main) fed through its
// own handlers, each beside a reference measured in the same process. One run
// per call; scripts/bench.sh runs each five times and takes the medians.
//
//   bench_app launch KEY PROGRAM [ARG]  exec to PROGRAM's first painted frame, ms
//   bench_app arrivals window|plain|decode [N] [BUDGET_S]
//   bench_app memory N                  resident bytes a transcript line
//   bench_app stall ADDRESS [LINES] [LINES_PER_S] [TAG]
//   bench_app latency ADDRESS [LINES] [TAG]  stand-in server's write to the handler's end and to the frame
//   bench_app latency-outside SERVER LINES TAG  the same through a tarvolo-server already running at
//                                       SERVER, from the write of a user's line (BENCH_NETNS=NAME:
//                                       the window's sockets in network namespace NAME);
//   bench_app line-client SERVER LINES GAP_MS  that user, a line every GAP_MS to twice that
//   bench_app window-sender SERVER LINES GAP_MS  that user in a real window, typing into it and
//                                       choosing Send (BENCH_NETNS as above)
//   bench_app echo ADDRESS [LINES]      bare socket echo round trip
//   bench_app idle ADDRESS [SECONDS]    CPU while connected and idle
//   bench_app steady ADDRESS RATE [SECONDS] [TAG]  main-thread CPU a line at RATE lines a second
//
// Every figure is one "key value" line on standard output. The window needs a
// display (scripts/bench.sh runs these under tests/with-x11.sh). Servers are
// started here, bound to the loopback address given. BENCH_TRACE_MS and
// BENCH_FRAMES (see TracingApp) show where the event loop's time goes.
#include "Modes.h"
#include "Support.h"

namespace {

using namespace benchapp;

class TracingApp : public QApplication {
public:
    TracingApp(int &argc, char **argv) : QApplication(argc, argv)
    {
        if (const char *t = std::getenv("BENCH_TRACE_MS"))
            m_thresholdNs = qint64(std::atof(t) * 1e6);
        m_frames = std::getenv("BENCH_FRAMES") != nullptr;
    }
    ~TracingApp() override
    {
        for (const auto &[what, ms] : m_paints)
            std::fprintf(stderr, "frames %-40s n=%-5zu p50=%.3f p90=%.3f max=%.3f ms\n", what.c_str(),
                ms.size(), percentile(ms, 50), percentile(ms, 90), percentile(ms, 100));
    }
    bool notify(QObject *o, QEvent *e) override
    {
        const int type = e->type();
        if (CpuProfile *prof = CpuProfile::s_active)
            return profiled(*prof, o, e);
        if (EventWatch *watch = EventWatch::s_active) {
            watch->Before(o, e);
            const bool r = QApplication::notify(o, e);
            watch->After(o, e);
            return r;
        }
        const bool frame = m_frames && (type == QEvent::Paint || type == QEvent::UpdateRequest);
        if (m_thresholdNs <= 0 && !frame)
            return QApplication::notify(o, e);
        // Named before delivery: the event may delete its receiver.
        const char *cls = o->metaObject()->className();
        const QString name = o->objectName();
        ++m_depth;
        const qint64 t0 = nowNs();
        const bool r = QApplication::notify(o, e);
        const qint64 dt = nowNs() - t0;
        --m_depth;
        if (m_thresholdNs > 0 && dt > m_thresholdNs)
            std::fprintf(stderr, "trace %*s%.3f ms event %d to %s %s\n", m_depth * 2, "", double(dt) / 1e6,
                type, cls, qPrintable(name));
        if (frame)
            m_paints[std::string(type == QEvent::Paint ? "paint " : "frame ") + cls + " " +
                name.toStdString()]
                .push_back(double(dt) / 1e6);
        return r;
    }

private:
    bool profiled(CpuProfile &prof, QObject *o, QEvent *e)
    {
        const int type = e->type();
        const qint64 t0 = threadCpuNs();
        const bool socket = m_depth == 0 && type == QEvent::SockAct;
        if (socket)
            prof.inSocket = true;
        ++m_depth;
        const bool r = QApplication::notify(o, e);
        --m_depth;
        if (socket)
            prof.inSocket = false;
        const double dt = double(threadCpuNs() - t0);
        using P = CpuProfile;
        P::Part part = P::KParts;
        if (type == QEvent::Paint && o == prof.transcript)
            part = P::TranscriptPaint;
        else if (type == QEvent::Paint && o == prof.scrollBar)
            part = P::ScrollBarPaint;
        else if (m_depth == 0) {
            if (type == QEvent::SockAct)
                part = P::Socket;
            else if (type == QEvent::MetaCall && o == prof.chatSocket)
                part = P::Arrival;
            else if (type == QEvent::UpdateRequest || type == QEvent::Paint)
                part = P::Frame;
            else if (type == QEvent::Timer)
                part = P::Timers;
            else
                part = P::Other;
        }
        if (part != P::KParts) {
            prof.ns[part] += dt;
            ++prof.count[part];
        }
        return r;
    }

    qint64 m_thresholdNs = 0;
    bool m_frames = false;
    int m_depth = 0;
    std::map<std::string, std::vector<double>> m_paints;
};

} // namespace

int main(int argc, char **argv)
{
    using namespace benchapp;
    std::signal(SIGPIPE, SIG_IGN);
    // Stopped from outside (a time limit): the servers go too.
    std::signal(SIGTERM, [](int) {
        for (const pid_t pid : children())
            kill(pid, SIGTERM);
        _exit(1);
    });
    const std::string mode = argc > 1 ? argv[1] : "";
    auto num = [&](int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; };

    // Modes without a window.
    if (mode == "launch" && argc >= 4)
        return runLaunch(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "line-server" && argc == 4)
        return runLineServer(argv[2], qint64(num(3, 1000)));
    if (mode == "echo-peer" && argc == 4)
        return runEchoPeer(argv[2], std::atoi(argv[3]));
    if (mode == "line-client" && argc == 5)
        return runLineClient(argv[2], qint64(num(3, 1000)), num(4, 10));
    if (mode == "echo" && argc >= 3)
        return runEcho(argv[2], qint64(num(3, 1000)));

    // The window's modes start Qt as the program does: Qt sees only the name.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    TracingApp app(qtArgc, qtArgv);
    if (mode == "arrivals" && argc >= 3)
        return runArrivals(QString::fromLatin1(argv[2]), qint64(num(3, 100000)), num(4, 0));
    if (mode == "memory" && argc == 3)
        return runMemory(qint64(num(2, 100000)));
    if (mode == "stall" && argc >= 3)
        return runStall(argv[2], qint64(num(3, 100000)), num(4, 100000), argc > 5 ? argv[5] : "");
    if (mode == "latency" && argc >= 3)
        return runLatency(argv[2], qint64(num(3, 1000)), argc > 4 ? argv[4] : "");
    if (mode == "latency-outside" && argc == 5)
        return runLatency(argv[2], qint64(num(3, 1000)), argv[4], true);
    if (mode == "window-sender" && argc == 5)
        return runWindowSender(argv[2], qint64(num(3, 1000)), num(4, 100));
    if (mode == "idle" && argc >= 3)
        return runIdle(argv[2], num(3, 30));
    if (mode == "steady" && argc >= 4)
        return runSteady(argv[2], num(3, 10000), num(4, 10), argc > 5 ? argv[5] : "");
    std::fprintf(stderr, "usage: see the top of bench/app/main.cpp\n");
    return 2;
}
