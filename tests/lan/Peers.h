#pragma once
// Simulated users, each speaking as the real window does: Connect opens chat,
// roster, leave and join in that order, each without waiting; the roster and
// join channels send the nickname as each connection comes up; a chat line
// "<NICK> text" is one send; Disconnect sends the nickname on the leave
// channel and keeps all four connections open; each arrival is one read of
// everything waiting. All of them run on one epoll loop in this process,
// each socket made inside its user's host.
#include "Lan.h"
#include "Lines.h"

#include <array>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

namespace lan {

enum Channel { Chat, Roster, Leave, Join };
inline constexpr int kPorts[4] = {10420, 4201, 10081, 10082};
inline constexpr const char *kChannelNames[4] = {"chat", "roster", "leave", "join"};

// Reads on the roster, leave and join channels that are not one message.
struct ChannelFaults {
    long reads[4] = {};
    long notOne[4] = {}; // roster or leave read that is not exactly one name; join piece likewise
    long closed = 0; // connections the server closed
    Examples examples;
};

struct Conn {
    int fd = -1;
    unsigned gen = 0;
    bool up = false;
    std::string out; // what one send left for later, as a socket's buffer would
    Stream in;
};

struct User {
    int id = 0;
    const Host *host = nullptr;
    std::string nick;
    std::array<Conn, 4> ch;
    bool connected = false; // the window's state: after Connect, before Disconnect
    bool open = false; // the window exists (not quit)
    std::vector<std::string> roster; // the list box, without the sweep for repeats
    std::vector<std::string> stale; // of those, entries read between Disconnect and Connect
    int nextSeq = 0;
};

class Room {
public:
    // allNicks: every name of the run, for telling a roster entry from two.
    Room(const Net &net, std::vector<std::string> allNicks);
    ~Room();

    User &Add(const Host &host, const std::string &nick);
    std::vector<std::unique_ptr<User>> users;

    // The window's commands.
    void Connect(User &u);
    void Disconnect(User &u);
    void Quit(User &u);
    // Sends the user's next line of len bytes in one send; false when the
    // chat channel is not up.
    bool Say(User &u, std::size_t len);
    // Every line sent: its length (in plan) and the moment of its send.
    Plan plan;
    std::vector<std::vector<std::int64_t>> sentAt;

    // Runs the loop until done() holds or timeoutMs pass; false on time-out.
    bool RunUntil(const std::function<bool()> &done, double timeoutMs);
    // Something to do at a moment (CLOCK_MONOTONIC ns).
    void At(std::int64_t when, std::function<void()> what);
    bool Idle() const { return m_timers.empty(); }
    // Another socket on the same loop: onReadable runs whenever it is.
    void WatchFd(int fd, std::function<void()> onReadable);

    ChannelFaults faults;
    std::string serverAddr;
    // Chat streams of connections a reconnect has replaced, by user.
    std::vector<std::vector<Stream>> oldChat;
    // Sum over all connections: segments retransmitted and their MSS.
    long Retransmits() const;
    std::set<int> mssSeen;
    // How long each turn of the loop took (ms): a reader that falls behind
    // by more than a round trip may find two writes in one read.
    std::vector<double> turns;

private:
    void open(User &u, int c);
    void closeConn(User &u, int c);
    void onEvent(std::uint64_t data, std::uint32_t events);
    void onRead(User &u, int c, const char *data, std::size_t n, std::int64_t t);
    void watch(User &u, int c, bool out);
    int knownName(const std::string &text) const;

    const Net &m_net;
    int m_ep = -1;
    std::vector<std::string> m_allNicks;
    struct Timer {
        std::int64_t when;
        long order;
        std::function<void()> what;
        bool operator>(const Timer &o) const { return when != o.when ? when > o.when : order > o.order; }
    };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    long m_timerOrder = 0;
    std::vector<std::function<void()>> m_extra;
    long m_retransmitsOfClosed = 0;
};

} // namespace lan
