// tarvolo-server as a program: its options, start-up failures, signals and
// the open-file limit.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns a listening socket on address:port, or one connected to it, and -1 after closing the
// descriptor if any step fails; the caller closes what it gets. No SO_REUSEADDR is set, so
// listening on a port where another socket already listens fails, and takenPortFailsStart relies
// on that both for blocking a port and for checking that one is free.
int tcpSocket(const char *address, quint16 port, bool listening)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (listening) {
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Every client connection leaves from this one address, so the server sees them all as coming
    // from the same computer. The port stays 0, which lets the kernel pick a free one for each
    // socket.
    inet_pton(AF_INET, "127.0.60.200", &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns whatever came by the time `expected` bytes were in, the peer closed or the time ran out.
// One read may bring more than was asked for, and the surplus is kept, so comparing the result
// also catches unexpected extra bytes.
QByteArray readFor(int fd, qsizetype expected, int timeoutMs = 5000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < expected && t.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        // Short waits bring the loop back to its time check, so a silent server holds it about 50
        // ms past timeoutMs at most.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// One server process with its output in a temporary directory of its own. `dir` is declared before
// `proc` so that it is destroyed after it, and the destructor ends a child still running before
// either goes.
struct ServerRun {
    QTemporaryDir dir;
    QProcess proc;

    void start(const QStringList &args)
    {
        proc.setStandardOutputFile(dir.filePath("out.log"));
        proc.setStandardErrorFile(dir.filePath("err.log"));
        proc.start(TARVOLO_SERVER_PATH, args);
        proc.waitForStarted(5000);
    }
    QByteArray file(const char *name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray out() const { return file("out.log"); }
    QByteArray err() const { return file("err.log"); }
    bool waitForOut(const QByteArray &needle, int timeoutMs = 5000) const
    {
        QElapsedTimer t;
        t.start();
        while (!out().contains(needle)) {
            // The file is read once more before giving up, since the text may have been written
            // after the loop last looked.
            if (t.elapsed() > timeoutMs || proc.state() == QProcess::NotRunning)
                return out().contains(needle);
            QThread::msleep(5);
        }
        return true;
    }
    ~ServerRun()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(2000);
        }
    }
};

// The newline that ends the message is trimmed first and does not count; empty output is not one
// line.
bool isOneLine(const QByteArray &text) { return !text.trimmed().isEmpty() && !text.trimmed().contains('\n'); }

} // namespace

// Qt Test runs each slot once for every row its _data partner adds. Each test keeps its ServerRun
// as a local variable, so a check that fails and returns early still gets the child killed.
class TestServerCli : public QObject {
    Q_OBJECT

private slots:
    void takenPortFailsStart_data();
    void takenPortFailsStart();
    void badCommandLines_data();
    void badCommandLines();
    void helpExplainsEveryOption();
    void stopSignalsExitCleanly_data();
    void stopSignalsExitCleanly();
    void openFileLimit_data();
    void openFileLimit();
    void outOfDescriptorsKeepsServing();
};

void TestServerCli::takenPortFailsStart_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("chat") << 10420;
    QTest::newRow("roster") << 4201;
    QTest::newRow("leave") << 10081;
    QTest::newRow("join") << 10082;
}

void TestServerCli::takenPortFailsStart()
{
    QFETCH(int, port);
    const int blocker = tcpSocket("127.0.50.10", quint16(port), true);
    QVERIFY(blocker >= 0);
    ServerRun s;
    // The free address is named before the taken one, so the server may already hold sockets on it
    // when the other fails; the last check needs those released.
    s.start({"--bind", "127.0.50.11", "--bind", "127.0.50.10"});
    QVERIFY(s.proc.waitForFinished(5000));
    ::close(blocker);
    QCOMPARE(s.proc.exitStatus(), QProcess::NormalExit);
    QVERIFY(s.proc.exitCode() != 0);
    const QByteArray err = s.err();
    QVERIFY2(isOneLine(err), err.constData());
    QVERIFY2(err.contains("127.0.50.10 port " + QByteArray::number(port)), err.constData());
    QVERIFY(!s.out().contains("ready"));
    // Nothing stays bound on the address that was free.
    const int again = tcpSocket("127.0.50.11", 10420, true);
    QVERIFY(again >= 0);
    ::close(again);
}

void TestServerCli::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    // The text the error line must name: the value itself for a bad address, the option for a
    // missing value or a bad number.
    QTest::addColumn<QByteArray>("mentions");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QByteArray("--frobnicate");
    QTest::newRow("host name, not an address")
        << QStringList{"--bind", "localhost"} << QByteArray("localhost");
    QTest::newRow("no such IPv4 address")
        << QStringList{"--bind", "127.0.50.300"} << QByteArray("127.0.50.300");
    QTest::newRow("missing value") << QStringList{"--bind"} << QByteArray("--bind");
    // The address is a good one, so only the number can be refused. "3ms" begins with a digit, so
    // a parser that stopped at the first letter would wrongly take it as 3.
    QTest::newRow("not a number") << QStringList{"--bind", "127.0.50.12", "--write-gap", "3ms"}
                                  << QByteArray("--write-gap");
    QTest::newRow("out of range") << QStringList{"--bind", "127.0.50.12", "--max-clients=0"}
                                  << QByteArray("--max-clients");
}

