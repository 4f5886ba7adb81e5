#pragma once
// The wire protocol: four plain TCP connections to one server, one per kind of
// traffic, without any framing. Depends on neither the widgets nor the sockets.
#include "chat/Wire.h"

#include <QString>
#include <QStringView>
#include <cstdint>

namespace chat {

using wire::Channel;
using wire::ChannelInfo;
using wire::kChannels;
using wire::portOf;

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
