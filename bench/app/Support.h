#pragma once
// What every mode of bench_app shares: figures on standard output, clocks,
// lines, sockets and child processes, the window opened and connected as the
// user would, and the peers that feed it. All runs talk to loopback only.
#include "app/mdlMain.h"
#include "chat/Session.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/AnsiCodec.h"
#include "net/Winsock.h"
#include "ui/frmMain.h"
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace benchapp {

inline constexpr int kLineBytes = 60;
inline constexpr int kPorts[4] = {10420, 4201, 10081, 10082}; // chat, roster, leave, join
inline constexpr const char *kArrivalAddr = "127.0.0.202"; // socket pair of the arrivals run

// Servers and peers started here; a failed run takes them down with it.
std::vector<pid_t> &children();

[[noreturn]] void die(const std::string &what);

qint64 nowNs();

void sleepUntil(qint64 ns);

void key(const char *name, double value);

double percentile(std::vector<double> v, double p);

long rssBytes();

// utime + stime of the whole process, in seconds.
double cpuSeconds();

// The same from getrusage: microseconds, threads that have ended included.
double rusageSeconds();

// Chat line i, exactly kLineBytes long, starting with prefix.
std::string makeLine(qint64 i, const std::string &prefix);

// 4,096 different lines from 97 senders, made before anything is timed.
const std::vector<std::string> &linePool();

sockaddr_in addressOf(const char *ip, int port);

int listenOn(const char *ip, int port);

int portOf(int fd);

// Blocking connect, from source when given; -1 when refused.
int connectTo(const char *ip, int port, const char *source = nullptr);

bool sendAll(int fd, const char *data, std::size_t n);

bool readExactly(int fd, char *buf, std::size_t n);

// Starts a program; its standard output goes to a pipe (outFd) or to /dev/null.
// It is sent SIGTERM should this process die first.
pid_t spawn(const std::vector<std::string> &args, int *outFd = nullptr);

void stop(pid_t pid);

std::string selfPath();

// tarvolo-server on address, ready once its last port accepts.
pid_t startServer(const char *address, std::vector<std::string> extra = {});

// Runs the event loop until done() holds or timeoutMs have passed.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs);

// The program's start-up, then until the window is on screen and painted.
std::unique_ptr<frmMain> openWindow();

// Connect as the user would (nickname, server, Connect); true once all four
// channels are up and the server has listed the nickname on the roster.
bool connectWindow(frmMain &w, const char *address, const QString &nick);

// tarvolo-server on address and the window connected to it. Every message
// leaves the server in a write of its own; with the default gap between writes
// 100,000 lines would take five minutes to be sent.
std::pair<pid_t, std::unique_ptr<frmMain>> windowOnServer(const char *address);

qint64 threadCpuNs();

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Counts what reaches Winsock1 and runs a callback after the session's handler
// has returned (slots run in the order they were connected).
struct ChatTap {
    frmMain &w;
    qint64 bytes = 0;
    qint64 arrivals = 0;
    std::function<void(const QByteArray &)> onBytes;
    std::function<void()> afterHandler;
    QMetaObject::Connection taken, link;

    explicit ChatTap(frmMain &window) : w(window)
    {
        taken = QObject::connect(w.Winsock1, &net::Winsock::DataTaken, [this](const QByteArray &b) {
            bytes += b.size();
            if (onBytes)
                onBytes(b);
        });
        link = QObject::connect(w.Winsock1, &net::Winsock::DataArrival, [this](qint32) {
            ++arrivals;
            if (afterHandler)
                afterHandler();
        });
    }
    ~ChatTap()
    {
        QObject::disconnect(taken);
        QObject::disconnect(link);
    }
};

// A second user on its own address who sends lines, paced, and reads away
// what the server relays back to it.
struct Feeder {
    std::string server, source;
    std::string nick = "FEED"; // a user of its own: the server relays only a user's own lines
    qint64 lines = 0;
    double rate = 0;
    std::atomic<bool> finished{false};
    std::atomic<bool> quit{false};
    std::atomic<qint64> sent{0};
    std::string error;
    std::thread thread;

    void Start()
    {
        thread = std::thread([this] { Run(); });
    }
    void Join()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    void Run()
    {
        // Chat first, then roster, as a window opens them: the server pairs
        // a window's connections by that order.
        const int chat = connectTo(server.c_str(), kPorts[0], source.c_str());
        if (chat < 0) {
            error = "feeder cannot connect the chat channel";
            finished = true;
            return;
        }
        const int roster = connectTo(server.c_str(), kPorts[1], source.c_str());
        if (roster < 0 || !sendAll(roster, nick.data(), nick.size())) {
            error = "feeder cannot register";
            finished = true;
            return;
        }
        pollfd p{roster, POLLIN, 0};
        char buf[65536];
        if (poll(&p, 1, 5000) != 1 || read(roster, buf, sizeof buf) <= 0) {
            error = "feeder got no roster";
            finished = true;
            return;
        }
        fcntl(chat, F_SETFL, O_NONBLOCK);
        std::vector<std::string> pool(4096);
        for (std::size_t k = 0; k < pool.size(); ++k)
            pool[k] = makeLine(qint64(k), "<" + nick + "> ");
        // The server takes whatever one read returns as one message, at most
        // 64 KiB of it; a read cut inside a line would lose the rest of that
        // line. So no more than 512 lines are ever on their way: the server
        // relays every line to this connection too, which tells how far it is.
        constexpr qint64 kInFlight = 512;
        qint64 relayed = 0;
        const qint64 t0 = nowNs();
        qint64 k = 0;
        while (!quit) {
            const qint64 due = std::min(
                {lines, qint64(double(nowNs() - t0) * rate / 1e9) + 1, relayed / kLineBytes + kInFlight});
            for (; k < due; ++k) {
                const std::string &line = pool[std::size_t(k) & 4095];
                if (send(chat, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
                    error = "feeder send failed";
                    break;
                }
            }
            sent = k;
            if (k >= lines || !error.empty())
                finished = true;
            for (ssize_t got; (got = recv(chat, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
                relayed += got;
            usleep(200);
        }
        close(chat);
        close(roster);
    }
};

// Diagnostics, not used for the table, on standard error:
//   BENCH_TRACE_MS=x  every event whose delivery takes longer than x ms
//   BENCH_FRAMES=1    at the end, how long frames (UpdateRequest) and each
//                     widget's paint took: count, median, 90th percentile, max
// Main-thread CPU by what the event loop was doing, for the steady mode.
struct CpuProfile {
    enum Part { Socket, Arrival, Frame, TranscriptPaint, ScrollBarPaint, Timers, Other, KParts };
    static constexpr const char *kNames[KParts] = {
        "socket", "arrival", "frame", "transcript_paint", "scrollbar_paint", "timers", "other_events"};
    double ns[KParts] = {};
    qint64 count[KParts] = {};
    // The chat handler runs inside the socket's own event: its share is taken
    // around the handler and moved from Socket to Arrival.
    double handlerInSocketNs = 0;
    bool inSocket = false;
    QObject *transcript = nullptr;
    QObject *scrollBar = nullptr;
    QObject *chatSocket = nullptr;
    inline static CpuProfile *s_active = nullptr;
};

// Sees each event just before and just after its delivery (the latency mode's
// frames). The receiver may be gone in After(): compare it, never use it.
struct EventWatch {
    virtual ~EventWatch() = default;
    virtual void Before(QObject *receiver, QEvent *e) = 0;
    virtual void After(QObject *receiver, QEvent *e) = 0;
    inline static EventWatch *s_active = nullptr;
};

} // namespace benchapp