void TestServerCli::badCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, mentions);
    ServerRun s;
    s.start(args);
    QVERIFY(s.proc.waitForFinished(5000));
    // A bad command line has its own exit status, 2, while a taken port only has to give something
    // other than 0.
    QCOMPARE(s.proc.exitCode(), 2);
    QVERIFY2(isOneLine(s.err()), s.err().constData());
    QVERIFY2(s.err().contains(mentions), s.err().constData());
    QVERIFY(!s.out().contains("listening"));
}

void TestServerCli::helpExplainsEveryOption()
{
    ServerRun s;
    s.start({"--help"});
    QVERIFY(s.proc.waitForFinished(5000));
    QCOMPARE(s.proc.exitCode(), 0);
    const QByteArray help = s.out();
    for (const char *option : {"--bind", "--max-clients", "--grace", "--write-gap", "--stall-timeout",
             "--max-read", "--max-queue", "--max-nick", "--help", "best effort"})
        QVERIFY2(help.contains(option), option);
}

void TestServerCli::stopSignalsExitCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestServerCli::stopSignalsExitCleanly()
{
    QFETCH(int, signal);
    ServerRun s;
    s.start({"--bind", "127.0.50.13"});
    QVERIFY(s.waitForOut("ready"));
    const int client = tcpSocket("127.0.50.13", 4201, false);
    QVERIFY(client >= 0);
    QVERIFY(::send(client, "ALICE", 5, 0) == 5);
    // Getting the nickname back proves that the server has taken the connection and is serving it,
    // so the signal arrives while a client is still connected.
    QCOMPARE(readFor(client, 5), QByteArray("ALICE"));
    ::kill(pid_t(s.proc.processId()), signal);
    QVERIFY(s.proc.waitForFinished(5000));
    ::close(client);
    QCOMPARE(s.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(s.proc.exitCode(), 0);
    QVERIFY(s.out().contains("stopping"));
}

void TestServerCli::openFileLimit_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("warned");
    // At four connections each, 100 clients need 400 descriptors: more than 64, fewer than 4096.
    // Raising the soft limit is therefore enough here, while in the next row the hard limit leaves
    // no room.
    QTest::newRow("soft raised to hard")
        << 64 << 4096 << QByteArray("open-file limit raised from 64 to 4096") << false;
    QTest::newRow("hard too low") << 64 << 64 << QByteArray("open-file limit 64 is too low for 100 clients")
                                  << true;
}

void TestServerCli::openFileLimit()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(QByteArray, expected);
    QFETCH(bool, warned);
    ServerRun s;
    // Runs in the child between fork and exec, so the limits reach the server and the test keeps
    // its own. It has to be set before start().
    s.proc.setChildProcessModifier([soft, hard] {
        rlimit rl{rlim_t(soft), rlim_t(hard)};
        setrlimit(RLIMIT_NOFILE, &rl);
    });
    s.start({"--bind", "127.0.50.14", "--max-clients", "100"});
    // Too low a limit is only a warning: the server must get ready in both rows.
    QVERIFY(s.waitForOut("ready"));
    QVERIFY2(s.out().contains(expected), s.out().constData());
    QCOMPARE(s.err().contains("too low"), warned);
}

void TestServerCli::outOfDescriptorsKeepsServing()
{
    ServerRun s;
    s.proc.setChildProcessModifier([] {
        rlimit rl{40, 40};
        setrlimit(RLIMIT_NOFILE, &rl);
    });
    s.start({"--bind", "127.0.50.15", "--max-clients", "100"});
    QVERIFY(s.waitForOut("ready"));
    QList<int> flood;
    // 60 connections exceed the 40 descriptors whatever the server uses for itself. The kernel
    // completes connections before the server accepts them, so connecting can succeed even when
    // the server has no descriptor left.
    for (int i = 0; i < 60; ++i) {
        const int fd = tcpSocket("127.0.50.15", 10420, false);
        if (fd >= 0)
            flood << fd;
    }
    QVERIFY(s.waitForOut("out of file descriptors"));
    for (int fd : flood)
        ::close(fd);
    // A wait of 0 ms makes QProcess look at the child now; false means that it is still running.
    QVERIFY(!s.proc.waitForFinished(0));

    // Once descriptors are free again, a client is served as usual.
    QTest::qWait(200);
    // In a window's order: chat first.
    const int chat = tcpSocket("127.0.50.15", 10420, false);
    const int roster = tcpSocket("127.0.50.15", 4201, false);
    QVERIFY(roster >= 0 && chat >= 0);
    QVERIFY(::send(roster, "ALICE", 5, 0) == 5);
    QCOMPARE(readFor(roster, 5), QByteArray("ALICE"));
    QVERIFY(::send(chat, "<ALICE> hi", 10, 0) == 10);
    // The sender gets its own line back, so one client is enough to check the relay.
    QCOMPARE(readFor(chat, 10), QByteArray("<ALICE> hi"));
    ::close(roster);
    ::close(chat);
}

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_server_cli.moc"
