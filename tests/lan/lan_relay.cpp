// The floor for a chat server on the simulated LAN: whatever one chat
// connection reads is written at once to every other chat connection, with
// nothing in between (no users, no pacing, no limits). The other three ports
// are accepted and read away. What it cannot write yet waits in its own queue.
// Usage: lan_relay ADDRESS
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// One epoll loop in a single thread serves four listening ports and their accepted connections.
// Received chat bytes are appended to every other chat peer's queue, and flush moves a queue to
// its socket and decides whether that socket is watched for writability. The descriptor number
// ties it together: it is the epoll data, the key in peers and the entry in chats, so accept and
// drop must keep these in step. Index 0 here, port 10420, is the chat channel.
constexpr int kPorts[4] = {10420, 4201, 10081, 10082};
volatile std::sig_atomic_t g_stopping = 0;

struct Peer {
    bool chat = false;
    std::string out;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lan_relay ADDRESS\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, [](int) { g_stopping = 1; });
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    int listeners[4];
    for (int c = 0; c < 4; ++c) {
        listeners[c] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listeners[c], SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(kPorts[c]));
        if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1 ||
            bind(listeners[c], reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            listen(listeners[c], 1024) != 0) {
            std::fprintf(stderr, "lan_relay: %s:%d: %s\n", argv[1], kPorts[c], std::strerror(errno));
            return 1;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listeners[c];
        epoll_ctl(ep, EPOLL_CTL_ADD, listeners[c], &ev);
    }
    std::unordered_map<int, Peer> peers;
    std::vector<int> chats;
    // The chat flag has to be read before the peer is erased. Any iterator or reference to this
    // peer is dead afterwards, so the caller must move on.
    auto drop = [&](int fd) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        if (peers[fd].chat)
            std::erase(chats, fd);
        peers.erase(fd);
        close(fd);
    };
    // Makes one send attempt and keeps the rest: with 100 bytes queued and 60 accepted, 40 stay
    // and EPOLLOUT is armed. Once the queue is empty EPOLLOUT is cleared, since a level-triggered
    // writable socket would otherwise wake the loop constantly. A failed send drops nobody, so
    // chats can be iterated while flushing.
    auto flush = [&](int fd, Peer &p) {
        const ssize_t n = send(fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            p.out.erase(0, std::size_t(n));
        epoll_event ev{};
        ev.events = EPOLLIN | (p.out.empty() ? 0u : EPOLLOUT);
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
    };
    static char buf[1 << 16];
    epoll_event events[256];
    while (!g_stopping) {
        // The 200 ms timeout bounds how long a stop request can go unnoticed on a quiet network.
        // An interrupted wait returns -1, which skips the loop below.
        const int n = epoll_wait(ep, events, 256, 200);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            int channel = -1;
            for (int c = 0; c < 4; ++c)
                if (fd == listeners[c])
                    channel = c;
            if (channel >= 0) {
                for (int conn; (conn = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    const int one = 1;
                    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    peers[conn].chat = channel == 0;
                    if (channel == 0)
                        chats.push_back(conn);
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.fd = conn;
                    epoll_ctl(ep, EPOLL_CTL_ADD, conn, &ev);
                }
                continue;
            }
            auto it = peers.find(fd);
            if (it == peers.end())
                continue;
            if (events[i].events & EPOLLOUT)
                flush(fd, it->second);
            if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                drop(fd);
                continue;
            }
            // Bytes from the other ports are discarded only after being read, because unread input
            // would keep the descriptor ready.
            if (got < 0 || !it->second.chat)
                continue;
            for (const int other : chats) {
                if (other == fd)
                    continue;
                Peer &p = peers[other];
                // A queue that already held data has EPOLLOUT armed, so appending is enough and
                // order is kept. Only an empty one needs a flush now.
                const bool idle = p.out.empty();
                p.out.append(buf, std::size_t(got));
                if (idle)
                    flush(other, p);
            }
        }
    }
    return 0;
}
