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

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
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
    bool waitForLog(const QByteArray &needle, int count = 1, int timeoutMs = 5000) const
    {
        QElapsedTimer t;
        t.start();
        while (log().count(needle) < count) {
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

    bool open(int rcvbuf = 0)
    {
        for (int ch = 0; ch < 4; ++ch) {
            m_fd[ch] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (rcvbuf > 0)
                setsockopt(m_fd[ch], SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, m_source, &local.sin_addr);
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(kPorts[ch]);
            inet_pton(AF_INET, kServerAddress, &remote.sin_addr);
            if (::bind(m_fd[ch], reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
                ::connect(m_fd[ch], reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0)
                return false;
        }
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
    void joinAnnouncedOnEveryJoinConnection();
    void chatRelayedToEveryoneIncludingSender_data();
    void chatRelayedToEveryoneIncludingSender();
    void leavePassedBareToOthers();
    void closedWindowAnnouncedAsLeave();
    void reconnectWithinGraceIsNoLeave_data();
    void reconnectWithinGraceIsNoLeave();
    void senderChecks_data();
    void senderChecks();
    void hostileClientsLeaveOthersServed_data();
    void hostileClientsLeaveOthersServed();

private:
    // Connects and registers, then waits until the server has taken both
    // nicknames, so that the order of users is the order of the test.
    bool enter(Client &c, const QByteArray &nick)
    {
        const QByteArray shown =
            QByteArray::fromStdString(tarvolo::server::printableNick(nick.toStdString()));
        return c.connectAs(nick) && m_server.waitForLog("online " + shown) &&
            m_server.waitForLog("join " + shown);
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
    QVERIFY(m_server.start({"--write-gap", "100"}));
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(a.open() && a.send(Roster, "ALICE"));
    QCOMPARE(a.arrivals(Roster, 1), QList<QByteArray>{"ALICE"});

    // Nicknames are bytes: a Windows-1252 capital E with acute passes unchanged.
    const QByteArray jose("JOS\xC9");
    QVERIFY(b.open() && b.send(Roster, jose));
    QCOMPARE(b.arrivals(Roster, 2), (QList<QByteArray>{"ALICE", jose}));
    QCOMPARE(a.arrivals(Roster, 1), QList<QByteArray>{jose});

    QVERIFY(c.open() && c.send(Roster, "CAROL"));
    QCOMPARE(c.arrivals(Roster, 3), (QList<QByteArray>{"ALICE", jose, "CAROL"}));
    QCOMPARE(a.drain(Roster, 300), QByteArray("CAROL"));
    QCOMPARE(b.drain(Roster, 300), QByteArray("CAROL"));
}

void TestServer::joinAnnouncedOnEveryJoinConnection()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), b("127.0.60.2"), silent("127.0.60.3");
    QVERIFY(a.open() && b.open() && silent.open());
    QVERIFY(a.send(Join, "ALICE"));
    for (Client *c : {&a, &b, &silent})
        QCOMPARE(c->receive(Join, joined("ALICE")), joined("ALICE"));
    QVERIFY(m_server.waitForLog("join \"ALICE\""));
}

void TestServer::chatRelayedToEveryoneIncludingSender_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << QByteArray("ALICE") << QByteArray("<ALICE> hello there");
    QTest::newRow("nickname with brackets") << QByteArray("<A> B>") << QByteArray("<<A> B>> hi > you");
    QTest::newRow("message of blanks") << QByteArray("ALICE") << QByteArray("<ALICE>    ");
    QTest::newRow("line break kept") << QByteArray("ALICE") << QByteArray("<ALICE> one\r\ntwo\r\n");
    QTest::newRow("windows-1252 bytes") << QByteArray("REN\xC9") << QByteArray("<REN\xC9> caf\xE9 \x80 5");
}

void TestServer::chatRelayedToEveryoneIncludingSender()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, line);
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), b("127.0.60.2"), unregistered("127.0.60.3");
    QVERIFY(enter(a, nick) && enter(b, "BOB") && unregistered.open());
    QVERIFY(a.send(Chat, line));
    for (Client *c : {&a, &b, &unregistered})
        QCOMPARE(c->receive(Chat, line), line);
    QVERIFY(!m_server.log().contains(line.mid(nick.size() + 3)));
}

