#pragma once
// A scripted chat server for abuse tests.
//
// HostileServer listens on the four fixed ports of one loopback address and runs
// on a thread of its own with plain non-blocking sockets, so it writes as fast
// as the kernel takes the bytes, whatever the window's event loop is doing, and
// can end a connection by a reset. Scripts are closures queued from the test and
// run one after another on that thread; between and during their writes it
// accepts, reads (unless a channel is told not to) and records every byte in
// both directions, per connection.
#include "chat/Session.h"

#include <QByteArray>
#include <QList>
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

    bool Listening() const { return m_listening; }

    // --- Called from the test's thread.

    using Script = std::function<void(HostileServer &)>;
    // Queues a script for the server's thread.
    void Run(Script script);
    // True while a queued script has not finished.
    bool Busy() const;
    // What scripts reported through fail().
    QStringList Failures() const;

    // A channel whose connections are not read: the client's bytes pile up in
    // the kernel. Reading resumes when switched back on.
    void SetReading(Channel ch, bool on);
    // Answers the first bytes received on each connection of a channel with
    // what `answer` returns for them and the connection's number (0, 1, ...).
    using Greeting = std::function<QByteArray(const QByteArray &first, int connection)>;
    void SetGreeting(Channel ch, Greeting answer);

    int Accepted(Channel ch) const;
    // Connections neither closed by the server nor ended by the client.
    int Open(Channel ch) const;
    QByteArray Received(Channel ch) const; // over all connections
    QList<QByteArray> ReceivedByConnection(Channel ch) const;
    QByteArray Sent(Channel ch) const; // over all connections
    QByteArray SentOn(Channel ch, int connection) const;

    // Makes the server's thread look at its conditions again; thread-safe.
    void Wake();

    // --- For scripts, on the server's thread only. `connection` -1 is the newest.

    bool WaitConnection(Channel ch, int connection, int timeoutMs = 10000);
    // Every byte, in as few send calls as the kernel allows. False when the
    // connection is gone or ends on the way; what went out is recorded.
    bool Write(Channel ch, const QByteArray &bytes, int connection = -1);
    void Close(Channel ch, int connection = -1); // orderly: FIN after the data
    void Reset(Channel ch, int connection = -1); // SO_LINGER 0: RST, queued data dropped
    // Serves connections until `done` holds; false on time-out or shutdown.
    bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000);
    void Fail(const QString &why);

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

} // namespace hostile
