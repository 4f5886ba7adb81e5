#pragma once
// A scripted chat server for abuse tests, and the checks that go with it.
//
// HostileServer listens on the four fixed ports of one loopback address and runs
// on a thread of its own with plain non-blocking sockets, so it writes as fast
// as the kernel takes the bytes, whatever the window's event loop is doing, and
// can end a connection by a reset. Scripts are closures queued from the test and
// run one after another on that thread; between and during their writes it
// accepts, reads (unless a channel is told not to) and records every byte in
// both directions, per connection.
//
// ArrivalLog listens to the window's four sockets and records, in handler
// order, the raw bytes that every GetData of the window took. From it follow the
// transcript the window must show and the bytes each channel must have carried.
#include "chat/Protocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/MsgBoxes.h"

class frmMain;
namespace chat {
class Session;
}

namespace hostile {

using chat::Channel;
using wire::indexOf;
using wire::nameOf;
constexpr int kChannelCount = int(wire::kChannelCount);
inline constexpr std::array<Channel, kChannelCount> kAllChannels{
    Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join};

class HostileServer {
public:
    struct Options {
        // Receive buffer of every accepted connection, in bytes (0: the system's).
        int receiveBuffer = 0;
    };
    explicit HostileServer(const QString &address, Options options);
    explicit HostileServer(const QString &address) : HostileServer(address, Options{}) { }
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    bool listening() const { return m_listening; }

    // --- Called from the test's thread.

    using Script = std::function<void(HostileServer &)>;
    // Queues a script for the server's thread.
    void run(Script script);
    // True while a queued script has not finished.
    bool busy() const;
    // What scripts reported through fail().
    QStringList failures() const;

    // A channel whose connections are not read: the client's bytes pile up in
    // the kernel. Reading resumes when switched back on.
    void setReading(Channel ch, bool on);
    // Answers the first bytes received on each connection of a channel with
    // what `answer` returns for them and the connection's number (0, 1, ...).
    using Greeting = std::function<QByteArray(const QByteArray &first, int connection)>;
    void setGreeting(Channel ch, Greeting answer);

    int accepted(Channel ch) const;
    // Connections neither closed by the server nor ended by the client.
    int open(Channel ch) const;
    QByteArray received(Channel ch) const; // over all connections
    QList<QByteArray> receivedByConnection(Channel ch) const;
    QByteArray sent(Channel ch) const; // over all connections
    QByteArray sentOn(Channel ch, int connection) const;

    // Makes the server's thread look at its conditions again; thread-safe.
    void wake();

    // --- For scripts, on the server's thread only. `connection` -1 is the newest.

    bool waitConnection(Channel ch, int connection, int timeoutMs = 10000);
    // Every byte, in as few send calls as the kernel allows. False when the
    // connection is gone or ends on the way; what went out is recorded.
    bool write(Channel ch, const QByteArray &bytes, int connection = -1);
    void close(Channel ch, int connection = -1); // orderly: FIN after the data
    void reset(Channel ch, int connection = -1); // SO_LINGER 0: RST, queued data dropped
    // Serves connections until `done` holds; false on time-out or shutdown.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000);
    void fail(const QString &why);

private:
    struct Conn {
        int fd = -1;
        int number = 0;
        bool greeted = false;
        QByteArray received;
        QByteArray sent;
    };

    void loop();
    // Serves listeners and readable connections once; true when `writeFd` is writable.
    bool pump(int writeFd, int timeoutMs);
    void acceptOn(int channel);
    void readFrom(int channel, Conn &c);
    Conn *connAt(Channel ch, int connection);
    void drop(Conn &c);

    bool m_listening = true;
    std::array<int, kChannelCount> m_listen{-1, -1, -1, -1};
    int m_wake[2] = {-1, -1};
    std::array<std::atomic<bool>, kChannelCount> m_reading;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_mutex; // guards everything below
    std::deque<Script> m_scripts;
    int m_unfinished = 0;
    QStringList m_failures;
    std::array<std::vector<std::unique_ptr<Conn>>, kChannelCount> m_conns;
    std::array<Greeting, kChannelCount> m_greetings;

