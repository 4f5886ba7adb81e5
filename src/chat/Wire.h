#pragma once
// The wire protocol as data: four plain TCP connections to one server, one per
// kind of traffic, no framing. Standard C++ only, so the server, the client, the
// tests and the benchmarks all read the same table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace wire {

enum class Channel : std::uint8_t { Chat, Roster, Leave, Join };
inline constexpr std::size_t kChannelCount = 4;

struct ChannelInfo {
    Channel channel;
    const char *name;
    std::uint16_t port;
};

// In the order the client opens them; indexed by the channel's value.
inline constexpr std::array<ChannelInfo, kChannelCount> kChannels{{
    {Channel::Chat, "chat", 10420},
    {Channel::Roster, "roster", 4201},
    {Channel::Leave, "leave", 10081},
    {Channel::Join, "join", 10082},
}};

constexpr std::size_t indexOf(Channel c) { return static_cast<std::size_t>(c); }
constexpr const ChannelInfo &infoOf(Channel c) { return kChannels[indexOf(c)]; }
constexpr std::uint16_t portOf(Channel c) { return infoOf(c).port; }
constexpr const char *nameOf(Channel c) { return infoOf(c).name; }

// A chat line is "<" nick "> " message: nothing escaped, nothing trimmed, no terminator.
inline constexpr std::string_view kChatOpen = "<";
inline constexpr std::string_view kChatClose = "> ";

// In any string type that appends its own kind and takes a code unit at a
// time: the server's std::string, the client's QString.
template<class Str> Str buildChatLine(const Str &nick, const std::type_identity_t<Str> &message)
{
    using Unit = typename Str::value_type;
    Str line;
    line.reserve(nick.size() + message.size() + kChatOpen.size() + kChatClose.size());
    for (const char c : kChatOpen)
        line.push_back(Unit(char16_t(c)));
    line += nick;
    for (const char c : kChatClose)
        line.push_back(Unit(char16_t(c)));
    line += message;
    return line;
}

struct ChatLine {
    std::string_view nick;
    std::string_view message;
};

// The sender's name and the message of a chat line, or nothing when it is none.
// The name is up to the first "> ", so a name can never hold that pair.
constexpr std::optional<ChatLine> parseChatLine(std::string_view line)
{
    if (line.empty() || line.front() != '<')
        return std::nullopt;
    const std::size_t close = line.find(kChatClose, 1);
    if (close == std::string_view::npos || close == 1)
        return std::nullopt;
    return ChatLine{line.substr(1, close - 1), line.substr(close + kChatClose.size())};
}

// The nickname sent on connecting and the leave notice are the nickname alone.

} // namespace wire
