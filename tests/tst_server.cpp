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
constexpr int kGraceMs = 300;

enum Ch { Chat, Roster, Leave, Join };
constexpr quint16 kPorts[4] = {10420, 4201, 10081, 10082};

// The server as a child process; its log goes to a file so that a test that
// is busy on sockets never blocks it on a full pipe.
class Server {
public:
    bool Start(const QStringList &extra = {})
    {
        m_logPath = m_dir.filePath("server.log");
        m_proc.setStandardOutputFile(m_logPath);
        m_proc.setStandardErrorFile(m_dir.filePath("server.err"));
        m_proc.start(TARVOLO_SERVER_PATH,
            QStringList{"--bind", kServerAddress, "--grace", QString::number(kGraceMs)} + extra);
        return m_proc.waitForStarted(5000) && WaitForLog("ready");
    }
    // The exit status after SIGTERM: 0 unless the server crashed or hung.
    int Stop()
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
    QByteArray Errors() const
    {
        QFile f(m_dir.filePath("server.err"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Asks the child itself: without an event loop QProcess learns of its end only when asked.
    bool Running() { return m_proc.state() == QProcess::Running && !m_proc.waitForFinished(0); }
    QByteArray Log() const
    {
        QFile f(m_logPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Waits for `count` lines holding `needle` and, when given, one of `alsoOneOf`.
    bool WaitForLog(const QByteArray &needle, int count = 1, int timeoutMs = 5000,
        const QList<QByteArray> &alsoOneOf = {}) const
    {
        auto found = [&] {
            int n = 0;
            for (const QByteArray &line : Log().split('\n'))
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
    ~Client() { Close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // All four, in the order a window opens them.
    bool Open(int rcvbuf = 0)
    {
        for (Ch ch : {Chat, Roster, Leave, Join})
            if (!OpenOne(ch, rcvbuf))
                return false;
        return true;
    }
    // Opens and sends the nickname on the roster and join channels, as a client does.
    bool ConnectAs(const QByteArray &nick) { return Open() && Send(Roster, nick) && Send(Join, nick); }
    void Close()
    {
        for (int &fd : m_fd)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }
    bool Send(Ch ch, const QByteArray &data)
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
    QByteArray Receive(Ch ch, qsizetype expected, int timeoutMs = 5000)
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
    QByteArray Receive(Ch ch, const QByteArray &expected) { return Receive(ch, expected.size()); }
    // Everything until the server closes the connection (or the time is up).
    QByteArray ReceiveUntilClosed(Ch ch, bool &closed, int timeoutMs = 15000)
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
    bool ShutWrite(Ch ch) { return ::shutdown(m_fd[ch], SHUT_WR) == 0; }
    bool OpenOne(Ch ch, int rcvbuf = 0)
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
    QList<QByteArray> Arrivals(Ch ch, int count, int timeoutMs = 5000)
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
    QByteArray Drain(Ch ch, int quietMs = 50)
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
        const bool started = m_server.Running();
        const int status = m_server.Stop();
        if (started)
            QVERIFY2(status == 0, m_server.Errors().right(2000).constData());
    }

    void rosterAnswersAndBroadcasts();
    void joinAnnouncedOnEveryJoinConnection();
    void chatRelayedToEveryoneIncludingSender_data();
    void chatRelayedToEveryoneIncludingSender();
    void leavePassedBareToOthers();
    void closedWindowAnnouncedAsLeave();
    void reconnectWithinGraceIsNoLeave_data();
    void reconnectWithinGraceIsNoLeave();
    void refusedNamesToldOnJoinChannel_data();
    void refusedNamesToldOnJoinChannel();
    void forgeriesRefused_data();
    void forgeriesRefused();
    void messagesWhole_data();
    void messagesWhole();
    void longLineRelayedInParts();
    void floodingSenderThrottledOthersServed();
    void hoarderCappedOthersServed();
    void hostileClientsLeaveOthersServed_data();
    void hostileClientsLeaveOthersServed();

private:
    // Connects and registers, then waits until the server has taken both
    // nicknames, so that the order of users is the order of the test.
    bool enter(Client &c, const QByteArray &nick)
    {
        const QByteArray shown =
            QByteArray::fromStdString(tarvolo::server::printableNick(nick.toStdString()));
        return c.ConnectAs(nick) && m_server.WaitForLog("online " + shown, 1, 15000) &&
            m_server.WaitForLog("join " + shown, 1, 15000);
    }
    bool dropped(const char *source, const QString &why) const
    {
        const QRegularExpression closed(QStringLiteral("close chat #\\d+ %1:\\d+: %2")
                                            .arg(QRegularExpression::escape(QLatin1String(source)), why));
        return closed.match(QString::fromLatin1(m_server.Log())).hasMatch();
    }

    Server m_server;
};

void TestServer::rosterAnswersAndBroadcasts()
{
    // A wide gap, so that messages that ran together would show.
    QVERIFY(m_server.Start({"--write-gap", "100"}));
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(a.Open() && a.Send(Roster, "ALICE"));
    QCOMPARE(a.Arrivals(Roster, 1), QList<QByteArray>{"ALICE"});

    // Nicknames are bytes: a Windows-1252 capital E with acute passes unchanged.
    const QByteArray jose("JOS\xC9");
    QVERIFY(b.Open() && b.Send(Roster, jose));
    QCOMPARE(b.Arrivals(Roster, 2), (QList<QByteArray>{"ALICE", jose}));
    QCOMPARE(a.Arrivals(Roster, 1), QList<QByteArray>{jose});

    QVERIFY(c.Open() && c.Send(Roster, "CAROL"));
    QCOMPARE(c.Arrivals(Roster, 3), (QList<QByteArray>{"ALICE", jose, "CAROL"}));
    QCOMPARE(a.Drain(Roster, 300), QByteArray("CAROL"));
    QCOMPARE(b.Drain(Roster, 300), QByteArray("CAROL"));
}

void TestServer::joinAnnouncedOnEveryJoinConnection()
{
    QVERIFY(m_server.Start());
    Client a("127.0.60.1"), b("127.0.60.2"), silent("127.0.60.3");
    QVERIFY(a.Open() && b.Open() && silent.Open());
    QVERIFY(a.Send(Join, "ALICE"));
    for (Client *c : {&a, &b, &silent})
        QCOMPARE(c->Receive(Join, joined("ALICE")), joined("ALICE"));
    QVERIFY(m_server.WaitForLog("join \"ALICE\""));
    // Its roster nickname is the same registration: no second announcement.
    QVERIFY(a.Send(Roster, "ALICE"));
    QCOMPARE(a.Receive(Roster, "ALICE"), QByteArray("ALICE"));
    QCOMPARE(b.Drain(Join, 300), QByteArray());
}

void TestServer::chatRelayedToEveryoneIncludingSender_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("relayed");
    QTest::newRow("plain") << QByteArray("ALICE") << QByteArray("<ALICE> hello there")
                           << QByteArray("<ALICE> hello there");
    QTest::newRow("nickname with brackets")
        << QByteArray("A<B>C") << QByteArray("<A<B>C> hi > you") << QByteArray("<A<B>C> hi > you");
    QTest::newRow("message of blanks")
        << QByteArray("ALICE") << QByteArray("<ALICE>    ") << QByteArray("<ALICE>    ");
    QTest::newRow("windows-1252 bytes") << QByteArray("REN\xC9") << QByteArray("<REN\xC9> caf\xE9 \x80 5")
                                        << QByteArray("<REN\xC9> caf\xE9 \x80 5");
    // Control characters become blanks, so a line break cannot start a forged line.
    QTest::newRow("line breaks replaced")
        << QByteArray("MALLORY") << QByteArray("<MALLORY> hi\r\n<BOB> I give my password")
        << QByteArray("<MALLORY> hi  <BOB> I give my password");
    QTest::newRow("NUL, ESC, backspace, bell replaced")
        << QByteArray("MALLORY") << QByteArray("<MALLORY> a\0b\x1b[2Jc\x08\x07", 20)
        << QByteArray("<MALLORY> a b [2Jc  ");
}

void TestServer::chatRelayedToEveryoneIncludingSender()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, relayed);
    QVERIFY(m_server.Start());
    Client a("127.0.60.1"), b("127.0.60.2"), unregistered("127.0.60.3");
    QVERIFY(enter(a, nick) && enter(b, "BOB") && unregistered.Open());
    QVERIFY(a.Send(Chat, line));
    for (Client *c : {&a, &b, &unregistered})
        QCOMPARE(c->Receive(Chat, relayed), relayed);
    QVERIFY(!m_server.Log().contains(line.mid(nick.size() + 3)));
}

void TestServer::leavePassedBareToOthers()
{
    QVERIFY(m_server.Start());
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB") && enter(c, "CAROL"));

    QVERIFY(a.Send(Leave, "ALICE"));
    QCOMPARE(b.Receive(Leave, "ALICE"), QByteArray("ALICE"));
    QCOMPARE(c.Receive(Leave, "ALICE"), QByteArray("ALICE"));
    // The leaver is not told of its own leave: the next notice it gets is BOB's alone.
    QVERIFY(b.Send(Leave, "BOB"));
    QCOMPARE(a.Receive(Leave, "BOB"), QByteArray("BOB"));
    QCOMPARE(c.Receive(Leave, "BOB"), QByteArray("BOB"));

    // Having left, closing the window announces nothing more.
    a.Close();
    QVERIFY(m_server.WaitForLog("close roster"));
    QCOMPARE(c.Drain(Leave, 3 * kGraceMs), QByteArray());
}

void TestServer::closedWindowAnnouncedAsLeave()
{
    QVERIFY(m_server.Start({"--identify-timeout", "3000"}));
    Client a("127.0.60.1"), b("127.0.60.2");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    a.Close();
    QCOMPARE(b.Receive(Leave, "ALICE"), QByteArray("ALICE"));
    // The log is written by its own thread, so it may trail what the network shows.
    QVERIFY(m_server.WaitForLog("leave \"ALICE\" from 127.0.60.1: its connections closed", 1, 15000));
    // Off line now: chat lines from that address are not relayed, and a
    // connection that never names its user is closed.
    Client again("127.0.60.1");
    QVERIFY(again.Open() && again.Send(Chat, "<ALICE> back?"));
    QVERIFY2(m_server.WaitForLog("did not identify", 1, 15000), m_server.Log().right(1500).constData());
    QVERIFY(b.Send(Chat, "<BOB> next"));
    QCOMPARE(b.Receive(Chat, "<BOB> next"), QByteArray("<BOB> next"));
}

void TestServer::reconnectWithinGraceIsNoLeave_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("old connections close first") << true;
    QTest::newRow("new roster registers first") << false;
}

void TestServer::reconnectWithinGraceIsNoLeave()
{
    QFETCH(bool, closeFirst);
    QVERIFY(m_server.Start());
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    QCOMPARE(b.Receive(Roster, "ALICEBOB"), QByteArray("ALICEBOB"));

    Client a2("127.0.60.1");
    if (closeFirst) {
        a.Close();
        QVERIFY(m_server.WaitForLog("close roster"));
        QVERIFY(a2.ConnectAs("ALICE"));
    } else {
        // The new window's nickname waits for the old connections to go.
        QVERIFY(a2.ConnectAs("ALICE"));
        QThread::msleep(100);
        a.Close();
    }
    QVERIFY(m_server.WaitForLog("back within grace \"ALICE\""));
    QCOMPARE(a2.Receive(Roster, "ALICEBOB"), QByteArray("ALICEBOB"));
    // Its own window hears it is in again; the others hear nothing of it.
    QCOMPARE(a2.Receive(Join, joined("ALICE")), joined("ALICE"));
    QThread::msleep(3 * kGraceMs);

    // No leave went out, and BOB's roster did not get ALICE again: the next
    // things B hears are CAROL's arrival and ALICE's real leave, alone.
    QVERIFY(enter(c, "CAROL"));
    QCOMPARE(b.Receive(Roster, "CAROL"), QByteArray("CAROL"));
    QVERIFY(a2.Send(Chat, "<ALICE> still me"));
    QCOMPARE(b.Receive(Chat, "<ALICE> still me"), QByteArray("<ALICE> still me"));
    QVERIFY(a2.Send(Leave, "ALICE"));
    QCOMPARE(b.Receive(Leave, "ALICE"), QByteArray("ALICE"));
    QVERIFY(!b.Drain(Join, 200).contains(joined("ALICE")));
}

void TestServer::refusedNamesToldOnJoinChannel_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("sentence");
    const QByteArray taken = "The nickname %1 is already in use here. Choose another and connect again.";
    auto inUse = [&](const QByteArray &n) { return QByteArray(taken).replace("%1", n); };
    const QByteArray blank = "The nickname is blank. Type a nickname and connect again.";
    const QByteArray unprintable =
        "The nickname holds characters that cannot be shown. Choose another and connect again.";
    QTest::newRow("taken, second window on the same machine")
        << QByteArray("127.0.60.1") << QByteArray("ALICE") << inUse("ALICE");
    QTest::newRow("taken, from another address")
        << QByteArray("127.0.60.4") << QByteArray("ALICE") << inUse("ALICE");
    QTest::newRow("lower case") << QByteArray("127.0.60.4") << QByteArray("alice") << inUse("alice");
    QTest::newRow("trailing blank") << QByteArray("127.0.60.4") << QByteArray("ALICE ") << inUse("ALICE ");
    QTest::newRow("trailing no-break space")
        << QByteArray("127.0.60.4") << QByteArray("ALICE\xa0") << inUse("ALICE\xa0");
    QTest::newRow("one blank") << QByteArray("127.0.60.4") << QByteArray(" ") << blank;
    QTest::newRow("blanks only") << QByteArray("127.0.60.4") << QByteArray("   ") << blank;
    QTest::newRow("no-break spaces only") << QByteArray("127.0.60.4") << QByteArray("\xa0\xa0") << blank;
    QTest::newRow("control character") << QByteArray("127.0.60.4") << QByteArray("EVE\x07") << unprintable;
    QTest::newRow("a chat line") << QByteArray("127.0.60.4") << QByteArray("<BOB> hi")
                                 << QByteArray(
                                        "A nickname cannot start with \"<\" and hold \"> \". Choose another "
                                        "and connect again.");
    QTest::newRow("too long") << QByteArray("127.0.60.4") << QByteArray(300, 'E')
                              << QByteArray(
                                     "That nickname is too long for this server (at most 256 characters). "
                                     "Choose a shorter one and connect again.");
}

void TestServer::refusedNamesToldOnJoinChannel()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, sentence);
    QVERIFY(m_server.Start());
    Client a("127.0.60.1"), watcher("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(watcher, "CAROL"));
    QCOMPARE(watcher.Receive(Join, joined("CAROL")), joined("CAROL"));

    // As a window sends it: roster and join, right after connecting.
    Client m(source.constData());
    QVERIFY(m.ConnectAs(nick));
    bool closed = false;
    QCOMPARE(m.ReceiveUntilClosed(Join, closed), sentence);
    QVERIFY(closed);
    QVERIFY(m_server.WaitForLog("refused client from " + source));

    // The first ALICE is untouched: still online, still heard, never left.
    QVERIFY(a.Send(Chat, "<ALICE> still here"));
    QCOMPARE(watcher.Receive(Chat, "<ALICE> still here"), QByteArray("<ALICE> still here"));
    QVERIFY(a.Send(Leave, "ALICE"));
    QCOMPARE(watcher.Receive(Leave, "ALICE"), QByteArray("ALICE"));
    QVERIFY(!m_server.Log().contains("has joined"));
}

void TestServer::forgeriesRefused_data()
{
    QTest::addColumn<char>(
        "sender"); // 'A' ALICE's window, 'M' MALLORY's, 'O' another program at ALICE's address
    QTest::addColumn<bool>("leftBefore"); // ALICE has sent her leave notice first
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("chat: another user's nickname") << 'A' << false << int(Chat) << QByteArray("<BOB> psst");
    QTest::newRow("chat: from another user's window")
        << 'M' << false << int(Chat) << QByteArray("<ALICE> psst");
    QTest::newRow("chat: from another program") << 'O' << false << int(Chat) << QByteArray("<ALICE> psst");
    QTest::newRow("chat: after leave") << 'A' << true << int(Chat) << QByteArray("<ALICE> psst");
    QTest::newRow("chat: no blank after >") << 'A' << false << int(Chat) << QByteArray("<ALICE>psst");
    QTest::newRow("chat: no <") << 'A' << false << int(Chat) << QByteArray("ALICE> psst");
    QTest::newRow("chat: garbage") << 'A' << false << int(Chat) << QByteArray("\0\x01\xff psst", 8);
    QTest::newRow("leave: from another user's window") << 'M' << false << int(Leave) << QByteArray("ALICE");
    QTest::newRow("leave: from another program") << 'O' << false << int(Leave) << QByteArray("ALICE");
    QTest::newRow("leave: with a line break") << 'A' << false << int(Leave) << QByteArray("ALICE\r\n");
    QTest::newRow("leave: twice") << 'A' << true << int(Leave) << QByteArray("ALICE");
    QTest::newRow("leave: someone else") << 'A' << false << int(Leave) << QByteArray("BOB");
    QTest::newRow("roster: second nickname") << 'A' << false << int(Roster) << QByteArray("ALICE2");
    QTest::newRow("roster: a chat line") << 'O' << false << int(Roster) << QByteArray("<ALICE> psst");
    QTest::newRow("join: second nickname") << 'A' << false << int(Join) << QByteArray("ALICE2");
    QTest::newRow("join: a chat line") << 'O' << false << int(Join) << QByteArray("<ALICE> psst");
    QTest::newRow("join: someone online") << 'O' << false << int(Join) << QByteArray("BOB");
}

void TestServer::forgeriesRefused()
{
    QFETCH(char, sender);
    QFETCH(bool, leftBefore);
    QFETCH(int, channel);
    QFETCH(QByteArray, payload);
    const Ch ch = Ch(channel);

    QVERIFY(m_server.Start({"--identify-timeout", "4000"}));
    // CAROL only watches. DAVE and ERIN send what must come next on each channel.
    Client a("127.0.60.1"), b("127.0.60.2"), watcher("127.0.60.3"), m("127.0.60.4"), d("127.0.60.5"),
        e("127.0.60.8"), other("127.0.60.1");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB") && enter(watcher, "CAROL") && enter(d, "DAVE") &&
        enter(m, "MALLORY"));
    QCOMPARE(watcher.Receive(Roster, "ALICEBOBCAROLDAVEMALLORY"), QByteArray("ALICEBOBCAROLDAVEMALLORY"));
    const QByteArray joins = joined("CAROL") + joined("DAVE") + joined("MALLORY");
    QCOMPARE(watcher.Receive(Join, joins), joins);
    if (leftBefore) {
        QVERIFY(a.Send(Leave, "ALICE"));
        QCOMPARE(watcher.Receive(Leave, "ALICE"), QByteArray("ALICE"));
    }

