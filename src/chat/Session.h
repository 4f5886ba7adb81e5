#pragma once
// The chat client without its window: the four channels and their sockets'
// events, what goes out on them, what becomes of what comes in, the roster
// and its selection, the leaver and the leave timeline. It hands the window
// decoded signals (a block for the transcript, the leaver, the removal timer,
// a failure to report); the roster reaches List1 as an item model. The window
// keeps only what the user sees (the transcript box, Text4, Timer2).
#include "chat/Roster.h"
#include "chat/RosterSelection.h"
#include "chat/Wire.h"
#include "net/SocketErrors.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace net {
class Winsock;
}

namespace chat {

using wire::Channel;
using wire::ChannelInfo;
using wire::kChannels;
using wire::portOf;

// What the client adds after each received block, and after a leaver's name.
inline constexpr QStringView kLineBreak = u"\r\n";
inline constexpr QStringView kLeftTheRoom = u" left the room.";

// Prompt of a failure report: the number in decimal, ": ", the description.
QString failureReportText(std::int32_t number, QStringView description);

// What each channel carries and which of its failures the user is told of.
struct ChannelRole {
    enum class Arrival : std::uint8_t {
        Transcript, // shown in the transcript, a line break after it
        RosterEntry, // one roster entry, whole
        Leaver, // " left the room." and a line break in the transcript, then the leave timeline
    };
    Channel channel;
    const char *socket; // the socket control's name in the window's design
    Arrival arrival;
    bool announcesNickname; // sends the nickname as soon as it is connected
    bool reportsErrors; // its error events are failure reports
    bool reportsSendFailure; // a failed send is a failure report; otherwise it is ignored
};

inline constexpr std::array<ChannelRole, wire::kChannelCount> kChannelRoles{{
    {Channel::Chat, "Winsock1", ChannelRole::Arrival::Transcript, false, true, true},
    {Channel::Roster, "Winsock2", ChannelRole::Arrival::RosterEntry, true, true, false},
    {Channel::Leave, "Winleft", ChannelRole::Arrival::Leaver, false, false, false},
    {Channel::Join, "Winjoin", ChannelRole::Arrival::Transcript, true, false, false},
}};
static_assert(
    [] {
        for (std::size_t i = 0; i < kChannelRoles.size(); ++i)
            if (kChannelRoles[i].channel != kChannels[i].channel)
                return false;
        return true;
    }(),
    "one role per channel, in the channel table's order");

constexpr const ChannelRole &roleOf(Channel c) { return kChannelRoles[wire::indexOf(c)]; }

class Session : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<std::int64_t()>;

    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    // The leave timeline's clock; a steady clock started with the session
    // unless a test sets another.
    void SetClock(Clock clock);
    std::int64_t Now() const;

    net::Winsock &Socket(Channel ch) const { return *m_sockets[wire::indexOf(ch)]; }
    chat::Roster &Roster() { return m_roster; }
    const chat::Roster &Roster() const { return m_roster; }
    // The roster's selection, for the list that shows the roster.
    chat::RosterSelection &RosterSelection() { return m_rosterSelection; }

    // --- Connecting and leaving

    // Closes each channel, points it at `host` and its port and starts
    // connecting, in the channel table's order. Stops at the first failure and
    // returns it; the channels not reached yet are left as they were.
    std::optional<net::SocketError> Connect(const QString &host);
    // The nickname field's text, kept current by whoever shows the field. A
    // channel that announces the user sends what the field holds when its
    // connection comes up, not what it held when Connect ran.
    void SetNickname(const QString &nick) { m_nick = nick; }
    // A channel's connection is up: the channels that announce the user send
    // the nickname alone.
    void Connected(Channel ch);
    // The leave notice, the nickname alone on the leave channel; a failure is ignored.
    void SendLeaveNotice(const QString &nick);

    // --- Sending

    // Sends `text` on the channel. The failure comes back only where the
    // channel's role reports it.
    std::optional<net::SocketError> Send(Channel ch, const QString &text);
    // The chat line of `nick` and `message` on the chat channel.
    std::optional<net::SocketError> SendChatLine(const QString &nick, const QString &message);

    // --- Arriving

    // Takes everything waiting on the channel and handles it as Arrived does.
    void TakeArrival(Channel ch);
    // What arrived on a channel, without a socket: a transcript block, a
    // roster entry or a leaver, as the channel's role says.
    void Arrived(Channel ch, const QString &text);

    // --- The leave timeline

    // The name of the latest leave notice while its removal is pending, else empty.
    QString Leaver() const { return m_leaver; }
    // A leaver's name from elsewhere (Text4 written): the roster's search runs
    // for it. The session's own name, handed back, changes nothing.
    void SetLeaver(const QString &name);
    // The removal timer's tick: carries out the removals due and re-arms the
    // timer, or, with none left, empties the leaver's name and stops it.
    void RemovalTimerTick();
    // When the removal timer is due next on Now()'s clock; -1 while it is stopped.
    std::int64_t RemovalDueAt() const { return m_removalDueAt; }

public slots:
    // The sockets' events, by the names of the window's design: each takes
    // what arrived, sends the nickname or reports the failure, as the
    // channel's role says.
    void Winsock1_DataArrival(qint32 bytesTotal);
    void Winsock2_DataArrival(qint32 bytesTotal);
    void Winjoin_DataArrival(qint32 bytesTotal);
    void Winleft_DataArrival(qint32 bytesTotal);
    void Winsock2_Connect();
    void Winjoin_Connect();
    void Winleft_Connect();
    void Winsock1_Error(qint16 number, const QString &description);
    void Winsock2_Error(qint16 number, const QString &description);

signals:
    // A block for the end of the transcript, its line break included.
    void TranscriptGrows(const QString &block);
    // The leaver's name changed (empty when no removal is pending); the
    // roster's search has run for it.
    void LeaverChanged(const QString &name);
    // Arm the removal timer for `intervalMs`, or stop it when -1.
    void RemovalTimerChanged(int intervalMs);
    // An error event the user is told of: its number and description.
    void FailureReported(qint32 number, const QString &description);

private:
    void armRemovalTimer(std::int64_t now, std::int64_t delayMs);
    void nameLeaver(const QString &name);

    std::array<net::Winsock *, wire::kChannelCount> m_sockets{};
    chat::Roster m_roster;
    chat::RosterSelection m_rosterSelection{&m_roster};
    QElapsedTimer m_started;
    Clock m_clock;
    std::int64_t m_removalDueAt = -1;
    QString m_nick;
    QString m_leaver;
};

} // namespace chat
