#pragma once
// One message as it is queued for sending: stored once however many
// connections it goes to, and counted while it lives.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace tarvolo::server {

using Bytes = std::shared_ptr<const std::string>;

// Makes payloads and counts the bytes of those alive, each once. One per
// server: two servers in one process keep separate budgets. The count
// outlives the maker, so a payload may outlive it too.
class Payloads {
public:
    Bytes make(std::string text) const
    {
        const std::size_t cost = text.capacity() + sizeof(std::string) + 32; // with the control block
        *held_ += cost;
        return Bytes(new std::string(std::move(text)), [cost, held = held_](const std::string *s) {
            *held -= cost;
            delete s;
        });
    }
    std::size_t held() const { return *held_; }

private:
    std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
};

} // namespace tarvolo::server