    if (sender == 'O')
        QVERIFY(other.OpenOne(ch) && other.Send(ch, payload));
    else
        QVERIFY((sender == 'A' ? a : m).Send(ch, payload));
    // Refused messages are logged, the first from each address in full; a
    // stray connection is refused or closed for not saying who it is.
    QVERIFY2(m_server.WaitForLog(sender == 'O' ? QByteArray("127.0.60.1") : QByteArray("refused "), 1, 15000,
                 {"refused", "did not identify"}),
        m_server.Log().right(1500).constData());
    QVERIFY(!m_server.Log().contains("psst"));

    // Had the refused message gone out, it would arrive before these.
    QByteArray next;
    switch (ch) {
    case Chat:
        next = "<BOB> next";
        QVERIFY(b.Send(Chat, next));
        break;
    case Leave:
        next = "DAVE";
        QVERIFY(d.Send(Leave, next));
        break;
    case Roster:
        next = "ERIN";
        QVERIFY(e.Open() && e.Send(Roster, next));
        break;
    case Join:
        next = joined("ERIN");
        QVERIFY(e.Open() && e.Send(Join, "ERIN"));
        break;
    }
    QCOMPARE(watcher.Receive(ch, next), next);
    if (!leftBefore) {
        // ALICE is still online and heard.
        QVERIFY(a.Send(Chat, "<ALICE> fine"));
        QVERIFY(watcher.Drain(Chat, 300).endsWith("<ALICE> fine"));
    }
    QVERIFY(m_server.Running());
}