void TestServer::leavePassedBareToOthers()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB") && enter(c, "CAROL"));

    QVERIFY(a.send(Leave, "ALICE"));
    QCOMPARE(b.receive(Leave, "ALICE"), QByteArray("ALICE"));
    QCOMPARE(c.receive(Leave, "ALICE"), QByteArray("ALICE"));
    // The leaver is not told of its own leave: the next notice it gets is BOB's alone.
    QVERIFY(b.send(Leave, "BOB"));
    QCOMPARE(a.receive(Leave, "BOB"), QByteArray("BOB"));
    QCOMPARE(c.receive(Leave, "BOB"), QByteArray("BOB"));

    // Having left, closing the window announces nothing more.
    a.close();
    QVERIFY(m_server.waitForLog("close roster"));
    QCOMPARE(c.drain(Leave, 3 * kGraceMs), QByteArray());
}

void TestServer::closedWindowAnnouncedAsLeave()
{
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), b("127.0.60.2");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    a.close();
    QCOMPARE(b.receive(Leave, "ALICE"), QByteArray("ALICE"));
    QVERIFY(m_server.log().contains("leave \"ALICE\" from 127.0.60.1: roster connection closed"));
    // Off line now: its chat lines from that address are refused.
    Client again("127.0.60.1");
    QVERIFY(again.open() && again.send(Chat, "<ALICE> back?"));
    QVERIFY(m_server.waitForLog("refused chat"));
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
    QVERIFY(m_server.start());
    Client a("127.0.60.1"), b("127.0.60.2"), c("127.0.60.3");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB"));
    QCOMPARE(b.receive(Roster, "ALICEBOB"), QByteArray("ALICEBOB"));

    Client a2("127.0.60.1");
    if (closeFirst) {
        a.close();
        QVERIFY(m_server.waitForLog("close roster"));
        QVERIFY(a2.connectAs("ALICE"));
        QVERIFY(m_server.waitForLog("back within grace \"ALICE\""));
    } else {
        QVERIFY(a2.connectAs("ALICE"));
        QVERIFY(m_server.waitForLog("online again \"ALICE\""));
        a.close();
        QVERIFY(m_server.waitForLog("close roster"));
    }
    QCOMPARE(a2.receive(Roster, "ALICEBOB"), QByteArray("ALICEBOB"));
    QThread::msleep(3 * kGraceMs);

    // No leave went out, and BOB's roster did not get ALICE again: the next
    // things B hears are CAROL's arrival and ALICE's real leave, alone.
    QVERIFY(enter(c, "CAROL"));
    QCOMPARE(b.receive(Roster, "CAROL"), QByteArray("CAROL"));
    QVERIFY(a2.send(Chat, "<ALICE> still me"));
    QCOMPARE(b.receive(Chat, "<ALICE> still me"), QByteArray("<ALICE> still me"));
    QVERIFY(a2.send(Leave, "ALICE"));
    QCOMPARE(b.receive(Leave, "ALICE"), QByteArray("ALICE"));
}

void TestServer::senderChecks_data()
{
    QTest::addColumn<char>("sender"); // 'A' is ALICE's client, 'M' an unregistered one elsewhere
    QTest::addColumn<bool>("leftBefore"); // ALICE has sent her leave notice first
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reason");

    const QByteArray notChat = "not a chat line of a user online from this address";
    const QByteArray notOnline = "not a nickname online from this address";
    QTest::newRow("chat: another user's nickname")
        << 'A' << false << int(Chat) << QByteArray("<BOB> psst") << notChat;
    QTest::newRow("chat: from another address")
        << 'M' << false << int(Chat) << QByteArray("<ALICE> psst") << notChat;
    QTest::newRow("chat: after leave") << 'A' << true << int(Chat) << QByteArray("<ALICE> psst") << notChat;
    QTest::newRow("chat: no blank after >")
        << 'A' << false << int(Chat) << QByteArray("<ALICE>psst") << notChat;
    QTest::newRow("chat: no <") << 'A' << false << int(Chat) << QByteArray("ALICE> psst") << notChat;
    QTest::newRow("chat: garbage") << 'A' << false << int(Chat) << QByteArray("\0\x01\xff psst", 8)
                                   << notChat;
    QTest::newRow("leave: from another address")
        << 'M' << false << int(Leave) << QByteArray("ALICE") << notOnline;
    QTest::newRow("leave: with a line break")
        << 'A' << false << int(Leave) << QByteArray("ALICE\r\n") << notOnline;
    QTest::newRow("leave: twice") << 'A' << true << int(Leave) << QByteArray("ALICE") << notOnline;
    QTest::newRow("leave: someone else") << 'A' << false << int(Leave) << QByteArray("BOB") << notOnline;
    QTest::newRow("roster: control character") << 'M' << false << int(Roster) << QByteArray("EVE\n")
                                               << QByteArray("nickname holds control characters");
    QTest::newRow("roster: too long")
        << 'M' << false << int(Roster) << QByteArray(257, 'E') << QByteArray("nickname too long");
    QTest::newRow("roster: second nickname") << 'A' << false << int(Roster) << QByteArray("ALICE2")
                                             << QByteArray("second nickname on one connection");
    QTest::newRow("join: control character") << 'M' << false << int(Join) << QByteArray("EVE\t")
                                             << QByteArray("nickname holds control characters");
    QTest::newRow("join: second nickname") << 'A' << false << int(Join) << QByteArray("ALICE2")
                                           << QByteArray("second nickname on one connection");
}

