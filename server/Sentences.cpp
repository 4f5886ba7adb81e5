// What a refused client is told, in words for the window it runs in.
#include "Room.h"

namespace tarvolo::server::sentence {

std::string nameTaken(std::string_view nick)
{
    return "The nickname " + std::string(nick) + " is already in use here. Choose another and connect again.";
}
std::string nameTooLong(std::size_t max)
{
    return "That nickname is too long for this server (at most " + std::to_string(max) +
        " characters). Choose a shorter one and connect again.";
}
std::string nameLikeChatLine()
{
    return "A nickname cannot start with \"<\" and hold \"> \". Choose another and connect again.";
}
std::string nameBlank() { return "The nickname is blank. Type a nickname and connect again."; }
std::string nameUnprintable()
{
    return "The nickname holds characters that cannot be shown. Choose another and connect again.";
}
std::string serverFull() { return "This chat server is full. Try again later."; }
std::string tooManyConnections()
{
    return "Too many connections from your computer to this chat server. Close a window and connect again.";
}
std::string tooManyLogins()
{
    return "Too many logins from your computer in a short time. Wait a minute and connect again.";
}

} // namespace tarvolo::server::sentence