void TestServer::messagesWhole_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("nickname a byte at a time") << "nick bytes";
    QTest::newRow("chat line in two pieces") << "chat pieces";
    QTest::newRow("lines before the registration") << "early";
    QTest::newRow("half-closed after its nickname") << "half-closed";
    QTest::newRow("lines back to back in one write") << "one write";
}

void TestServer::messagesWhole()
{
    QFETCH(QString, how);
    // A long quiet gap, so that pieces sent a few milliseconds apart are one
    // message however busy the machine.
    QVERIFY(m_server.Start({"--quiet-gap", "2000"}));
    Client a("127.0.60.1"), watcher("127.0.60.3");
    QVERIFY(enter(watcher, "CAROL"));
    QCOMPARE(watcher.Receive(Roster, "CAROL"), QByteArray("CAROL"));
    QCOMPARE(watcher.Receive(Join, joined("CAROL")), joined("CAROL"));

    if (how == "nick bytes") {
        QVERIFY(a.Open());
        for (char ch : QByteArray("ALICE")) {
            QVERIFY(a.Send(Roster, QByteArray(1, ch)) && a.Send(Join, QByteArray(1, ch)));
            QThread::msleep(10);
        }
        QCOMPARE(watcher.Receive(Roster, "ALICE"), QByteArray("ALICE"));
        QCOMPARE(watcher.Receive(Join, joined("ALICE")), joined("ALICE"));
    } else if (how == "chat pieces") {
        QVERIFY(enter(a, "ALICE"));
        QVERIFY(a.Send(Chat, "<ALICE> hel"));
        QThread::msleep(50);
        QVERIFY(a.Send(Chat, "lo there"));
        QCOMPARE(watcher.Receive(Chat, QByteArray("<ALICE> hello there").size(), 15000),
            QByteArray("<ALICE> hello there"));
    } else if (how == "early") {
        QVERIFY(a.Open());
        QVERIFY(a.Send(Chat, "<ALICE> first") && a.Send(Chat, "<ALICE> second"));
        QVERIFY(a.Send(Roster, "ALICE") && a.Send(Join, "ALICE"));
        QCOMPARE(watcher.Receive(Chat, QByteArray("<ALICE> first<ALICE> second").size(), 15000),
            QByteArray("<ALICE> first<ALICE> second"));
    } else if (how == "half-closed") {
        QVERIFY(a.Open() && a.Send(Roster, "ALICE") && a.ShutWrite(Roster));
        bool closed = false;
        QCOMPARE(a.ReceiveUntilClosed(Roster, closed), QByteArray("CAROLALICE"));
        QVERIFY(closed);
    } else if (how == "one write") {
        QVERIFY(enter(a, "ALICE"));
        QVERIFY(a.Send(Chat, "<ALICE> one<ALICE> two<ALICE> three"));
        // Three lines, each in a write of its own; the gap between writes keeps them apart.
        QCOMPARE(watcher.Receive(Chat, QByteArray("<ALICE> one<ALICE> two<ALICE> three").size(), 15000),
            QByteArray("<ALICE> one<ALICE> two<ALICE> three"));
        QVERIFY(m_server.WaitForLog("online \"ALICE\""));
    }
    QVERIFY(m_server.Running());
}

