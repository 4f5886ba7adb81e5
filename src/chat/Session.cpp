/*
 * Runs the four channels of the chat client and turns their socket events into signals for a
 * window and changes to the roster. Each event handler names its channel and passes it to a shared
 * method, where that channel's role decides what happens: arriving text goes through TakeArrival
 * to Arrived, a finished connection to Connected. A leave notice also selects the leaver in the
 * roster and arms a removal timer, which runs outside this class and has to call RemovalTimerTick
 * when it fires.
 */
#include "chat/Session.h"

#include "net/Winsock.h"

namespace chat {

QString failureReportText(std::int32_t number, QStringView description)
{
    QString text = QString::number(number);
    text += u": ";
    text += description;
    return text;
}

Session::Session(QObject *parent) : QObject(parent)
{
    for (const ChannelInfo &info : kChannels) {
        auto *socket = new net::Winsock(this);
        socket->setObjectName(QString::fromLatin1(roleOf(info.channel).socket));
        m_sockets[wire::indexOf(info.channel)] = socket;
    }
    using W = net::Winsock;
    W *chat = m_sockets[wire::indexOf(Channel::Chat)];
    W *roster = m_sockets[wire::indexOf(Channel::Roster)];
    W *leave = m_sockets[wire::indexOf(Channel::Leave)];
    W *join = m_sockets[wire::indexOf(Channel::Join)];
    connect(chat, &W::DataArrival, this, &Session::Winsock1_DataArrival);
    connect(roster, &W::DataArrival, this, &Session::Winsock2_DataArrival);
    connect(join, &W::DataArrival, this, &Session::Winjoin_DataArrival);
    connect(leave, &W::DataArrival, this, &Session::Winleft_DataArrival);
    // The chat channel has nothing to do when it is up.
    connect(roster, &W::ConnectEvent, this, &Session::Winsock2_Connect);
    connect(join, &W::ConnectEvent, this, &Session::Winjoin_Connect);
    connect(leave, &W::ConnectEvent, this, &Session::Winleft_Connect);
    // Error events have handlers only on the channels whose failures are reported.
    static_assert(roleOf(Channel::Chat).reportsErrors && roleOf(Channel::Roster).reportsErrors &&
        !roleOf(Channel::Leave).reportsErrors && !roleOf(Channel::Join).reportsErrors);
    connect(chat, &W::Error, this, &Session::Winsock1_Error);
    connect(roster, &W::Error, this, &Session::Winsock2_Error);

    m_started.start();
    m_clock = [this] { return m_started.elapsed(); };
}

Session::~Session()
{
    // The sockets go after the rest of the session: none may call in meanwhile.
    for (net::Winsock *socket : m_sockets)
        disconnect(socket, nullptr, this, nullptr);
}

// Pending removals hold due times read from the clock in use when they were scheduled, so a new
// clock belongs before the first leave notice. An empty function would make Now throw.
void Session::SetClock(Clock clock) { m_clock = std::move(clock); }

std::int64_t Session::Now() const { return m_clock(); }

std::optional<net::SocketError> Session::Connect(const QString &host)
{
    for (const ChannelInfo &info : kChannels) {
        net::Winsock &socket = Socket(info.channel);
        socket.Close();
        socket.SetRemoteHost(host);
        socket.SetRemotePort(info.port);
        // Only an immediate failure ends the loop. If the third channel fails here, the first two
        // go on connecting and the fourth is untouched.
        if (auto err = socket.Connect())
            return err;
    }
    return std::nullopt;
}

void Session::Connected(Channel ch)
{
    if (roleOf(ch).announcesNickname)
        Send(ch, m_nick);
}

void Session::SendLeaveNotice(const QString &nick) { Send(Channel::Leave, nick); }

std::optional<net::SocketError> Session::Send(Channel ch, const QString &text)
{
    auto err = Socket(ch).SendData(text);
    // Connected and SendLeaveNotice drop the result of Send, which loses nothing: of the four
    // roles only the chat channel's lets a send failure through.
    if (!roleOf(ch).reportsSendFailure)
        return std::nullopt;
    return err;
}

std::optional<net::SocketError> Session::SendChatLine(const QString &nick, const QString &message)
{
    return Send(Channel::Chat, wire::buildChatLine(nick, message));
}

void Session::TakeArrival(Channel ch) { Arrived(ch, Socket(ch).GetData()); }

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
        // A full roster refuses the entry, and the arrival is then dropped without a signal.
        m_roster.AddItem(text);
        break;
    case ChannelRole::Arrival::Leaver: {
        QString block = text;
        block += kLeftTheRoom;
        block += kLineBreak;
        emit TranscriptGrows(block);
        // Must come before ScheduleRemoval, which schedules the entry this search remembers. When
        // nobody matches, a removal is still queued, so the name is cleared after the same delay.
        nameLeaver(text);
        const std::int64_t now = Now();
        // The delay returned is that of the earliest removal, not of this one. Notices at 5000 and
        // 6000 give 2000 and then 1000, so the timer stays due at 7000.
        armRemovalTimer(now, m_roster.ScheduleRemoval(now));
        break;
    }
    }
}

void Session::Winsock1_DataArrival(qint32) { TakeArrival(Channel::Chat); }
void Session::Winsock2_DataArrival(qint32) { TakeArrival(Channel::Roster); }
void Session::Winjoin_DataArrival(qint32) { TakeArrival(Channel::Join); }
void Session::Winleft_DataArrival(qint32) { TakeArrival(Channel::Leave); }

void Session::Winsock2_Connect() { Connected(Channel::Roster); }
void Session::Winjoin_Connect() { Connected(Channel::Join); }
void Session::Winleft_Connect() { Connected(Channel::Leave); }

void Session::Winsock1_Error(qint16 number, const QString &description)
{
    emit FailureReported(number, description);
}
void Session::Winsock2_Error(qint16 number, const QString &description)
{
    emit FailureReported(number, description);
}

// Every notice runs the search, also for the name already held.
void Session::nameLeaver(const QString &name)
{
    // Stored before the signal goes out, so a listener that hands the name back through SetLeaver
    // finds it equal and the exchange ends there.
    m_leaver = name;
    m_roster.SelectLeaver(m_leaver);
    emit LeaverChanged(m_leaver);
}

void Session::SetLeaver(const QString &name)
{
    if (name != m_leaver)
        nameLeaver(name);
}

void Session::RemovalTimerTick()
{
    const std::int64_t now = Now();
    if (m_roster.RemoveDue(now)) {
        // With removals due at 7000 and 8000, the tick at 7000 carries out the first and re-arms
        // for 1000 ms.
        armRemovalTimer(now, m_roster.NextDueIn(now));
        return;
    }
    m_removalDueAt = -1;
    // The empty name finds nobody, so this also clears the roster's selection.
    nameLeaver(QString());
    emit RemovalTimerChanged(-1);
}

void Session::armRemovalTimer(std::int64_t now, std::int64_t delayMs)
{
    m_removalDueAt = now + delayMs;
    emit RemovalTimerChanged(static_cast<int>(delayMs));
}

} // namespace chat
