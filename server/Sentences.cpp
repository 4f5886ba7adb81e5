// What a refused client is told, in words for the window it runs in. The
// window keeps its fields locked until the user disconnects, so each
// sentence says that first.
#include "Room.h"

namespace tarvolo::server::sentence {

namespace {
// Ends in a comma and a blank, so what is appended must go on in lower case as the same sentence.
// The nickname sentences share it; the others ask for something else first, so they spell the step
// out themselves.
constexpr const char *kRetry = "Choose Disconnect in the Login menu, ";
}

std::string nameTaken(std::string_view nick)
{
    // The nickname appears as the caller passed it: Registration hands over what the client sent,
    // not the upper-cased key it compares by.
    return "The nickname " + std::string(nick) + " is already in use here. " + kRetry +
        "type another nickname and connect again.";
}
std::string nameTooLong(std::size_t max)
{
    return "That nickname is too long for this server (at most " + std::to_string(max) + " characters). " +
        kRetry + "type a shorter one and connect again.";
}
std::string nameBracket()
{
    // kRetry is a pointer and two pointers cannot be added, so the first literal has to become a
    // std::string.
    return std::string("A nickname cannot hold \"<\" or \">\". ") + kRetry +
        "type another nickname and connect again.";
}
std::string nameBlank()
{
    // RefusalOf also falls back to this sentence when the problem it is given has none of its own.
    return std::string("The nickname is blank. ") + kRetry + "type a nickname and connect again.";
}
std::string nameUnprintable()
{
    return std::string("The nickname holds characters that cannot be shown. ") + kRetry +
        "type another nickname and connect again.";
}
std::string nameInvisible()
{
    return std::string("The nickname holds a character that is drawn as nothing, such as a soft hyphen. ") +
        kRetry + "type another nickname and connect again.";
}
std::string serverFull()
{
    return "This chat server is full. Wait a while, then choose Disconnect in the Login menu and connect "
           "again.";
}
std::string tooManyConnections()
{
    return "Too many connections from your computer to this chat server. Close another Tarvolo window, then "
           "choose Disconnect in the Login menu and connect again.";
}
std::string tooManyLogins()
{
    // A minute is enough for a new try to count: --register-rate accepts no less than 1 a minute.
    return "Too many logins from your computer in a short time. Wait a minute, then choose Disconnect in the "
           "Login menu and connect again.";
}
std::string stopping()
{
    return "The chat server is stopping. Choose Disconnect in the Login menu and connect again when it is "
           "back.";
}

} // namespace tarvolo::server::sentence
