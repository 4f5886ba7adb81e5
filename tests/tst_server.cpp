// The chat server's duties, checked from outside: the real tarvolo-server
// process, driven by raw sockets bound to source addresses of their own.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "ChatServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *kServerAddress = "127.0.50.1";
constexpr int kGraceMs = 100;

enum Ch { Chat, Roster, Leave, Join };
constexpr quint16 kPorts[4] = {10420, 4201, 10081, 10082};

// The server as a child process; its log goes to a file so that a test that
// is busy on sockets never blocks it on a full pipe.
class Server {
public:
    bool start(const QStringList &extra = {})
    {
        m_logPath = m_dir.filePath("server.log");
        m_proc.setStandardOutputFile(m_logPath);
        m_proc.setStandardErrorFile(m_dir.filePath("server.err"));
        m_proc.start(TARVOLO_SERVER_PATH,
            QStringList{"--bind", kServerAddress, "--grace", QString::number(kGraceMs)} + extra);
        return m_proc.waitForStarted(5000) && waitForLog("ready");
    }
    // The exit status after SIGTERM: 0 unless the server crashed or hung.
    int stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return -1;
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
            return -1;
        }
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
    }
    QByteArray errors() const
    {
        QFile f(m_dir.filePath("server.err"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Asks the child itself: without an event loop QProcess learns of its end only when asked.
    bool running() { return m_proc.state() == QProcess::Running && !m_proc.waitForFinished(0); }
    QByteArray log() const
    {
        QFile f(m_logPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Waits for `count` lines holding `needle` and, when given, one of `alsoOneOf`.
    bool waitForLog(const QByteArray &needle, int count = 1, int timeoutMs = 5000,
        const QList<QByteArray> &alsoOneOf = {}) const
    {
        auto found = [&] {
            int n = 0;
            for (const QByteArray &line : log().split('\n'))
                if (line.contains(needle) &&
                    (alsoOneOf.isEmpty() ||
                        std::any_of(alsoOneOf.begin(), alsoOneOf.end(),
                            [&](const QByteArray &w) { return line.contains(w); })))
                    ++n;
            return n;
        };
        QElapsedTimer t;
        t.start();
        while (found() < count) {
            if (t.elapsed() > timeoutMs)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    QProcess m_proc;
};

// One client as the server sees it: four blocking sockets from one address.
class Client {
public:
    explicit Client(const char *source) : m_source(source) { }
    ~Client() { close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // All four, in the order a window opens them.
    bool open(int rcvbuf = 0)
    {
        for (Ch ch : {Chat, Roster, Leave, Join})
            if (!openOne(ch, rcvbuf))
                return false;
        return true;
    }
    // Opens and sends the nickname on the roster and join channels, as a client does.
    bool connectAs(const QByteArray &nick) { return open() && send(Roster, nick) && send(Join, nick); }
    void close()
    {
        for (int &fd : m_fd)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }
    bool send(Ch ch, const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(m_fd[ch], data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // Reads until `expected` bytes have come (or the time is up): whatever came.
    QByteArray receive(Ch ch, qsizetype expected, int timeoutMs = 5000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < expected) {
            const QByteArray piece = readOnce(ch, int(qMax<qint64>(0, timeoutMs - t.elapsed())));
            if (piece.isEmpty())
                break;
            got += piece;
        }
        return got;
    }
    QByteArray receive(Ch ch, const QByteArray &expected) { return receive(ch, expected.size()); }
    // Everything until the server closes the connection (or the time is up).
    QByteArray receiveUntilClosed(Ch ch, bool &closed, int timeoutMs = 15000)
    {
        QByteArray got;
        closed = false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            pollfd p{m_fd[ch], POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = ::recv(m_fd[ch], buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, n);
        }
        return got;
    }
    bool shutWrite(Ch ch) { return ::shutdown(m_fd[ch], SHUT_WR) == 0; }
    bool openOne(Ch ch, int rcvbuf = 0)
    {
        m_fd[ch] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd[ch], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (rcvbuf > 0)
            setsockopt(m_fd[ch], SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, m_source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(kPorts[ch]);
        inet_pton(AF_INET, kServerAddress, &remote.sin_addr);
        return ::bind(m_fd[ch], reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
            ::connect(m_fd[ch], reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0;
    }
    // Each read as one element, as a client takes them.
    QList<QByteArray> arrivals(Ch ch, int count, int timeoutMs = 5000)
    {
        QList<QByteArray> got;
        QElapsedTimer t;
        t.start();
        while (got.size() < count) {
            const QByteArray piece = readOnce(ch, int(qMax<qint64>(0, timeoutMs - t.elapsed())));
            if (piece.isEmpty())
                break;
            got << piece;
        }
        return got;
    }
    // Whatever comes until the channel is quiet for a while.
    QByteArray drain(Ch ch, int quietMs = 50)
    {
        QByteArray got;
        for (QByteArray piece; !(piece = readOnce(ch, quietMs)).isEmpty();)
            got += piece;
        return got;
    }

private:
    QByteArray readOnce(Ch ch, int timeoutMs)
    {
        pollfd p{m_fd[ch], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        char buf[256 * 1024];
        ssize_t n = ::recv(m_fd[ch], buf, sizeof buf, 0);
        return n > 0 ? QByteArray(buf, n) : QByteArray();
    }

    const char *m_source;
    int m_fd[4] = {-1, -1, -1, -1};
};

QByteArray joined(const QByteArray &nick) { return nick + " has joined the room."; }

// The parts a long line arrived in, told apart by their prefix, not by reads.
QList<QByteArray> partsOf(const QByteArray &stream, const QByteArray &prefix)
{
    QList<QByteArray> parts;
    for (qsizetype at = 0; at < stream.size();) {
        qsizetype next = stream.indexOf(prefix, at + 1);
        if (next < 0)
            next = stream.size();
        parts << stream.mid(at, next - at);
        at = next;
    }
    return parts;
}

} // namespace

class TestServer : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        const bool started = m_server.running();
        const int status = m_server.stop();
        if (started)
            QVERIFY2(status == 0, m_server.errors().right(2000).constData());
    }

    void rosterAnswersAndBroadcasts();
    void chatRelayedToEveryoneIncludingSender();
    void eachSendRelayedAtOnce();
    void closedWindowAnnouncedAsLeave();
    void refusedNameToldThenClosed();
    void halfClosedAfterItsNickname();
    void longLineRelayedInParts();
    void floodingSenderThrottledOthersServed();
    void hoarderCappedOthersServed();
    void hostileClientsLeaveOthersServed_data();
    void hostileClientsLeaveOthersServed();
    void stopTellsEveryWindow();
    void neighbourWaitingIsNotPaired();

private:
    // Connects and registers, then waits until the server has taken both
    // nicknames, so that the order of users is the order of the test.
    bool enter(Client &c, const QByteArray &nick)
    {
        const QByteArray shown =
            QByteArray::fromStdString(tarvolo::server::printableNick(nick.toStdString()));
        return c.connectAs(nick) && m_server.waitForLog("online " + shown, 1, 15000) &&
            m_server.waitForLog("join " + shown, 1, 15000);
    }
    bool dropped(const char *source, const QString &why) const
    {
        const QRegularExpression closed(QStringLiteral("close chat #\\d+ %1:\\d+: %2")
                                            .arg(QRegularExpression::escape(QLatin1String(source)), why));
        return closed.match(QString::fromLatin1(m_server.log())).hasMatch();
    }

    Server m_server;
};

void TestServer::rosterAnswersAndBroadcasts()
{
    // A wide gap, so that messages that ran together would show.
    QVERIFY(m_server.start({"--write-gap", "50"}));
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(a.open() && a.send(Roster, "ALICE"));
    QCOMPARE(a.arrivals(Roster, 1), QList<QByteArray>{"ALICE"});

    // Nicknames are bytes: a Windows-1252 capital E with acute passes unchanged,
    // and the log, read as UTF-8, shows it as the letter.
    const QByteArray jose("JOS\xC9");
    QVERIFY(b.open() && b.send(Roster, jose));
    QCOMPARE(b.arrivals(Roster, 2), (QList<QByteArray>{"ALICE", jose}));
    QCOMPARE(a.arrivals(Roster, 1), QList<QByteArray>{jose});
    QVERIFY(m_server.waitForLog("online \"JOS\xC3\x89\""));

    QVERIFY(c.open() && c.send(Roster, "CAROL"));
    QCOMPARE(c.arrivals(Roster, 3), (QList<QByteArray>{"ALICE", jose, "CAROL"}));
    QCOMPARE(a.arrivals(Roster, 1), QList<QByteArray>{"CAROL"});
    QCOMPARE(b.arrivals(Roster, 1), QList<QByteArray>{"CAROL"});
}

void TestServer::chatRelayedToEveryoneIncludingSender()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), b("127.0.60.2"), unregistered("127.0.60.3");
    QVERIFY(enter(a, "REN\xC9") && enter(b, "BOB") && unregistered.open());
    // Bytes of the code page pass; a line break becomes a blank on the way.
    const QByteArray line("<REN\xC9> caf\xE9 \x80 5\r\n<BOB> pw");
    const QByteArray relayed("<REN\xC9> caf\xE9 \x80 5  <BOB> pw");
    QVERIFY(a.send(Chat, line));
    for (Client *c : {&a, &b, &unregistered})
        QCOMPARE(c->receive(Chat, relayed), relayed);
    QVERIFY(!m_server.log().contains("caf"));
}

void TestServer::eachSendRelayedAtOnce()
{
    // However long the server may wait for the rest of a message, a send
    // shorter than a segment is a whole message: it goes out before the next.
    QVERIFY(m_server.start({"--quiet-gap", "10000"}));
    Client a("127.0.60.1"), watcher("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(watcher, "CAROL"));
    QVERIFY(a.send(Chat, "<ALICE> hel"));
    QCOMPARE(watcher.receive(Chat, "<ALICE> hel"), QByteArray("<ALICE> hel"));
    QVERIFY(a.send(Chat, "<ALICE> lo there"));
    QCOMPARE(watcher.receive(Chat, "<ALICE> lo there"), QByteArray("<ALICE> lo there"));
}

void TestServer::closedWindowAnnouncedAsLeave()
{
    QVERIFY(m_server.start({"--identify-timeout", "200"}));
    Client a("127.0.60.1"), b("127.0.60.2");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    a.close();
    QCOMPARE(b.receive(Leave, "ALICE"), QByteArray("ALICE"));
    // The log is written by its own thread, so it may trail what the network shows.
    QVERIFY(m_server.waitForLog("leave \"ALICE\" from 127.0.60.1: its connections closed"));
    // Off line now: chat lines from that address are not relayed, and a
    // connection that never names its user is closed.
    Client again("127.0.60.1");
    QVERIFY(again.open() && again.send(Chat, "<ALICE> back?"));
    QVERIFY2(
        m_server.waitForLog("refused chat", 1, 5000, {"127.0.60.1"}), m_server.log().right(1500).constData());
    bool closed = false;
    QCOMPARE(again.receiveUntilClosed(Chat, closed, 5000), QByteArray());
    QVERIFY(closed);
    QVERIFY(b.send(Chat, "<BOB> next"));
    QCOMPARE(b.receive(Chat, "<BOB> next"), QByteArray("<BOB> next"));
}

void TestServer::refusedNameToldThenClosed()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), m("127.0.60.4");
    QVERIFY(enter(a, "ALICE"));
    // As a window sends it: roster and join, right after connecting. The
    // sentence goes out whole before the connections close.
    QVERIFY(m.connectAs("ALICE"));
    bool closed = false;
    QCOMPARE(m.receiveUntilClosed(Join, closed),
        QByteArray("The nickname ALICE is already in use here. Choose Disconnect in the Login menu, type "
                   "another nickname and connect again."));
    QVERIFY(closed);
    QVERIFY(m_server.waitForLog("refused client from 127.0.60.4"));
    QVERIFY(a.send(Chat, "<ALICE> still here"));
    QCOMPARE(a.receive(Chat, "<ALICE> still here"), QByteArray("<ALICE> still here"));
}

void TestServer::halfClosedAfterItsNickname()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), watcher("127.0.60.3");
    QVERIFY(enter(watcher, "CAROL"));
    QCOMPARE(watcher.receive(Roster, "CAROL"), QByteArray("CAROL"));
    // The end of its input ends the nickname; the roster still goes out in full.
    QVERIFY(a.open() && a.send(Roster, "ALICE") && a.shutWrite(Roster));
    bool closed = false;
    QCOMPARE(a.receiveUntilClosed(Roster, closed), QByteArray("CAROLALICE"));
    QVERIFY(closed);
    QCOMPARE(watcher.receive(Roster, "ALICE"), QByteArray("ALICE"));
}

void TestServer::longLineRelayedInParts()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), watcher("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(watcher, "CAROL"));
    // An 80 KB paste, as a window sends it: one write.
    QByteArray text;
    for (int i = 0; text.size() < 80 * 1024; ++i)
        text += "word" + QByteArray::number(i) + ' ';
    const QByteArray prefix = "<ALICE> ";
    QVERIFY(a.send(Chat, prefix + text));

    // Read by content: the stream is the parts one after another, each under
    // the sender's name, none longer than the maximum line.
    QByteArray stream;
    QElapsedTimer t;
    t.start();
    QList<QByteArray> parts;
    QByteArray joinedText;
    while (t.elapsed() < 20000) {
        stream += watcher.receive(Chat, 1, 500);
        // Parts waiting together come in one write, a line each.
        parts = partsOf(QByteArray(stream).replace("\r\n", ""), prefix);
        joinedText.clear();
        for (const QByteArray &p : parts)
            joinedText += p.mid(prefix.size());
        if (joinedText.size() >= text.size())
            break;
    }
    QCOMPARE(joinedText, text);
    QVERIFY(parts.size() >= 5);
    for (const QByteArray &p : parts) {
        QVERIFY(p.startsWith(prefix));
        QVERIFY(p.size() <= 16 * 1024);
    }
}

void TestServer::floodingSenderThrottledOthersServed()
{
    QVERIFY(m_server.start());
    Client flood("127.0.60.6"), b("127.0.60.2"), watcher("127.0.60.3");
    QVERIFY(enter(flood, "FLOOD") && enter(b, "BOB") && enter(watcher, "CAROL"));
    // Far more than the burst, back to back.
    QByteArray lines;
    for (int i = 0; i < 2000; ++i)
        lines += "<FLOOD> " + QByteArray::number(i) + " spam spam";
    QVERIFY(flood.send(Chat, lines));
    QVERIFY(m_server.waitForLog("throttled chat", 1, 15000));

    // Another user is heard at once, between the flood's lines, and stays connected.
    QVERIFY(b.send(Chat, "<BOB> hello"));
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    while (!seen.contains("<BOB> hello") && t.elapsed() < 15000)
        seen += watcher.receive(Chat, 1, 500);
    QVERIFY(seen.contains("<BOB> hello"));
    QVERIFY(!seen.contains("<FLOOD> 1999 "));
    QCOMPARE(m_server.log().count("throttled chat"), 1);
    QVERIFY(!m_server.log().contains("close chat"));
}

void TestServer::hoarderCappedOthersServed()
{
    // Idle connections are closed soon, but not before the hoard is in.
    QVERIFY(m_server.start({"--max-clients", "40", "--identify-timeout", "1000"}));
    // One address opens far more than its share and never says who it is.
    QList<int> hoard;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.60.9", &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(kPorts[i % 4]);
        inet_pton(AF_INET, kServerAddress, &remote.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0)
            hoard << fd;
        else
            ::close(fd);
    }
    QVERIFY(m_server.waitForLog("connections from this address", 1, 15000));
    // A client from elsewhere still gets in and is served.
    Client a("127.0.60.1"), b("127.0.60.2");
    QVERIFY2(enter(a, "ALICE") && enter(b, "BOB"), m_server.log().right(1500).constData());
    QVERIFY(a.send(Chat, "<ALICE> hi"));
    QCOMPARE(b.receive(Chat, "<ALICE> hi"), QByteArray("<ALICE> hi"));
    // And the hoarder's idle connections do not stay.
    QElapsedTimer t;
    t.start();
    qsizetype open = hoard.size();
    while (open > 0 && t.elapsed() < 20000) {
        open = 0;
        for (int fd : hoard) {
            char b;
            const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                ++open;
        }
        QThread::msleep(50);
    }
    QCOMPARE(open, 0);
    for (int fd : hoard)
        ::close(fd);
}

void TestServer::hostileClientsLeaveOthersServed_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("why");
    QTest::newRow("queue over its bound")
        << QStringList{"--max-queue", "262144", "--stall-timeout", "600000"} << "cannot keep up";
    QTest::newRow("queue not moving")
        << QStringList{"--max-queue", "1073741824", "--stall-timeout", "500"} << "output stalled";
    QTest::newRow("memory budget reached")
        << QStringList{"--max-queue", "1073741824", "--stall-timeout", "600000", "--memory", "8"}
        << "cannot keep up: memory budget";
}

void TestServer::hostileClientsLeaveOthersServed()
{
    QFETCH(QStringList, options);
    QFETCH(QString, why);
    // Each line goes in one write on loopback, so the shortest quiet gap ends it.
    QVERIFY(
        m_server.start(options + QStringList{"--chat-rate", "0", "--quiet-gap", "1", "--write-gap", "0"}));
    Client a("127.0.60.1"), b("127.0.60.2"), noisy("127.0.60.6"), deaf("127.0.60.7");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    QVERIFY(deaf.open(4096) && deaf.send(Roster, "DEAF"));
    QVERIFY(m_server.waitForLog("online \"DEAF\""));

    // Garbage on every channel, then 16 MiB in one go on the chat channel.
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += char(i * 7 % 256);
    QVERIFY(noisy.open());
    for (Ch ch : {Chat, Roster, Leave, Join})
        QVERIFY(noisy.send(ch, garbage));
    noisy.send(Chat, QByteArray(16 * 1024 * 1024, 'x')); // may be cut short when the server closes it

    // Long lines that the deaf client never reads, until the server gives up on it;
    // the others get every line meanwhile.
    const QByteArray filler(8000, 'a'); // well under a send buffer, so it goes as one piece
    for (int i = 0; i < 4096 && !dropped("127.0.60.7", why); ++i) {
        const QByteArray line = "<ALICE> " + QByteArray::number(i) + filler;
        QVERIFY(a.send(Chat, line));
        QVERIFY2(a.receive(Chat, line) == line, m_server.log().right(1500).constData());
        QVERIFY2(b.receive(Chat, line) == line, m_server.log().right(1500).constData());
    }
    QVERIFY2(dropped("127.0.60.7", why), m_server.log().right(1500).constData());

    // The others are still served in full.
    QVERIFY(b.send(Chat, "<BOB> still here"));
    QCOMPARE(a.receive(Chat, "<BOB> still here"), QByteArray("<BOB> still here"));
    QVERIFY(m_server.running());
    // The first refusal from an address is logged in full, the rest counted.
    QVERIFY(m_server.waitForLog("refused ", 1, 15000, {"127.0.60.6"}));
}

void TestServer::stopTellsEveryWindow()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), unregistered("127.0.60.2");
    QVERIFY(unregistered.open() && enter(a, "ALICE"));
    QCOMPARE(a.receive(Join, joined("ALICE")), joined("ALICE"));
    QCOMPARE(unregistered.receive(Join, joined("ALICE")), joined("ALICE"));
    QCOMPARE(m_server.stop(), 0);
    const QByteArray told =
        "The chat server is stopping. Choose Disconnect in the Login menu and connect again "
        "when it is back.";
    for (Client *c : {&a, &unregistered}) {
        bool closed = false;
        QCOMPARE(c->receiveUntilClosed(Join, closed), told);
        QVERIFY(closed);
        QCOMPARE(c->receiveUntilClosed(Chat, closed), QByteArray());
        QVERIFY(closed);
    }
}

void TestServer::neighbourWaitingIsNotPaired()
{
    QVERIFY(m_server.start());
    Client watcher("127.0.60.3"), neighbour("127.0.60.1"), a("127.0.60.1");
    QVERIFY(enter(watcher, "CAROL"));
    // On a shared computer a chat connection waits; then a window connects
    // its four, in its order, and the waiting one stays its own.
    QVERIFY(neighbour.openOne(Chat));
    QVERIFY(enter(a, "ALICE"));
    QVERIFY(neighbour.send(Chat, "<ALICE> forged"));
    QVERIFY(m_server.waitForLog("before its window registered"));
    QVERIFY(a.send(Chat, "<ALICE> mine"));
    QCOMPARE(watcher.receive(Chat, "<ALICE> mine"), QByteArray("<ALICE> mine"));
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