    std::thread m_thread;
};

class ArrivalLog {
public:
    struct Arrival {
        Channel channel;
        QByteArray bytes;
        int epoch;
    };
    // `onArrival` runs after each record.
    explicit ArrivalLog(std::function<void()> onArrival = {});
    ~ArrivalLog();
    ArrivalLog(const ArrivalLog &) = delete;
    ArrivalLog &operator=(const ArrivalLog &) = delete;

    // Records what the session's sockets take from now on.
    void watch(chat::Session &session);

    // Starts a new epoch: call right before a Connect command replaces the
    // connections, so what the old ones delivered can be told apart.
    void nextEpoch() { ++m_epoch; }
    int epoch() const { return m_epoch; }

    const std::vector<Arrival> &arrivals() const { return m_arrivals; } // test's thread
    int count(Channel ch) const; // test's thread
    qint64 taken(Channel ch) const { return m_taken[indexOf(ch)].load(); } // any thread
    QByteArray takenBytes(Channel ch, int epoch = -1) const; // -1: every epoch
    // Each chat, join and leave arrival decoded, " left the room." after a
    // leave notice, CR LF after each, in handler order.
    QString expectedTranscript() const;

private:
    std::vector<Arrival> m_arrivals;
    std::array<std::atomic<qint64>, kChannelCount> m_taken;
    std::function<void()> m_onArrival;
    std::vector<QMetaObject::Connection> m_links;
    int m_epoch = 0;
};

// Where two texts part, or an empty string when they are equal (huge texts are
// never printed whole).
QString difference(const QString &actual, const QString &expected);
QString difference(const QByteArray &actual, const QByteArray &expected);
// Empty when `actual` is a prefix of `full`, else where it leaves it.
QString notAPrefix(const QByteArray &actual, const QByteArray &full);

// Posts a key press to the text box that takes input in the window's present
// state (the compose box when connected, else the nickname field) and tells
// whether the letter appeared within the bound; the box's text is put back
// afterwards. `meanwhile` runs right after the key is posted, for work the
// window does while the user presses it.
bool keyReaches(frmMain &w, int timeoutMs = 5000, const std::function<void()> &meanwhile = {});

// The real window connected to a HostileServer, its arrivals logged and its
// message boxes answered.
struct Rig {
    // `argumentText` is the program's command line ("-st" starts it minimised).
    explicit Rig(
        const QString &address, HostileServer::Options options = {}, const QString &argumentText = {});
    ~Rig();

    // Types the nickname and the server, clicks Connect and waits until all four
    // connections are up on both sides and the nickname has come on the roster
    // and join channels.
    bool connectAs(const QString &nick);
    // Connect events the window's sockets have delivered, per channel.
    int connectEvents(Channel ch) const { return m_connectEvents[std::size_t(indexOf(ch))]; }

    // Empty when the transcript is every logged chat, join and leave arrival in
    // handler order; else where it goes wrong.
    QString transcriptProblem() const;
    // Empty when the window took exactly the bytes the server sent on the
    // channel (with `mayLoseTail`, a prefix of them, as after a reset).
    QString channelProblem(Channel ch, bool mayLoseTail = false) const;

    HostileServer server;
    const QString address;
    ArrivalLog log;
    MsgBoxRecorder boxes;
    std::unique_ptr<frmMain> w;

private:
    std::array<int, kChannelCount> m_connectEvents{};
};

// Runs the event loop the way the program's own loop runs, blocked in the
// system's poll between events rather than sleeping between passes as
// QTest::qWait does, until `done` holds (looked at every few milliseconds) or
// the time is up. Returns `done()`.
bool spinUntil(const std::function<bool()> &done, int timeoutMs);

// The loopback address a test executable serves on: its own, unless
// TARVOLO_HOSTILE_ADDRESS names another numeric 127.x.y.z address (so that
// copies of one executable can run side by side).
QString testAddress(const char *own);

// The count to use for work that sanitizers slow down a lot.
int scaled(int normal, int underSanitizers);

} // namespace hostile
