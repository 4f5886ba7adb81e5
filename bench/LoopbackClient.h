#pragma once
// A raw TCP client on a loopback address of its own, so that the server sees
// each simulated user come from where the benchmark says.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// The loopback address 127.N.c.d, N from TARVOLO_BENCH_NET (0 unless set): two
// runs on one machine, each with its own N, never meet on an address or port.
inline std::string loopback(int c, int d)
{
    static const std::string net = [] {
        const char *v = std::getenv("TARVOLO_BENCH_NET");
        return std::string(v != nullptr && *v != '\0' ? v : "0");
    }();
    std::string address = "127.";
    address.append(net).append(".").append(std::to_string(c)).append(".").append(std::to_string(d));
    return address;
}

// A connected socket from source to server:port, or -1. A receive buffer
// smaller than the default (rcvbuf > 0) must be set before connecting to shrink
// the window the server sees.
inline int connectFrom(const char *source, const char *server, int port, int rcvbuf = 0, bool quiet = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(std::uint16_t(port));
    inet_pton(AF_INET, server, &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        const int err = errno;
        if (!quiet)
            std::fprintf(stderr, "connect %s -> %d: %s\n", source, port, std::strerror(err));
        ::close(fd);
        return -1;
    }
    return fd;
}
