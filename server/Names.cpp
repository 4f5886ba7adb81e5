/*
 * Turns a nickname of Windows-1252 bytes into a comparison key or a reason for refusing it, and
 * renders names for the log. checkNick() stops at the first byte it refuses and otherwise builds
 * the key byte by byte through upper(). printableNick() needs no such check first, since it
 * escapes what cannot be shown.
 */
#include "Names.h"

#include <cstdio>

namespace tarvolo::server {

namespace {

// C0 and C1 controls, DEL, and the bytes Windows-1252 leaves unassigned.
bool isControl(unsigned char ch)
{
    return ch < 0x20 || ch == 0x7F || ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D;
}

// The soft hyphen is the code page's one assigned character drawn as nothing.
constexpr unsigned char kSoftHyphen = 0xAD;

// Windows-1252 upper case, as the client's field does it.
unsigned char upper(unsigned char ch)
{
    if (ch >= 'a' && ch <= 'z')
        return static_cast<unsigned char>(ch - 0x20);
    // 0xE9 becomes 0xC9. 0xF7 is the division sign and 0xD7 the multiplication sign, so that pair
    // is not a letter in two cases.
    if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7)
        return static_cast<unsigned char>(ch - 0x20);
    switch (ch) {
    case 0x9A:
        return 0x8A; // s caron
    case 0x9C:
        return 0x8C; // oe
    case 0x9E:
        return 0x8E; // z caron
    // The shift by 0x20 would give 0xDF, the sharp s.
    case 0xFF:
        return 0x9F; // y diaeresis
    default:
        return ch;
    }
}

// Windows-1252 0x80..0x9F as Unicode; 0 where the code page assigns nothing.
constexpr char16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
    0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Three bytes are enough: the values passed in are single bytes or come from kHigh, so they fit 16
// bits. 0x20AC gives E2 82 AC.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

const char *NickCheck::why() const
{
    switch (problem) {
    case Problem::None:
        return "accepted";
    case Problem::TooLong:
        return "too long";
    case Problem::Control:
        return "holds control characters";
    case Problem::Invisible:
        return "holds a character drawn as nothing";
    case Problem::Bracket:
        return "holds \"<\" or \">\"";
    case Problem::Blank:
        return "blank";
    }
    return "refused";
}

NickCheck checkNick(std::string_view nick, std::size_t maxBytes)
{
    NickCheck r;
    // Trailing blanks count towards the limit, as they are dropped only from the key.
    if (nick.size() > maxBytes) {
        r.problem = NickCheck::Problem::TooLong;
        return r;
    }
    std::string key;
    key.reserve(nick.size());
    for (unsigned char ch : nick) {
        if (isControl(ch)) {
            r.problem = NickCheck::Problem::Control;
            return r;
        }
        if (ch == kSoftHyphen) {
            r.problem = NickCheck::Problem::Invisible;
            return r;
        }
        if (ch == '<' || ch == '>') {
            r.problem = NickCheck::Problem::Bracket;
            return r;
        }
        key += static_cast<char>(ch == 0xA0 ? ' ' : upper(ch));
    }
    // "Bob" followed by 0xA0 gets the key "BOB", while " Bob" keeps its leading blank and is
    // another name. An empty nick ends up as Blank too.
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    if (key.empty()) {
        r.problem = NickCheck::Problem::Blank;
        return r;
    }
    r.key = std::move(key);
    return r;
}

std::string printableNick(std::string_view nick)
{
    constexpr std::size_t kShown = 48;
    std::string out = "\"";
    for (std::size_t i = 0; i < nick.size() && i < kShown; ++i) {
        const auto ch = static_cast<unsigned char>(nick[i]);
        // 0x80 shows as U+20AC; from 0xA0 up, Windows-1252 and Unicode agree, so the byte is the
        // code point.
        const char32_t cp = ch >= 0x80 && ch < 0xA0 ? kHigh[ch - 0x80] : ch;
        // Escaping quotes and backslashes keeps the closing quote and the \xNN forms unambiguous.
        if (cp == 0 || isControl(ch) || ch == kSoftHyphen || ch == '\\' || ch == '"') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        } else {
            appendUtf8(out, cp);
        }
    }
    // The limit counts bytes of the name, not of the output: 60 bytes show the first 48, then
    // "...(60 bytes)".
    if (nick.size() > kShown)
        out += "...(" + std::to_string(nick.size()) + " bytes)";
    return out + "\"";
}

} // namespace tarvolo::server
