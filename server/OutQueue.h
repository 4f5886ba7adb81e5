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
    explicit OutQueue(std::size_t &entriesHeld) : m_held(entriesHeld) { }
    ~OutQueue() { Clear(); }
    OutQueue(const OutQueue &) = delete;
    OutQueue &operator=(const OutQueue &) = delete;

    bool Empty() const { return m_q.empty(); }
    // Entries and the payloads they point to.
    std::size_t Cost() const { return m_cost; }
    static std::size_t CostOf(const Bytes &b) { return kEntryCost + b->size(); }

    void Push(Bytes b);
    // The unwritten part of the first entry.
    std::string_view Front() const { return std::string_view(*m_q.front()).substr(m_offset); }
    // Some of the first entry has been written.
    bool Started() const { return m_offset > 0; }
    // Makes the first entries one, joined by `glue`, up to `most` bytes
    // (at least the first entry); only before any of them is written.
    void JoinFront(const Payloads &maker, std::size_t most, std::string_view glue);
    // `n` bytes of Front() were written; true when the entry is done.
    bool Wrote(std::size_t n);
    void Clear();

private:
    void pop();

    std::size_t &m_held;
    std::deque<Bytes> m_q;
    std::size_t m_offset = 0; // into the first entry
    std::size_t m_cost = 0;
};

} // namespace tarvolo::server
