/*
 * Moves text between the sockets and the roster, with each channel's role deciding what an arrival
 * becomes and which send errors come back. A leaver sets off a chain: the receiver of
 * LeaverChanged runs SelectLeaver, then the removal is scheduled and RemovalTimerChanged asks for
 * a timer. That timer's owner calls RemovalTimerTick, which re-arms it until no removal is
 * pending.
 */
#include "chat/Session.h"

#include "net/Winsock.h"

namespace chat {

Session::Session(QObject *parent) : QObject(parent)
{
    for (const ChannelInfo &info : kChannels) {
        // The session is the Qt parent, so the sockets are deleted with it.
        auto *socket = new net::Winsock(this);
        socket->setObjectName(QString::fromLatin1(info.name));
        m_sockets[wire::indexOf(info.channel)] = socket;
    }
    m_started.start();
    m_clock = [this] { return m_started.elapsed(); };
}

Session::~Session() = default;

void Session::SetClock(Clock clock) { m_clock = std::move(clock); }

std::int64_t Session::Now() const { return m_clock(); }

std::optional<net::SocketError> Session::Connect(const QString &host)
{
    for (const ChannelInfo &info : kChannels) {
        net::Winsock &socket = Socket(info.channel);
        socket.Close();
        socket.setRemoteHost(host);
        socket.setRemotePort(info.port);
        if (auto err = socket.Connect())
            return err;
    }
    return std::nullopt;
}

void Session::Connected(Channel ch, const QString &nick)
{
    if (roleOf(ch).announcesNickname)
        Send(ch, BuildNickname(nick));
}

void Session::SendLeaveNotice(const QString &nick) { Send(Channel::Leave, BuildNickname(nick)); }

std::optional<net::SocketError> Session::Send(Channel ch, const QString &text)
{
    auto err = Socket(ch).SendData(text);
    // The send has been tried either way; only the chat channel's role lets the error through.
    if (!roleOf(ch).reportsSendFailure)
        return std::nullopt;
    return err;
}

std::optional<net::SocketError> Session::SendChatLine(const QString &nick, const QString &message)
{
    return Send(Channel::Chat, BuildChatLine(nick, message));
}

QString Session::TakeArrival(Channel ch)
{
    QString text = Socket(ch).GetData();
    Arrived(ch, text);
    return text;
}

void Session::Arrived(Channel ch, const QString &text)
{
    switch (roleOf(ch).arrival) {
    case ChannelRole::Arrival::Transcript: {
        QString block = text;
        block += kLineBreak;
        emit TranscriptGrows(block);
        break;
    }
    case ChannelRole::Arrival::RosterEntry:
        m_roster.AddItem(text);
        break;
    case ChannelRole::Arrival::Leaver: {
        QString block = text;
        block += kLeftTheRoom;
        block += kLineBreak;
        emit TranscriptGrows(block);
        // Must come before ScheduleRemoval, which takes the entry that SelectLeaver remembered
        // during this signal; the other way round it would schedule the previous leaver.
        emit LeaverChanged(text);
        const std::int64_t now = Now();
        // The delay is that of the earliest removal: with leavers at 0 and 1500 ms, the second
        // arms the timer for 500 ms, not 2000.
        armRemovalTimer(now, m_roster.ScheduleRemoval(now));
        break;
    }
    }
}

void Session::SelectLeaver(QStringView name) { m_roster.SelectLeaver(name); }

void Session::RemovalTimerTick()
{
    const std::int64_t now = Now();
    // A tick that comes early removes nothing and re-arms for the time left.
    if (m_roster.RemoveDue(now)) {
        armRemovalTimer(now, m_roster.NextDueIn(now));
        return;
    }
    m_removalDueAt = -1;
    emit LeaverChanged(QString());
    emit RemovalTimerChanged(-1);
}

void Session::armRemovalTimer(std::int64_t now, std::int64_t delayMs)
{
    m_removalDueAt = now + delayMs;
    emit RemovalTimerChanged(static_cast<int>(delayMs));
}

} // namespace chat
