#pragma once
// Nicknames as the server compares them. Clients send Windows-1252 bytes and
// upper-case the field, so two names are one when they match after that
// upper-casing with no-break spaces taken as blanks and trailing blanks dropped.
// Names that could pass for another are refused, not cleaned: "<" and ">"
// (a name holding "> " reads as the end of a chat line's name), and
// characters that draw as nothing (the soft hyphen, controls, unassigned bytes).
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolo::server {

struct NickCheck {
    enum class Problem { None, TooLong, Control, Invisible, Bracket, Blank };
    Problem problem = Problem::None;
    // The comparison key of an accepted name.
    std::string key;
    bool ok() const { return problem == Problem::None; }
    // Why not, as a short phrase for the log.
    const char *why() const;
};

NickCheck checkNick(std::string_view nick, std::size_t maxBytes);

// For the log: the name in UTF-8 between quotes; controls, unassigned bytes,
// the soft hyphen, quotes and backslashes as \xNN; cut after a few dozen bytes.
std::string printableNick(std::string_view nick);

} // namespace tarvolo::server