void TestServer::senderChecks()
{
    QFETCH(char, sender);
    QFETCH(bool, leftBefore);
    QFETCH(int, channel);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reason);
    const Ch ch = Ch(channel);

    QVERIFY(m_server.start());
    // CAROL only watches. DAVE and ERIN send what must come next on each channel.
    Client a("127.0.60.1"), b("127.0.60.2"), watcher("127.0.60.3"), m("127.0.60.4"), d("127.0.60.5"),
        e("127.0.60.8");
    QVERIFY(enter(a, "ALICE") && enter(b, "BOB") && enter(watcher, "CAROL") && enter(d, "DAVE"));
    QVERIFY(m.open() && e.open());
    QCOMPARE(watcher.receive(Roster, "ALICEBOBCAROLDAVE"), QByteArray("ALICEBOBCAROLDAVE"));
    const QByteArray joins = joined("CAROL") + joined("DAVE");
    QCOMPARE(watcher.receive(Join, joins), joins);
    if (leftBefore) {
        QVERIFY(a.send(Leave, "ALICE"));
        QCOMPARE(watcher.receive(Leave, "ALICE"), QByteArray("ALICE"));
    }

    QVERIFY((sender == 'A' ? a : m).send(ch, payload));
    QVERIFY(m_server.waitForLog("refused " +
        QByteArray(ch == Chat  ? "chat"
                : ch == Roster ? "roster"
                : ch == Leave  ? "leave"
                               : "join")));
    QVERIFY2(m_server.log().contains(": " + reason), m_server.log().constData());
    QVERIFY(!m_server.log().contains("psst"));

    // Had the refused message gone out, it would arrive before these.
    QByteArray next;
    switch (ch) {
    case Chat:
        next = "<BOB> next";
        QVERIFY(b.send(Chat, next));
        break;
    case Leave:
        next = "DAVE";
        QVERIFY(d.send(Leave, next));
        break;
    case Roster:
        next = "ERIN";
        QVERIFY(e.send(Roster, next));
        break;
    case Join:
        next = joined("ERIN");
        QVERIFY(e.send(Join, "ERIN"));
        break;
    }
    QCOMPARE(watcher.receive(ch, next), next);
    QVERIFY(m_server.running());
}

void TestServer::hostileClientsLeaveOthersServed_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("why");
    QTest::newRow("queue over its bound")
        << QStringList{"--max-queue", "262144", "--stall-timeout", "600000"} << "cannot keep up";
    QTest::newRow("queue not moving")
        << QStringList{"--max-queue", "1073741824", "--stall-timeout", "1000"} << "output stalled";
}

void TestServer::hostileClientsLeaveOthersServed()
{
    QFETCH(QStringList, options);
    QFETCH(QString, why);
    QVERIFY(m_server.start(options));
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
    QVERIFY(noisy.send(Chat, QByteArray(16 * 1024 * 1024, 'x')));

    // Long lines that the deaf client never reads, until the server gives up on it;
    // the others get every line meanwhile.
    const QByteArray filler(8000, 'a'); // well under a send buffer, so it goes as one piece
    for (int i = 0; i < 2048 && !dropped("127.0.60.7", why); ++i) {
        const QByteArray line = "<ALICE> " + QByteArray::number(i) + filler;
        QVERIFY(a.send(Chat, line));
        QCOMPARE(a.receive(Chat, line), line);
        QCOMPARE(b.receive(Chat, line), line);
    }
    QVERIFY2(dropped("127.0.60.7", why), m_server.log().right(1500).constData());

    // The others are still served in full.
    QVERIFY(b.send(Chat, "<BOB> still here"));
    QCOMPARE(a.receive(Chat, "<BOB> still here"), QByteArray("<BOB> still here"));
    QVERIFY(m_server.running());
    QVERIFY(m_server.log().contains("refused roster #"));
    QVERIFY(m_server.log().contains("refused leave #"));
    QVERIFY(m_server.log().contains("refused join #"));
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
