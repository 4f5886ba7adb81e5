#pragma once
// The chat server: one thread, one epoll loop, four listening ports per address.
#include "Names.h"
#include "ServerConfig.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvolo::server {

class ChatServer {
public:
    // Receives each log line without its line break. The default writes to
    // standard output through a bounded buffer that never blocks the server.
    using LogSink = std::function<void(std::string_view line)>;

    explicit ChatServer(ServerConfig config, LogSink sink = {});
    ~ChatServer();
    ChatServer(const ChatServer &) = delete;
    ChatServer &operator=(const ChatServer &) = delete;

    // Binds the four ports on every configured address. On failure `error` holds
    // one line naming the address and port, and nothing stays bound.
    bool Listen(std::string &error);
    // Serves until RequestStop(); returns 0 then.
    int Run();
    // May be called from a signal handler or another thread.
    void RequestStop() noexcept;

    // Writes one line through the sink, timestamped unless the config says not
    // to (also used by main).
    void WriteLog(std::string_view line);

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};

struct FileLimit {
    unsigned long long before = 0; // soft limit found at start
    unsigned long long soft = 0; // soft limit now
    unsigned long long hard = 0;
    unsigned long long needed = 0; // for the clients asked for
    bool Enough() const { return soft >= needed; }
};

// Raises the soft open-file limit towards the hard one and tells whether it
// is enough for `maxClients` clients on `listeners` listening sockets.
FileLimit raiseOpenFileLimit(std::size_t maxClients, std::size_t listeners);

} // namespace tarvolo::server
