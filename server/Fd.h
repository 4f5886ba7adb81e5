/*
 * Owns one descriptor at a time; moving hands it over and leaves -1 behind, so only the new owner
 * closes it.
 */
#pragma once
// A file descriptor that closes itself.
#include <unistd.h>
#include <utility>

namespace tarvolo::server {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd() { Reset(); }
    Fd(Fd &&o) noexcept : m_fd(std::exchange(o.m_fd, -1)) { }
    Fd &operator=(Fd &&o) noexcept
    {
        if (this != &o)
            Reset(std::exchange(o.m_fd, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }
    // Closes the old descriptor before taking the new one, so `fd` must not be the one already
    // held.
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace tarvolo::server
