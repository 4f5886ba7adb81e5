// Figures for the whole program: the real window (mdlMain::Main) fed through its
// own handlers, each beside a reference measured in the same process. One run
// per call; scripts/bench.sh runs each five times and takes the medians.
//
//   bench_app launch KEY PROGRAM [ARG]  exec to PROGRAM's first painted frame, ms
//   bench_app arrivals window|plain|decode [N] [BUDGET_S]
//   bench_app memory N                  resident bytes a transcript line
//   bench_app stall ADDRESS [LINES] [LINES_PER_S]
//   bench_app latency ADDRESS [LINES]   stand-in server's write to the handler's end
//   bench_app echo ADDRESS [LINES]      bare socket echo round trip
//   bench_app idle ADDRESS [SECONDS]    CPU while connected and idle
//   bench_app steady ADDRESS RATE [SECONDS] [TAG]  main-thread CPU a line at RATE lines a second
//
// Every figure is one "key value" line on standard output. The window needs a
// display (scripts/bench.sh runs these under tests/with-x11.sh). Servers are
// started here, bound to the loopback address given. BENCH_TRACE_MS and
// BENCH_FRAMES (see TracingApp) show where the event loop's time goes.
#include "app/mdlMain.h"
#include "chat/Protocol.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/AnsiCodec.h"
#include "net/Winsock.h"
#include "ui/frmMain.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kLineBytes = 60;
constexpr int kPorts[4] = {10420, 4201, 10081, 10082}; // chat, roster, leave, join
constexpr const char *kArrivalAddr = "127.0.0.202"; // socket pair of the arrivals run

// Servers and peers started here; a failed run takes them down with it.
std::vector<pid_t> &children()
{
    static std::vector<pid_t> pids;
    return pids;
}

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(
        stderr, "bench_app: %s%s%s\n", what.c_str(), errno ? ": " : "", errno ? std::strerror(errno) : "");
    for (const pid_t pid : children())
        kill(pid, SIGTERM);
    std::exit(1);
}

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntil(qint64 ns)
{
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
}

