#pragma once
// The chat room without sockets: it is told what arrives on which connection
// from which address and when, and answers with what to send to whom, which
// connections to close and which to stop reading. Every rule about users,
// nicknames, forged lines, message framing and rate limits lives here.
#include "Log.h"
#include "Payload.h"
#include "chat/Wire.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvolo::server {

using ConnId = std::uint64_t;
using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using std::chrono::milliseconds;

struct RoomConfig {
    std::size_t maxNick = 256;
    // Longest chat line relayed in one piece; longer ones go on in parts of
    // this size, each under the sender's name.
    std::size_t maxLine = 16 * 1024;
    // The longest wait for the rest of a message whose input ended exactly
    // on full segments (see ReadEnd); the transport's own wait is cut to it.
    milliseconds quietGap{1000};
    milliseconds grace{1500};
    // A new connection must name its user (roster or join) or be paired
    // with one that does within this time.
    milliseconds identify{5000};
    // Connections from one address opened within this time of each other
    // belong to one client, one per channel.
    milliseconds pairWindow{3500}; // a SYN or its answer lost twice comes 3 s late
    // A registration of a name whose connections from the same address are
    // still open waits this long for them to close (a window reconnecting).
    milliseconds takeover{1500};
    // Chat lines per sender: a burst, then this many a second (0: no limit).
    std::size_t chatBurst = 30;
    double chatRate = 3;
    // Bytes of chat lines, per user and per address (shared by its users):
    // a burst, then this many a second; off with the line limit.
    std::size_t userBytesBurst = 256 * 1024;
    double userBytesRate = 32 * 1024;
    std::size_t addressBytesBurst = 512 * 1024;
    double addressBytesRate = 64 * 1024;
    // Registrations per address: a burst, then this many a second.
    std::size_t registerBurst = 10;
    double registerRate = 0.5;
    // Connections: per address, in all, and how many of those are kept for
    // addresses that hold no more than `fewPerAddress`.
    std::size_t perAddress = 32;
    std::size_t connectionSlots = 4096;
    std::size_t reserved = 512;
    std::size_t fewPerAddress = 8;
};

// How a read ended, as the transport saw it. A client sends each message in
// one send, and TCP splits only a message longer than a segment, every piece
// but the last a full one. So input that ends short of a full segment ends
// its message; input that ended exactly on full segments may be the front of
// a longer one, whose rest may come after a retransmission.
struct ReadEnd {
    std::size_t segment = 0; // the connection's full segment; 0: every read ends its message
    // How long a retransmission may take on that connection: the wait for
    // the rest, and again each time a segment is known missing when it ends.
    milliseconds wait{0};
    bool more = false; // the read filled its buffer: more is waiting already
    // Bytes by which the peer's full segments may fall short of `segment`
    // now: the room's own data lost on the way, the peer's segments carry
    // SACK blocks in their options and so less payload.
    std::size_t slack = 0;
};

struct RoomOutput {
    std::vector<std::pair<ConnId, Bytes>> sends;
    // Close once what was sent before has gone out.
    std::vector<std::pair<ConnId, std::string>> closes;
    // Stop (false) or resume (true) reading a connection.
    std::vector<std::pair<ConnId, bool>> reading;
    // Roster connections to be sent every user online, one Pull() at a time,
    // so that a newcomer's roster is never queued whole.
    std::vector<ConnId> rosters;
    // Roster connections whose acknowledgement the room waits for: call
    // Delivered() once all pulled from them has been acknowledged.
    std::vector<ConnId> acks;
    bool Empty() const
    {
        return sends.empty() && closes.empty() && reading.empty() && rosters.empty() && acks.empty();
    }
};

// The plain sentences a refused client is sent on its join channel.
namespace sentence {
std::string nameTaken(std::string_view nick);
std::string nameTooLong(std::size_t max);
std::string nameBlank();
std::string nameBracket();
std::string nameUnprintable();
std::string nameInvisible();
std::string serverFull();
std::string tooManyConnections();
std::string tooManyLogins();
// To every join channel when the server stops.
std::string stopping();
} // namespace sentence

class Room {
public:
    Room(RoomConfig config, Log &log);
    ~Room();
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    // A connection was accepted. False when it is refused: the output then
    // holds its sentence (join channel) and its close.
    bool Open(ConnId id, wire::Channel channel, const std::string &address, Time now);
    void Input(ConnId id, std::string_view bytes, Time now, ReadEnd end = {});
    // The peer will send nothing more; what it sent is complete.
    void InputEnded(ConnId id, Time now);
    // The connection is gone, for whatever reason.
    void Closed(ConnId id, Time now);
    void Tick(Time now);
    // Tells every join channel that the server stops, and closes everything.
    void Stop();
    // When Tick() next has something to do (Time::max() for never).
    Time NextDeadline() const;
    RoomOutput Take();
    // The next roster entry for a connection named in `rosters`; empty when
    // it has had them all. Called only once the peer has acknowledged every
    // entry pulled before, so that each arrives alone.
    Bytes Pull(ConnId id);
    // Everything pulled from this roster connection has been acknowledged.
    void Delivered(ConnId id);
    // Asked when a wait for the rest of a message ends: whether segments
    // have come ahead of a missing one since the connection's last read, so
    // the rest is surely on its way.
    void SetGapProbe(std::function<bool(ConnId)> probe);

    // Its client has named its user and not left: shed last when memory is short.
    bool Identified(ConnId id) const;
    std::size_t UsersOnline() const;
    std::size_t Connections() const;
    // Bytes held in input buffers.
    std::size_t InputBytes() const;
    // Bytes held by this room's messages alive, wherever they are queued.
    std::size_t PayloadBytes() const;
    // What this room's messages are made with, for the transport's own.
    const Payloads &MessagePool() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_d;
};

} // namespace tarvolo::server
