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
        // Chat: whose lines these are, and until when a window that has gone
        // may still finish what it sent (the bytes were on their way).
        Bytes speaker;
        Time speakUntil = Time::max();
        Time waitUntil{}; // when not whole: the rest is given up for after this
        Time waitFrom{};
        milliseconds restWait{0}; // one wait for the rest, as the read gave it
        bool spoke = false; // roster, join: its nickname has been taken
        bool ended = false;
        bool closing = false;
        bool paused = false;
        bool throttleLogged = false;
        bool streaming = false; // roster: the transport has entries to pull
        bool left = false; // its user sent the leave notice: the room is over for it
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
        // One of its connections has closed: its window is reconnecting, each
        // channel closed right before it reopens, or gone. Never paired again.
        bool sealed = false;
        bool left = false; // its user sent the leave notice
        // Registered before its chat or join connection came (a lost SYN):
        // what the room said meanwhile, for that connection when it comes.
        std::vector<std::pair<Channel, Bytes>> awaited;
        std::size_t awaitedBytes = 0;
        bool awaiting = false; // in `incomplete`
        std::string refusal; // sentence waiting for the join connection
        std::string claim; // nickname waiting for the same address's old owner to go
        std::string claimKey;
        Time claimUntil{};
        // Its roster, one entry per user in order of registration: handed to
        // the transport up to `listed`, acknowledged up to `heard`. A leave
        // goes out only after the entry it undoes has been heard.
        bool listing = false;
        std::uint64_t listed = 0;
        std::uint64_t heard = 0;
        std::vector<std::pair<std::uint64_t, Bytes>> heldLeaves;
    };
    struct User {
        Bytes nick;
        std::string key;
        std::string address;
        std::uint64_t cohort = 0; // 0 while in grace
        std::uint64_t seq = 0;
        Time graceUntil{};
        Bucket chat;
        Bucket chatBytes;
        bool announced = false;
    };
    struct Address {
        std::size_t conns = 0;
        std::deque<std::uint64_t> cohorts;
        Bucket registrations;
        Bucket chatBytes; // shared by its users
    };

    RoomConfig cfg;
    Log &log;
    std::function<bool(ConnId)> gapProbe;
    Payloads payloads;
    RoomOutput out;
    std::unordered_map<ConnId, Conn> conns;
    std::array<std::vector<ConnId>, kChannels> lists;
    std::unordered_map<std::uint64_t, Cohort> cohorts;
    std::unordered_map<std::string, User> users; // by key
    std::map<std::uint64_t, std::string> rosterOrder; // seq -> key
    std::unordered_map<std::string, Address> addresses;
    std::vector<std::uint64_t> incomplete; // registered, chat or join not yet there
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
    void After(Time at, Kind kind, std::uint64_t id, std::string key = {});
    std::string ConnText(const Conn &c) const;
    Cohort *CohortOf(const Conn &c);
    User *UserOf(const Cohort &k);
    Conn *ConnOf(const Cohort &k, Channel ch);
    void Send(ConnId id, const Bytes &data);
    void SendAll(Channel ch, const Bytes &data, Time now);
    void AwaitMissing(Cohort &k);
    void HoldForMissing(Channel ch, const Bytes &data, Time now);
    void DeliverAwaited(Cohort &k, const Conn &c);
    // Roster and leave: one order per receiver across the two channels.
    void ListNew(std::uint64_t exceptCohort);
    void TellLeave(Cohort &k, std::uint64_t seq, const Bytes &nick);
    void HeardAll(Cohort &k);
    void ReleaseLeaves(Cohort &k);
    Bytes Pull(ConnId id);
    void Close(Conn &c, std::string reason);
    void SetReading(Conn &c, bool on);
    void DropInput(Conn &c);
    void RefusedMessage(const Conn &c, std::string_view why, Time now);
    void Tick(Time now);
    void Stop();
    void ConnTimer(ConnId id, Time now);
    Time NextDeadline() const;

    // RoomAdmission.cpp: which connections get in, and their ends
    bool Open(ConnId id, Channel ch, const std::string &address, Time now);
    bool RefuseLate(Conn &c, const std::string &text);
    void RefuseCohort(Cohort &k, std::string sentenceText, const std::string &why, Time now);
    void Closed(ConnId id, Time now);

    // RoomPairing.cpp: which window a new connection belongs to
    Cohort &Pair(Conn &c, Address &a, Time now, bool &fresh);
    Cohort *HomeOfLoneChat(Conn &c, Cohort &lone, Time now);

    // RoomNames.cpp: nicknames, registration, grace and leaving
    void Nickname(Conn &c, Cohort &k, Time now, bool complete);
    void Registration(Conn &c, Cohort &k, const std::string &nick, Time now);
    std::string RefusalOf(NickCheck::Problem p) const;
    void TakeOver(Cohort &k, User &u, const std::string &nick, Time now);
    void GreetAll(Cohort &k, Time now);
    void Greet(Conn &c, Cohort &k, Time now);
    void StartGrace(User &u, Time now);
    void Leave(User &u, Time now, std::uint64_t exceptCohort, const std::string &why);

    // RoomFraming.cpp: where messages end
    void Input(ConnId id, std::string_view bytes, Time now, ReadEnd end);
    void InputEnded(ConnId id, Time now);
    void Process(Conn &c, Time now, bool complete);
    bool RestOnItsWay(Conn &c, Time now);
    void Chat(Conn &c, Cohort &k, Time now, bool complete);
    void LeaveNotice(Conn &c, Cohort &k, Time now, bool complete);
    void LastWords(Cohort &k, const Bytes &nick, Time until);

    // FairShare.cpp: how much each sender may say
    bool MayRelay(Conn &c, User &u, Time now, std::size_t bytes);
    bool MayRegister(Address &a, Time now);
};

} // namespace tarvolo::server