void key(const char *name, double value)
{
    std::printf("%s %.6g\n", name, value);
    std::fflush(stdout);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

long rssBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// utime + stime of the whole process, in seconds.
double cpuSeconds()
{
    FILE *f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return 0;
    char buf[2048] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p ||
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The same from getrusage: microseconds, threads that have ended included.
double rusageSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// ---- lines

// Chat line i, exactly kLineBytes long, starting with prefix.
std::string makeLine(qint64 i, const std::string &prefix)
{
    static const char *const words[] = {"hello", "there", "the", "server", "is", "up", "again", "ok", "lunch",
        "at", "noon", "who", "has", "the", "build", "log", "ping", "me", "later", "thanks"};
    std::string out = prefix;
    quint64 x = quint64(i) * 6364136223846793005ULL + 1442695040888963407ULL;
    while (out.size() < std::size_t(kLineBytes)) {
        x ^= x >> 29;
        x *= 0xbf58476d1ce4e5b9ULL;
        out += words[(x >> 32) % 20];
        out += ' ';
    }
    out.resize(kLineBytes);
    return out;
}

// 4,096 different lines from 97 senders, made before anything is timed.
const std::vector<std::string> &linePool()
{
    static const std::vector<std::string> pool = [] {
        std::vector<std::string> p(4096);
        for (std::size_t k = 0; k < p.size(); ++k)
            p[k] = makeLine(qint64(k), "<USER" + std::to_string(k % 97) + "> ");
        return p;
    }();
    return pool;
}

// ---- sockets and processes

sockaddr_in addressOf(const char *ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1)
        die(std::string("not a numeric IPv4 address: ") + ip);
    return a;
}

int listenOn(const char *ip, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = addressOf(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
        die(std::string("listen on ") + ip + ":" + std::to_string(port));
    return fd;
}

int portOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// Blocking connect, from source when given; -1 when refused.
int connectTo(const char *ip, int port, const char *source = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
        sockaddr_in s = addressOf(source, 0);
        if (bind(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) != 0)
            die(std::string("bind to ") + source);
    }
    sockaddr_in a = addressOf(ip, port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

bool readExactly(int fd, char *buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= std::size_t(r);
    }
    return true;
}

// Starts a program; its standard output goes to a pipe (outFd) or to /dev/null.
// It is sent SIGTERM should this process die first.
pid_t spawn(const std::vector<std::string> &args, int *outFd = nullptr)
{
    int pipeFds[2] = {-1, -1};
    if (outFd && pipe2(pipeFds, O_CLOEXEC) != 0)
        die("pipe");
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(outFd ? pipeFds[1] : devNull, 1);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    close(devNull);
    children().push_back(pid);
    if (outFd) {
        close(pipeFds[1]);
        *outFd = pipeFds[0];
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::erase(children(), pid);
}

std::string selfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        die("cannot find my own executable");
    return std::string(buf, std::size_t(n));
}

// tarvolo-server on address, ready once its last port accepts.
pid_t startServer(const char *address, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {TARVOLO_SERVER_PATH, "--bind", address};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = spawn(args);
    for (int i = 0; i < 500; ++i) {
        if (const int fd = connectTo(address, kPorts[3]); fd >= 0) {
            close(fd);
            return pid;
        }
        usleep(10000);
    }
    stop(pid);
    die(std::string("tarvolo-server did not listen on ") + address);
}

// ---- the window

// Runs the event loop until done() holds or timeoutMs have passed.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The program's start-up, then until the window is on screen and painted.
std::unique_ptr<frmMain> openWindow()
{
    auto window = mdlMain::Main(QString());
    if (!pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10000))
        die("the window was never exposed");
    QElapsedTimer t;
    t.start();
    pumpUntil([&] { return t.elapsed() > 300; }, 1000);
    return window;
}

// Connect as the user would (nickname, server, Connect); true once all four
// channels are up and the server has listed the nickname on the roster.
bool connectWindow(frmMain &w, const char *address, const QString &nick)
{
    int up = 0;
    std::vector<QMetaObject::Connection> links;
    for (net::Winsock *s : {w.Winsock1, w.Winsock2, w.Winleft, w.Winjoin})
        links.push_back(QObject::connect(s, &net::Winsock::ConnectEvent, [&up] { ++up; }));
    w.TxtNick->SetText(nick);
    w.Text3->SetText(QString::fromLatin1(address));
    w.CmdConnect_Click();
    const bool ok = pumpUntil(
        [&] {
            if (up < 4)
                return false;
            for (int i = 0; i < w.List1->ListCount(); ++i)
                if (w.List1->List(i) == nick)
                    return true;
            return false;
        },
        10000);
    for (const auto &l : links)
        QObject::disconnect(l);
    return ok;
}

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// ---- modes

// Exec to the program's first painted frame; PROGRAM prints "painted <ns>".
int runLaunch(const char *keyName, const std::vector<std::string> &command)
{
    int out = -1;
    const qint64 t0 = nowNs();
    const pid_t pid = spawn(command, &out);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // Each stamp is "<what> <ns>"; the first paint is the figure, the others
    // show where the time went.
    long long paintedAt = 0, qappAt = 0, shownAt = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        char what[32] = {};
        long long ns = 0;
        if (std::sscanf(text.substr(at, eol - at).c_str(), "%31s %lld", what, &ns) == 2) {
            const std::string w = what;
            (w == "painted" ? paintedAt : w == "qapp" ? qappAt : w == "shown" ? shownAt : ns) = ns;
        }
        at = eol + 1;
    }
    if (!paintedAt || !qappAt || !shownAt)
        die(command[0] + " did not report its first paint");
    const std::string k = keyName;
    key(keyName, double(paintedAt - t0) / 1e6);
    key((k + ".qapp").c_str(), double(qappAt - t0) / 1e6);
    key((k + ".shown").c_str(), double(shownAt - t0) / 1e6);
    return 0;
}