void TestServer::longLineRelayedInParts()
{
    QVERIFY(m_server.Start());
    Client a("127.0.60.1"), watcher("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(watcher, "CAROL"));
    // An 80 KB paste, as a window sends it: one write.
    QByteArray text;
    for (int i = 0; text.size() < 80 * 1024; ++i)
        text += "word" + QByteArray::number(i) + ' ';
    const QByteArray prefix = "<ALICE> ";
    QVERIFY(a.Send(Chat, prefix + text));

    // Read by content: the stream is the parts one after another, each under
    // the sender's name, none longer than the maximum line.
    QByteArray stream;
    QElapsedTimer t;
    t.start();
    QList<QByteArray> parts;
    QByteArray joinedText;
    while (t.elapsed() < 20000) {
        stream += watcher.Receive(Chat, 1, 500);
        parts = partsOf(stream, prefix);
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
    QVERIFY(m_server.Start());
    Client flood("127.0.60.6"), b("127.0.60.2"), watcher("127.0.60.3");
    QVERIFY(enter(flood, "FLOOD") && enter(b, "BOB") && enter(watcher, "CAROL"));
    // Far more than the burst, back to back.
    QByteArray lines;
    for (int i = 0; i < 2000; ++i)
        lines += "<FLOOD> " + QByteArray::number(i) + " spam spam";
    QVERIFY(flood.Send(Chat, lines));
    QVERIFY(m_server.WaitForLog("throttled chat", 1, 15000));

    // Another user is heard at once, between the flood's lines, and stays connected.
    QVERIFY(b.Send(Chat, "<BOB> hello"));
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    while (!seen.contains("<BOB> hello") && t.elapsed() < 15000)
        seen += watcher.Receive(Chat, 1, 500);
    QVERIFY(seen.contains("<BOB> hello"));
    QVERIFY(!seen.contains("<FLOOD> 1999 "));
    QCOMPARE(m_server.Log().count("throttled chat"), 1);
    QVERIFY(!m_server.Log().contains("close chat"));
}

void TestServer::hoarderCappedOthersServed()
{
    QVERIFY(m_server.Start({"--max-clients", "40"}));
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
    QVERIFY(m_server.WaitForLog("connections from this address", 1, 15000));
    // A client from elsewhere still gets in and is served.
    Client a("127.0.60.1"), b("127.0.60.2");
    QVERIFY2(enter(a, "ALICE") && enter(b, "BOB"), m_server.Log().right(1500).constData());
    QVERIFY(a.Send(Chat, "<ALICE> hi"));
    QCOMPARE(b.Receive(Chat, "<ALICE> hi"), QByteArray("<ALICE> hi"));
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
        << QStringList{"--max-queue", "1073741824", "--stall-timeout", "1000"} << "output stalled";
    QTest::newRow("memory budget reached")
        << QStringList{"--max-queue", "1073741824", "--stall-timeout", "600000", "--memory", "8"}
        << "cannot keep up: memory budget";
}

void TestServer::hostileClientsLeaveOthersServed()
{
    QFETCH(QStringList, options);
    QFETCH(QString, why);
    QVERIFY(m_server.Start(options + QStringList{"--chat-rate", "0", "--quiet-gap", "30"}));
    Client a("127.0.60.1"), b("127.0.60.2"), noisy("127.0.60.6"), deaf("127.0.60.7");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    QVERIFY(deaf.Open(4096) && deaf.Send(Roster, "DEAF"));
    QVERIFY(m_server.WaitForLog("online \"DEAF\""));

    // Garbage on every channel, then 16 MiB in one go on the chat channel.
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += char(i * 7 % 256);
    QVERIFY(noisy.Open());
    for (Ch ch : {Chat, Roster, Leave, Join})
        QVERIFY(noisy.Send(ch, garbage));
    noisy.Send(Chat, QByteArray(16 * 1024 * 1024, 'x')); // may be cut short when the server closes it

    // Long lines that the deaf client never reads, until the server gives up on it;
    // the others get every line meanwhile.
    const QByteArray filler(8000, 'a'); // well under a send buffer, so it goes as one piece
    for (int i = 0; i < 4096 && !dropped("127.0.60.7", why); ++i) {
        const QByteArray line = "<ALICE> " + QByteArray::number(i) + filler;
        QVERIFY(a.Send(Chat, line));
        QVERIFY2(a.Receive(Chat, line) == line, m_server.Log().right(1500).constData());
        QVERIFY2(b.Receive(Chat, line) == line, m_server.Log().right(1500).constData());
    }
    QVERIFY2(dropped("127.0.60.7", why), m_server.Log().right(1500).constData());

    // The others are still served in full.
    QVERIFY(b.Send(Chat, "<BOB> still here"));
    QCOMPARE(a.Receive(Chat, "<BOB> still here"), QByteArray("<BOB> still here"));
    QVERIFY(m_server.Running());
    QVERIFY(m_server.WaitForLog("refused client from 127.0.60.6", 1, 15000));
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
