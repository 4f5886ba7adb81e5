#pragma once
// What waits to be written on one connection, and what it costs.
#include "Payload.h"

#include <cstddef>
#include <deque>
#include <string_view>

namespace tarvolo::server {

class OutQueue {
public:
    // What one entry costs besides its payload: the pointer and its share
    // of the queue's blocks.
    static constexpr std::size_t kEntryCost = sizeof(Bytes) + 16;

    // `entriesHeld` sums the entry costs of every queue that shares it.
    explicit OutQueue(std::size_t &entriesHeld) : held_(entriesHeld) { }
    ~OutQueue() { clear(); }
    OutQueue(const OutQueue &) = delete;
    OutQueue &operator=(const OutQueue &) = delete;

    bool empty() const { return q_.empty(); }
    // Entries and the payloads they point to.
    std::size_t cost() const { return cost_; }
    static std::size_t costOf(const Bytes &b) { return kEntryCost + b->size(); }

    void push(Bytes b);
    // The unwritten part of the first entry.
    std::string_view front() const { return std::string_view(*q_.front()).substr(offset_); }
    // Some of the first entry has been written.
    bool started() const { return offset_ > 0; }
    // Makes the first entries one, joined by `glue`, up to `most` bytes
    // (at least the first entry); only before any of them is written.
    void joinFront(const Payloads &maker, std::size_t most, std::string_view glue);
    // `n` bytes of front() were written; true when the entry is done.
    bool wrote(std::size_t n);
    void clear();

private:
    void pop();

    std::size_t &held_;
    std::deque<Bytes> q_;
    std::size_t offset_ = 0; // into the first entry
    std::size_t cost_ = 0;
};

} // namespace tarvolo::server