// Arrivals of kLineBytes bytes, decoded and handed on the way
// Winsock1_DataArrival does (GetData's decoding, CR LF added, Append):
//   window  the window's Text1 (Append raising Text1_Change), events run after each
//   plain   QPlainTextEdit in Text1's place (appendPlainText, caret to the end), same
//   decode  the reference: each arrival written to a loopback socket, read back
//           and decoded, nothing shown
int runArrivals(const QString &kind, qint64 n, double budgetS)
{
    const auto &pool = linePool();
    const bool fromSocket = kind == u"decode";
    int wfd = -1, rfd = -1;
    if (fromSocket) {
        const int lst = listenOn(kArrivalAddr, 0);
        wfd = connectTo(kArrivalAddr, portOf(lst));
        rfd = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
        if (wfd < 0 || rfd < 0)
            die("loopback socket pair");
        close(lst);
    }

    std::unique_ptr<frmMain> window;
    QPlainTextEdit *plain = nullptr;
    PaintCounter paints;
    std::function<void(QString &)> show;
    if (kind == u"window") {
        window = openWindow();
        window->Text1->viewport()->installEventFilter(&paints);
        show = [&](QString &block) {
            block += chat::kLineBreak;
            window->Text1->Append(block);
            QCoreApplication::processEvents();
        };
    } else if (kind == u"plain") {
        window = openWindow();
        plain = new QPlainTextEdit(window->Text1->parentWidget());
        plain->setReadOnly(true);
        plain->setUndoRedoEnabled(false);
        plain->setFont(window->Text1->font());
        plain->setGeometry(window->Text1->geometry());
        window->Text1->hide();
        plain->show();
        pumpUntil([] { return false; }, 200);
        plain->viewport()->installEventFilter(&paints);
        show = [&](QString &block) {
            plain->appendPlainText(block);
            plain->moveCursor(QTextCursor::End);
            QCoreApplication::processEvents();
        };
    } else if (kind == u"decode") {
        show = [](QString &block) { block += chat::kLineBreak; };
    } else {
        die("arrivals: kind is window, plain or decode");
    }

    static char buf[65536];
    qint64 chars = 0;
    double firstMs = 0, lastMs = 0;
    qint64 done = 0;
    const qint64 t0 = nowNs();
    qint64 batch = t0;
    for (qint64 i = 0; i < n; ++i) {
        const std::string &line = pool[std::size_t(i) & 4095];
        QByteArrayView bytes(line.data(), qsizetype(line.size()));
        if (fromSocket) {
            if (!sendAll(wfd, line.data(), line.size()))
                die("send");
            const ssize_t got = read(rfd, buf, sizeof buf);
            if (got <= 0)
                die("read");
            bytes = QByteArrayView(buf, got);
        }
        QString block = net::decodeAnsi(bytes);
        show(block);
        chars += block.size();
        if (i % 1000 == 999) {
            const qint64 now = nowNs();
            lastMs = double(now - batch) / 1e6;
            if (i == 999)
                firstMs = lastMs;
            batch = now;
            done = i + 1;
            if (budgetS > 0 && double(now - t0) / 1e9 > budgetS)
                break;
        }
    }
    const double seconds = double(nowNs() - t0) / 1e9;
    if (done == 0)
        done = n;
    const std::string k = "arrivals." + kind.toStdString();
    key((k + ".rate").c_str(), double(done) / seconds);
    key((k + ".ratio").c_str(), firstMs > 0 ? lastMs / firstMs : 0);
    key((k + ".done").c_str(), double(done));
    key((k + ".paints").c_str(), paints.count);
    if (chars < done * kLineBytes)
        die("arrivals went missing");
    if (fromSocket) {
        close(wfd);
        close(rfd);
    }
    return 0;
}

// Resident bytes a transcript line: lines appended through the handler's path,
// less the shown window's own, less 2 bytes a character (CR LF included).
int runMemory(qint64 n)
{
    auto window = openWindow();
    std::vector<QString> pool;
    for (const std::string &s : linePool())
        pool.push_back(QString::fromLatin1(s.data(), qsizetype(s.size())));
    malloc_trim(0);
    const long before = rssBytes();
    for (qint64 i = 0; i < n; ++i) {
        QString block = pool[std::size_t(i) & 4095];
        block += chat::kLineBreak;
        window->Text1->Append(block);
        if ((i & 63) == 0)
            QCoreApplication::processEvents();
    }
    pumpUntil([] { return false; }, 100);
    malloc_trim(0);
    const long after = rssBytes();
    const double textBytes = 2.0 * double(kLineBytes + 2) * double(n);
    const std::string k = "memory." + std::to_string(n);
    key((k + ".perline").c_str(), (double(after - before) - textBytes) / double(n));
    key((k + ".mib").c_str(), double(after - before) / 1048576.0);
    if (window->Text1->Length() != n * (kLineBytes + 2))
        die("transcript length is off");
    return 0;
}

// Counts what reaches Winsock1 and runs a callback after the window's handler
// has returned (slots run in the order they were connected).
struct ChatTap {
    frmMain &w;
    qint64 bytes = 0;
    qint64 arrivals = 0;
    std::function<void(const QByteArray &)> onBytes;
    std::function<void()> afterHandler;
    QMetaObject::Connection link;

