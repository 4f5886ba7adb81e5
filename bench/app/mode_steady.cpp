#include "Modes.h"
#include "Support.h"

namespace benchapp {

// Main-thread CPU a line at a steady rate of lines from tarvolo-server, shown in
// the real window, beside the floor of the same run: the same lines read from
// Winsock1 and decoded, nothing shown. Prints where the CPU went, by event,
// from a second span with the per-event profiler on, and that span's total.
int runSteady(const char *address, double rate, double seconds, const std::string &tag)
{
    auto started = windowOnServer(address);
    const pid_t server = started.first;
    std::unique_ptr<frmMain> window = std::move(started.second);
    ChatTap tap(*window);
    CpuProfile prof;
    prof.transcript = window->Text1->viewport();
    prof.scrollBar = window->Text1->verticalScrollBar();
    prof.chatSocket = window->Winsock1;
    const std::string base = address;
    const std::string prefix = base.substr(0, base.rfind('.') + 1);
    const int last = std::stoi(base.substr(base.rfind('.') + 1));

    // A span of the plain event loop, with no timer of this benchmark's own in
    // it; profiled, CPU by event goes to prof.
    struct Span {
        double cpuNs = 0;
        double lines = 0;
        double wallS = 0;
    };
    auto span = [&](double s, bool profiled) {
        Span sp;
        const qint64 bytes0 = tap.bytes;
        std::fill(std::begin(prof.ns), std::end(prof.ns), 0.0);
        std::fill(std::begin(prof.count), std::end(prof.count), 0);
        prof.handlerInSocketNs = 0;
        CpuProfile::s_active = profiled ? &prof : nullptr;
        const qint64 cpu0 = threadCpuNs(), wall0 = nowNs();
        {
            QEventLoop loop;
            QTimer::singleShot(int(s * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        sp.cpuNs = double(threadCpuNs() - cpu0);
        sp.wallS = double(nowNs() - wall0) / 1e9;
        CpuProfile::s_active = nullptr;
        sp.lines = double(tap.bytes - bytes0) / kLineBytes;
        return sp;
    };
    // The profiler's clock reads cost CPU of their own: the headline is taken
    // with it off, the breakdown over a second, shorter span with it on.
    const double profiledS = std::max(1.0, seconds / 2);
    struct Phase {
        Span plain, profiled;
    };
    auto phase = [&](int n, bool shown) {
        // The handler (the session's, or for the floor one that only takes the
        // bytes) is called from a wrapper that times it while profiling.
        chat::Session &session = window->Session();
        QObject::disconnect(window->Winsock1, &net::Winsock::DataArrival, &session, nullptr);
        const QMetaObject::Connection handler = QObject::connect(
            window->Winsock1, &net::Winsock::DataArrival, &session, [&session, shown](qint32 n) {
                CpuProfile *p = CpuProfile::s_active;
                const qint64 t0 = p ? threadCpuNs() : 0;
                if (shown)
                    session.Winsock1_DataArrival(n);
                else
                    (void)session.Socket(chat::Channel::Chat).GetData();
                if (p && p->inSocket)
                    p->handlerInSocketNs += double(threadCpuNs() - t0);
            });
        Feeder feeder;
        feeder.server = address;
        feeder.source = prefix + std::to_string(last + n);
        feeder.nick = "FEED" + std::to_string(n);
        feeder.rate = rate;
        feeder.lines = qint64(rate * (seconds + profiledS + 2));
        feeder.Start();
        // A second to settle, then the measured spans.
        const qint64 warm = qint64(rate) * kLineBytes;
        if (!pumpUntil([&] { return tap.bytes >= warm; }, 20000))
            die("the feeder's lines did not arrive");
        Phase ph;
        ph.plain = span(seconds, false);
        ph.profiled = span(profiledS, true);
        feeder.Join();
        if (!feeder.error.empty())
            die(feeder.error);
        // Drain what is still on its way.
        pumpUntil([] { return false; }, 500);
        tap.bytes = 0;
        QObject::disconnect(handler);
        QObject::connect(
            window->Winsock1, &net::Winsock::DataArrival, &session, &chat::Session::Winsock1_DataArrival);
        return ph;
    };
    const Phase fl = phase(1, false);
    CpuProfile floorProf = prof;
    const Phase sh = phase(2, true);
    stop(server);
    const std::string k = "steady." + std::to_string(int(rate)) + (tag.empty() ? "" : "." + tag);
    const auto perLine = [](const Span &sp, double ns) { return ns / 1e3 / std::max(1.0, sp.lines); };
    key((k + ".cpu_us_per_line").c_str(), perLine(sh.plain, sh.plain.cpuNs));
    key((k + ".floor_us_per_line").c_str(), perLine(fl.plain, fl.plain.cpuNs));
    key((k + ".lines_per_s").c_str(), sh.plain.lines / sh.plain.wallS);
    key((k + ".profiled_cpu_us_per_line").c_str(), perLine(sh.profiled, sh.profiled.cpuNs));
    key((k + ".profiled_floor_us_per_line").c_str(), perLine(fl.profiled, fl.profiled.cpuNs));
    const auto moveHandler = [](CpuProfile &p) {
        p.ns[CpuProfile::Socket] -= p.handlerInSocketNs;
        p.ns[CpuProfile::Arrival] += p.handlerInSocketNs;
    };
    moveHandler(prof);
    moveHandler(floorProf);
    double inEvents = 0;
    for (int i = 0; i < CpuProfile::KParts; ++i) {
        key((k + "." + CpuProfile::kNames[i] + "_us").c_str(), perLine(sh.profiled, prof.ns[i]));
        key((k + "." + CpuProfile::kNames[i] + "_n").c_str(), double(prof.count[i]));
        if (i != CpuProfile::TranscriptPaint && i != CpuProfile::ScrollBarPaint)
            inEvents += prof.ns[i];
    }
    key((k + ".loop_us").c_str(), perLine(sh.profiled, sh.profiled.cpuNs - inEvents));
    key((k + ".floor_socket_us").c_str(), perLine(fl.profiled, floorProf.ns[CpuProfile::Socket]));
    key((k + ".floor_arrival_us").c_str(), perLine(fl.profiled, floorProf.ns[CpuProfile::Arrival]));
    return 0;
}

} // namespace benchapp
