#pragma once
// One message as it is queued for sending: stored once however many
// connections it goes to, and counted while it lives.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace tarvolo::server {

using Bytes = std::shared_ptr<const std::string>;

// Bytes held by every payload alive, each counted once.
inline std::atomic<std::size_t> &payloadBytes()
{
    static std::atomic<std::size_t> held{0};
    return held;
}

inline Bytes makeBytes(std::string text)
{
    const std::size_t cost = text.capacity() + sizeof(std::string) + 32; // with the control block
    payloadBytes() += cost;
    return Bytes(new std::string(std::move(text)), [cost](const std::string *s) {
        payloadBytes() -= cost;
        delete s;
    });
}

} // namespace tarvolo::server