    explicit ChatTap(frmMain &window) : w(window)
    {
        net::Winsock::setArrivalHook([this](const net::Winsock &s, const QByteArray &b) {
            if (&s != w.Winsock1)
                return;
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
        net::Winsock::setArrivalHook(nullptr);
        QObject::disconnect(link);
    }
};

// A second user on its own address who sends lines, paced, and reads away
// what the server relays back to it.
struct Feeder {
    std::string server, source;
    qint64 lines = 0;
    double rate = 0;
    std::atomic<bool> finished{false};
    std::atomic<bool> quit{false};
    std::atomic<qint64> sent{0};
    std::string error;
    std::thread thread;

    void start()
    {
        thread = std::thread([this] { run(); });
    }
    void join()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        const int roster = connectTo(server.c_str(), kPorts[1], source.c_str());
        if (roster < 0 || !sendAll(roster, "FEED", 4)) {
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
        const int chat = connectTo(server.c_str(), kPorts[0], source.c_str());
        if (chat < 0) {
            error = "feeder cannot connect the chat channel";
            finished = true;
            return;
        }
        fcntl(chat, F_SETFL, O_NONBLOCK);
        std::vector<std::string> pool(4096);
        for (std::size_t k = 0; k < pool.size(); ++k)
            pool[k] = makeLine(qint64(k), "<FEED> ");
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

// tarvolo-server on address and the window connected to it. Every message
// leaves the server in a write of its own; with the default gap between writes
// 100,000 lines would take five minutes to be sent.
std::pair<pid_t, std::unique_ptr<frmMain>> windowOnServer(const char *address)
{
    const pid_t server = startServer(address, {"--write-gap", "0", "--max-clients", "8"});
    auto window = openWindow();
    if (!connectWindow(*window, address, QStringLiteral("BENCH")))
        die("the window did not connect to tarvolo-server");
    return {server, std::move(window)};
}

// The longest stall of the event loop while lines arrive from tarvolo-server:
// how late a precise 10 ms timer fires, worst case.
int runStall(const char *address, qint64 lines, double rate)
{
    auto [server, window] = windowOnServer(address);
    ChatTap tap(*window);

    // The same timer with nothing arriving, for scale.
    auto measure = [](QEventLoop &loop, double &worstMs, qint64 &ticks) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        qint64 last = nowNs();
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = nowNs();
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
                t1 = nowNs();
                loop.quit();
            }
        };
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(int(double(lines) / rate * 1000) + 20000);
        t0 = nowNs();
        feeder.start();
        measure(loop, worst, ticks);
    }
    feeder.join();
    stop(server);
    if (!feeder.error.empty())
        die(feeder.error);
    if (t1 == 0)
        std::fprintf(
            stderr, "bench_app: only %lld of %lld bytes arrived\n", (long long)tap.bytes, (long long)want);
    key("stall.worst_ms", worst);
    key("stall.idle_worst_ms", idleWorst);
    key("stall.lines", double(tap.bytes) / kLineBytes);
    key("stall.arrivals", double(tap.arrivals));
    key("stall.seconds", t1 ? double(t1 - t0) / 1e9 : 0);
    key("stall.ticks", double(ticks));
    return t1 ? 0 : 1;
}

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
        next += 2500000 + qint64(x % 1000000);
        sleepUntil(next);
        const std::string line = makeLine(k, "<SRV> ");
        const qint64 t = nowNs();
        if (!sendAll(fd, line.data(), line.size()) || !readExactly(fd, back, sizeof back))
            die("echo");
        rtt.push_back(double(nowNs() - t) / 1e6);
    }
    close(fd);
    close(lst);
    int status = 0;
    waitpid(peer, &status, 0);
    key("echo.p50_ms", percentile(rtt, 50));
    key("echo.p99_ms", percentile(rtt, 99));
    return 0;
}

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
    key("idle.cpu_percent", (cpu1 - cpu0) / wall * 100.0);
    key("idle.rusage_percent", (rusage1 - rusage0) / wall * 100.0);
    key("idle.seconds", wall);
    return 0;
}

