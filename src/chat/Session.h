#pragma once
// The chat client without its window: the four channels, what goes out on
// them, what becomes of what comes in, the roster and the leave timeline. The
// window's handlers call in here and show what it hands back; the window
// keeps only what the user sees (the transcript box, Text4, Timer2).
#include "chat/Protocol.h"
#include "chat/Roster.h"
#include "chat/RosterSelection.h"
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

// What each channel carries and which of its failures the user is told of.
struct ChannelRole {
    enum class Arrival : std::uint8_t {
        Transcript, // shown in the transcript, a line break after it
        RosterEntry, // one roster entry, whole
        Leaver, // " left the room." and a line break in the transcript, then the leave timeline
    };
    Channel channel;
    Arrival arrival;
    bool announcesNickname; // sends the nickname as soon as it is connected
    bool reportsErrors; // its error events are failure reports
    bool reportsSendFailure; // a failed send is a failure report; otherwise it is ignored
};

inline constexpr std::array<ChannelRole, wire::kChannelCount> kChannelRoles{{
    {Channel::Chat, ChannelRole::Arrival::Transcript, false, true, true},
    {Channel::Roster, ChannelRole::Arrival::RosterEntry, true, true, false},
    {Channel::Leave, ChannelRole::Arrival::Leaver, false, false, false},
    {Channel::Join, ChannelRole::Arrival::Transcript, true, false, false},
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
    Roster &roster() { return m_roster; }
    const Roster &roster() const { return m_roster; }
    // The roster's selection, for the list that shows the roster.
    RosterSelection &rosterSelection() { return m_rosterSelection; }

    // --- Connecting and leaving

    // Closes each channel, points it at `host` and its port and starts
    // connecting, in the channel table's order. Stops at the first failure and
    // returns it; the channels not reached yet are left as they were.
    std::optional<net::SocketError> Connect(const QString &host);
    // A channel's connection is up: the channels that announce the user send
    // the nickname alone.
    void Connected(Channel ch, const QString &nick);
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
    // Returns the text taken.
    QString TakeArrival(Channel ch);
    // What arrived on a channel, without a socket: a transcript block, a
    // roster entry or a leaver, as the channel's role says.
    void Arrived(Channel ch, const QString &text);

    // --- The leave timeline

    // The search for the leaver's name (the window runs it whenever Text4 changes).
    void SelectLeaver(QStringView name);
    // The removal timer's tick: carries out the removals due and re-arms the
    // timer, or, with none left, empties the leaver's name and stops it.
    void RemovalTimerTick();
    // When the removal timer is due next on Now()'s clock; -1 while it is stopped.
    std::int64_t RemovalDueAt() const { return m_removalDueAt; }

signals:
    // A block for the end of the transcript, its line break included.
    void TranscriptGrows(const QString &block);
    // The leaver's name changed (empty when no removal is pending); whoever
    // shows it runs SelectLeaver with it.
    void LeaverChanged(const QString &name);
    // Arm the removal timer for `intervalMs`, or stop it when -1.
    void RemovalTimerChanged(int intervalMs);

private:
    void armRemovalTimer(std::int64_t now, std::int64_t delayMs);

    std::array<net::Winsock *, wire::kChannelCount> m_sockets{};
    Roster m_roster;
    RosterSelection m_rosterSelection{&m_roster};
    QElapsedTimer m_started;
    Clock m_clock;
    std::int64_t m_removalDueAt = -1;
};

} // namespace chat
