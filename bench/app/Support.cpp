#include "Support.h"

#include <cmath>

extern char **environ;

namespace benchapp {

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
    const std::size_t i = std::min(v.size() - 1, std::size_t(std::lround(p / 100.0 * double(v.size() - 1))));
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
int connectTo(const char *ip, int port, const char *source)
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
pid_t spawn(const std::vector<std::string> &args, int *outFd)
{
    int pipeFds[2] = {-1, -1};
    if (outFd && pipe2(pipeFds, O_CLOEXEC) != 0)
        die("pipe");
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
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
pid_t startServer(const char *address, std::vector<std::string> extra)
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

// tarvolo-server on address and the window connected to it. Every message
// leaves the server in a write of its own; with the default gap between writes
// 100,000 lines would take five minutes to be sent.
std::pair<pid_t, std::unique_ptr<frmMain>> windowOnServer(const char *address)
{
    const pid_t server = startServer(address, {"--write-gap", "0", "--max-clients", "8", "--chat-rate", "0"});
    auto window = openWindow();
    if (!connectWindow(*window, address, QStringLiteral("BENCH")))
        die("the window did not connect to tarvolo-server");
    return {server, std::move(window)};
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace benchapp
