#pragma once
// The wire protocol: four plain TCP connections to one server, one per kind of
// traffic, without any framing. Depends on neither the widgets nor the sockets.
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>

namespace chat {

enum class Channel { Chat, Roster, Leave, Join };

struct ChannelInfo {
    Channel channel;
    const char *name;
    std::uint16_t port;
};

// In the order the Connect command opens them.
inline constexpr std::array<ChannelInfo, 4> kChannels{{
    {Channel::Chat, "chat", 10420},
    {Channel::Roster, "roster", 4201},
    {Channel::Leave, "leave", 10081},
    {Channel::Join, "join", 10082},
}};

constexpr std::uint16_t portOf(Channel c)
{
    for (const auto &info : kChannels)
        if (info.channel == c)
            return info.port;
    return 0;
}

// "<" nick "> " message: nothing escaped, nothing trimmed, no terminator.
QString BuildChatLine(QStringView nick, QStringView message);
// The leave notice and the nickname sent on connecting are the nickname alone.
inline QString BuildNickname(QStringView nick) { return nick.toString(); }

// What the client adds after each received block.
inline constexpr QStringView kLineBreak = u"\r\n";
inline constexpr QStringView kLeftTheRoom = u" left the room.";

// Prompt of a failure report: the number in decimal, ": ", the description.
QString FailureReportText(std::int32_t number, QStringView description);

} // namespace chat