// Diagnostics, not used for the table, on standard error:
//   BENCH_TRACE_MS=x  every event whose delivery takes longer than x ms
//   BENCH_FRAMES=1    at the end, how long frames (UpdateRequest) and each
//                     widget's paint took: count, median, 90th percentile, max
// Main-thread CPU by what the event loop was doing, for the steady mode.
struct CpuProfile {
    enum Part { Socket, Arrival, Frame, TranscriptPaint, ScrollBarPaint, Timers, Other, kParts };
    static constexpr const char *kNames[kParts] = {
        "socket", "arrival", "frame", "transcript_paint", "scrollbar_paint", "timers", "other_events"};
    double ns[kParts] = {};
    qint64 count[kParts] = {};
    QObject *transcript = nullptr;
    QObject *scrollBar = nullptr;
    QObject *chatSocket = nullptr;
    static CpuProfile *active;
};
CpuProfile *CpuProfile::active = nullptr;

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Main-thread CPU a line at a steady rate of lines from tarvolo-server, shown in
// the real window, beside the floor of the same run: the same lines read from
// Winsock1 and decoded, nothing shown. Prints where the CPU went, by event.
int runSteady(const char *address, double rate, double seconds, const std::string &tag)
{
    auto [server, window] = windowOnServer(address);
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

class TracingApp : public QApplication {
public:
    TracingApp(int &argc, char **argv) : QApplication(argc, argv)
    {
        if (const char *t = std::getenv("BENCH_TRACE_MS"))
            thresholdNs_ = qint64(std::atof(t) * 1e6);
        frames_ = std::getenv("BENCH_FRAMES") != nullptr;
    }
    ~TracingApp() override
    {
        for (const auto &[what, ms] : paints_)
            std::fprintf(stderr, "frames %-40s n=%-5zu p50=%.3f p90=%.3f max=%.3f ms\n", what.c_str(),
                ms.size(), percentile(ms, 50), percentile(ms, 90), percentile(ms, 100));
    }
    bool notify(QObject *o, QEvent *e) override
    {
        const int type = e->type();
        if (CpuProfile *prof = CpuProfile::active)
            return profiled(*prof, o, e);
        const bool frame = frames_ && (type == QEvent::Paint || type == QEvent::UpdateRequest);
        if (thresholdNs_ <= 0 && !frame)
            return QApplication::notify(o, e);
        // Named before delivery: the event may delete its receiver.
        const char *cls = o->metaObject()->className();
        const QString name = o->objectName();
        ++depth_;
        const qint64 t0 = nowNs();
        const bool r = QApplication::notify(o, e);
        const qint64 dt = nowNs() - t0;
        --depth_;
        if (thresholdNs_ > 0 && dt > thresholdNs_)
            std::fprintf(stderr, "trace %*s%.3f ms event %d to %s %s\n", depth_ * 2, "", double(dt) / 1e6,
                type, cls, qPrintable(name));
        if (frame)
            paints_[std::string(type == QEvent::Paint ? "paint " : "frame ") + cls + " " + name.toStdString()]
                .push_back(double(dt) / 1e6);
        return r;
    }

private:
    bool profiled(CpuProfile &prof, QObject *o, QEvent *e)
    {
        const int type = e->type();
        const qint64 t0 = threadCpuNs();
        ++depth_;
        const bool r = QApplication::notify(o, e);
        --depth_;
        const double dt = double(threadCpuNs() - t0);
        using P = CpuProfile;
        P::Part part = P::kParts;
        if (type == QEvent::Paint && o == prof.transcript)
            part = P::TranscriptPaint;
        else if (type == QEvent::Paint && o == prof.scrollBar)
            part = P::ScrollBarPaint;
        else if (depth_ == 0) {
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
        if (part != P::kParts) {
            prof.ns[part] += dt;
            ++prof.count[part];
        }
        return r;
    }

    qint64 thresholdNs_ = 0;
    bool frames_ = false;
    int depth_ = 0;
    std::map<std::string, std::vector<double>> paints_;
};

} // namespace

int main(int argc, char **argv)
{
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
        return runStall(argv[2], qint64(num(3, 100000)), num(4, 100000));
    if (mode == "latency" && argc >= 3)
        return runLatency(argv[2], qint64(num(3, 1000)));
    if (mode == "idle" && argc >= 3)
        return runIdle(argv[2], num(3, 30));
    if (mode == "steady" && argc >= 4)
        return runSteady(argv[2], num(3, 10000), num(4, 10), argc > 5 ? argv[5] : "");
    std::fprintf(stderr, "usage: see the top of bench/bench_app.cpp\n");
    return 2;
}
