#pragma once
// Nicknames as the server compares them. Clients send Windows-1252 bytes and
// upper-case the field, so two names are one when they match after that
// upper-casing with look-alike blanks taken as blanks and trailing blanks dropped.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolo::server {

struct NickCheck {
    // Empty when the name is accepted; otherwise why not, as a short phrase.
    const char *problem = nullptr;
    // The comparison key of an accepted name.
    std::string key;
    bool ok() const { return problem == nullptr; }
};

NickCheck checkNick(std::string_view nick, std::size_t maxBytes);

// Printable ASCII as is, other bytes as \xNN, cut after a few dozen bytes: for the log.
std::string printableNick(std::string_view nick);

} // namespace tarvolo::server
