#include "Names.h"

#include "chat/Wire.h"

#include <cstdio>

namespace tarvolo::server {

namespace {

// Bytes that show as a blank or as nothing: blank, no-break space, soft hyphen.
bool looksBlank(unsigned char ch) { return ch == 0x20 || ch == 0xA0 || ch == 0xAD; }

// C0 and C1 controls, DEL, and the bytes Windows-1252 leaves unassigned.
bool isControl(unsigned char ch)
{
    return ch < 0x20 || ch == 0x7F || ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D;
}

// Windows-1252 upper case, as the client's field does it.
unsigned char upper(unsigned char ch)
{
    if (ch >= 'a' && ch <= 'z')
        return static_cast<unsigned char>(ch - 0x20);
    if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7)
        return static_cast<unsigned char>(ch - 0x20);
    switch (ch) {
    case 0x9A:
        return 0x8A; // s caron
    case 0x9C:
        return 0x8C; // oe
    case 0x9E:
        return 0x8E; // z caron
    case 0xFF:
        return 0x9F; // y diaeresis
    default:
        return ch;
    }
}

} // namespace

NickCheck checkNick(std::string_view nick, std::size_t maxBytes)
{
    NickCheck r;
    if (nick.size() > maxBytes) {
        r.problem = "too long";
        return r;
    }
    std::string key;
    key.reserve(nick.size());
    for (unsigned char ch : nick) {
        if (isControl(ch)) {
            r.problem = "holds control characters";
            return r;
        }
        key += static_cast<char>(looksBlank(ch) ? ' ' : upper(ch));
    }
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    // A name shaped like a chat line would make its join announcement pose as one.
    if (wire::parseChatLine(nick)) {
        r.problem = "looks like a chat line";
        return r;
    }
    if (key.empty()) {
        r.problem = nick.empty() ? "empty" : "blank";
        return r;
    }
    r.key = std::move(key);
    return r;
}

std::string printableNick(std::string_view nick)
{
    constexpr std::size_t kShown = 48;
    std::string out;
    for (std::size_t i = 0; i < nick.size() && i < kShown; ++i) {
        const auto ch = static_cast<unsigned char>(nick[i]);
        if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        }
    }
    if (nick.size() > kShown)
        out += "...(" + std::to_string(nick.size()) + " bytes)";
    return "\"" + out + "\"";
}

} // namespace tarvolo::server
