#pragma once
// The room's state and the declarations of its rules; each concern is
// defined in a file of its own (RoomAdmission, RoomPairing, RoomNames,
// RoomFraming, FairShare, Room for time and the public face).
#include "FairShare.h"
#include "Names.h"
#include "Room.h"

#include <queue>

namespace tarvolo::server {

constexpr std::size_t kChannels = wire::kChannelCount;
inline std::size_t idx(wire::Channel c) { return wire::indexOf(c); }

struct Room::Impl {
    using Channel = wire::Channel;
    struct Conn {
        ConnId id = 0;
        Channel channel = Channel::Chat;
        std::string address;
        Time openedAt{};
        std::uint64_t cohort = 0;
        std::size_t listIndex = 0;
        std::string in; // what has come and is not yet a message
        std::size_t run = 0; // bytes read since input last ended short of a segment
        bool whole = true; // the input ends where a message ends
        bool tail = false; // chat: the last line was taken before its rest could come
        Time waitUntil{}; // when not whole: the rest is given up for after this
        bool spoke = false; // roster, join: its nickname has been taken
        bool ended = false;
        bool closing = false;
        bool paused = false;
        bool throttleLogged = false;
        bool streaming = false; // being sent the roster, up to `cursor`
        bool left = false; // its user sent the leave notice: the room is over for it
        std::uint64_t cursor = 0;
    };
    // One client: the connections one window opened together.
    struct Cohort {
        std::uint64_t id = 0;
        std::string address;
        Time openedAt{};
        std::array<ConnId, kChannels> conns{};
        int last = -1; // the latest of its channels in the window's order
        std::string userKey; // empty until registered
        bool registered = false; // it owns userKey
        bool retired = false; // its user left or moved on: it may no longer speak
        std::string refusal; // sentence waiting for the join connection
        std::string claim; // nickname waiting for the same address's old owner to go
        std::string claimKey;
        Time claimUntil{};
    };
    struct User {
        Bytes nick;
        std::string key;
        std::string address;
        std::uint64_t cohort = 0; // 0 while in grace
        std::uint64_t seq = 0;
        Time graceUntil{};
        Bucket chat;
        bool announced = false;
    };
    struct Address {
        std::size_t conns = 0;
        std::deque<std::uint64_t> cohorts;
        Bucket registrations;
    };

    RoomConfig cfg;
    Log &log;
    Payloads payloads;
    RoomOutput out;
    std::unordered_map<ConnId, Conn> conns;
    std::array<std::vector<ConnId>, kChannels> lists;
    std::unordered_map<std::uint64_t, Cohort> cohorts;
    std::unordered_map<std::string, User> users; // by key
    std::map<std::uint64_t, std::string> rosterOrder; // seq -> key
    std::unordered_map<std::string, Address> addresses;
    std::uint64_t nextCohort = 1;
    std::uint64_t nextSeq = 1;
    std::size_t inputHeld = 0;
    // Connections told to close whose end the transport has not yet reported.
    std::size_t closingConns = 0;
    Time nextPrune{};
    enum class Kind : std::uint8_t { Conn, User, Cohort };
    struct Timer {
        Time at;
        Kind kind;
        std::uint64_t id;
        std::string key;
        bool operator>(const Timer &o) const { return at > o.at; }
    };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;

    Impl(RoomConfig c, Log &l) : cfg(c), log(l) { }

    // Room.cpp: lookups, output, time
    void after(Time at, Kind kind, std::uint64_t id, std::string key = {});
    std::string connText(const Conn &c) const;
    Cohort *cohortOf(const Conn &c);
    User *userOf(const Cohort &k);
    Conn *connOf(const Cohort &k, Channel ch);
    void send(ConnId id, const Bytes &data);
    void sendAll(Channel ch, const Bytes &data, std::uint64_t exceptCohort = 0);
    void close(Conn &c, std::string reason);
    void setReading(Conn &c, bool on);
    void dropInput(Conn &c);
    void refusedMessage(const Conn &c, std::string_view why, Time now);
    void tick(Time now);
    void stop();
    void connTimer(ConnId id, Time now);
    Time nextDeadline() const;

    // RoomAdmission.cpp: which connections get in, and their ends
    bool open(ConnId id, Channel ch, const std::string &address, Time now);
    bool refuseLate(Conn &c, const std::string &text);
    void refuseCohort(Cohort &k, std::string sentenceText, const std::string &why, Time now);
    void closed(ConnId id, Time now);

    // RoomPairing.cpp: which window a new connection belongs to
    Cohort &pair(Conn &c, Address &a, Time now, bool &fresh);

    // RoomNames.cpp: nicknames, registration, grace and leaving
    void nickname(Conn &c, Cohort &k, Time now, bool complete);
    void registration(Conn &c, Cohort &k, const std::string &nick, Time now);
    std::string refusalOf(NickCheck::Problem p) const;
    void takeOver(Cohort &k, User &u, const std::string &nick, Time now);
    void greetAll(Cohort &k, Time now);
    void greet(Conn &c, Cohort &k, Time now);
    void startGrace(User &u, Time now);
    void leave(User &u, Time now, std::uint64_t exceptCohort, const std::string &why);

    // RoomFraming.cpp: where messages end
    void input(ConnId id, std::string_view bytes, Time now, ReadEnd end);
    void inputEnded(ConnId id, Time now);
    void process(Conn &c, Time now, bool complete);
    void chat(Conn &c, Cohort &k, Time now, bool complete);
    void leaveNotice(Conn &c, Cohort &k, Time now, bool complete);

    // FairShare.cpp: how much each sender may say
    bool mayRelay(Conn &c, User &u, Time now);
    bool mayRegister(Address &a, Time now);
};

} // namespace tarvolo::server
