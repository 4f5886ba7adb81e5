#include "Modes.h"
#include "Support.h"

namespace benchapp {

// Main-thread CPU a line at a steady rate of lines from tarvolo-server, shown in
// the real window, beside the floor of the same run: the same lines read from
// Winsock1 and decoded, nothing shown. Prints where the CPU went, by event.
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

    struct Phase {
        double cpuNs = 0;
        double lines = 0;
        double wallS = 0;
    };
    auto phase = [&](int n, bool shown) {
        QMetaObject::Connection floor;
        if (!shown) {
            QObject::disconnect(window->Winsock1, &net::Winsock::DataArrival, window.get(), nullptr);
            floor = QObject::connect(window->Winsock1, &net::Winsock::DataArrival, window.get(),
                [&w = *window](qint32) { (void)w.Winsock1->GetData(); });
        }
        Feeder feeder;
        feeder.server = address;
        feeder.source = prefix + std::to_string(last + n);
        feeder.nick = "FEED" + std::to_string(n);
        feeder.rate = rate;
        feeder.lines = qint64(rate * (seconds + 2));
        feeder.start();
        // A second to settle, then the measured span.
        const qint64 warm = qint64(rate) * kLineBytes;
        if (!pumpUntil([&] { return tap.bytes >= warm; }, 20000))
            die("the feeder's lines did not arrive");
        Phase ph;
        const qint64 bytes0 = tap.bytes;
        std::fill(std::begin(prof.ns), std::end(prof.ns), 0.0);
        std::fill(std::begin(prof.count), std::end(prof.count), 0);
        CpuProfile::active = &prof;
        const qint64 cpu0 = threadCpuNs(), wall0 = nowNs();
        {
            // The plain event loop, with no timer of this benchmark's own in it.
            QEventLoop loop;
            QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ph.cpuNs = double(threadCpuNs() - cpu0);
        ph.wallS = double(nowNs() - wall0) / 1e9;
        CpuProfile::active = nullptr;
        ph.lines = double(tap.bytes - bytes0) / kLineBytes;
        feeder.join();
        if (!feeder.error.empty())
            die(feeder.error);
        // Drain what is still on its way.
        pumpUntil([] { return false; }, 500);
        tap.bytes = 0;
        if (!shown) {
            QObject::disconnect(floor);
            QObject::connect(
                window->Winsock1, &net::Winsock::DataArrival, window.get(), &frmMain::Winsock1_DataArrival);
        }
        return ph;
    };
    const Phase fl = phase(1, false);
    const CpuProfile floorProf = prof;
    const Phase sh = phase(2, true);
    stop(server);
    const std::string k = "steady." + std::to_string(int(rate)) + (tag.empty() ? "" : "." + tag);
    key((k + ".cpu_us_per_line").c_str(), sh.cpuNs / 1e3 / std::max(1.0, sh.lines));
    key((k + ".floor_us_per_line").c_str(), fl.cpuNs / 1e3 / std::max(1.0, fl.lines));
    key((k + ".lines_per_s").c_str(), sh.lines / sh.wallS);
    double inEvents = 0;
    for (int i = 0; i < CpuProfile::kParts; ++i) {
        key((k + "." + CpuProfile::kNames[i] + "_us").c_str(), prof.ns[i] / 1e3 / std::max(1.0, sh.lines));
        key((k + "." + CpuProfile::kNames[i] + "_n").c_str(), double(prof.count[i]));
        if (i != CpuProfile::TranscriptPaint && i != CpuProfile::ScrollBarPaint)
            inEvents += prof.ns[i];
    }
    key((k + ".loop_us").c_str(), (sh.cpuNs - inEvents) / 1e3 / std::max(1.0, sh.lines));
    key((k + ".floor_socket_us").c_str(), floorProf.ns[CpuProfile::Socket] / 1e3 / std::max(1.0, fl.lines));
    key((k + ".floor_arrival_us").c_str(), floorProf.ns[CpuProfile::Arrival] / 1e3 / std::max(1.0, fl.lines));
    return 0;
}

} // namespace benchapp
