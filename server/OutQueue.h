#pragma once
// What waits to be written on one connection, and what it costs.
#include "Payload.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

    // Chat lines: each speaker ("<NAME> ") gets an even share of the writes,
    // a speaker's own lines in order, so that one who says little is not
    // queued behind the backlog of those at their limits.
    void ShareBySpeaker() { m_fair = true; }

    bool Empty() const { return m_q.empty() && m_ready.empty(); }
    // Entries and the payloads they point to.
    std::size_t Cost() const { return m_cost; }
    static std::size_t CostOf(const Bytes &b) { return kEntryCost + b->size(); }

    void Push(Bytes b);
    // The unwritten part of the first entry.
    std::string_view Front();
    // Some of the first entry has been written.
    bool Started() const { return m_offset > 0; }
    // Makes the first entries one, joined by `glue`, up to `most` bytes
    // (at least the first entry); only before any of them is written.
    void JoinFront(const Payloads &maker, std::size_t most, std::string_view glue);
    // `n` bytes of Front() were written; true when the entry is done.
    bool Wrote(std::size_t n);
    void Clear();

private:
    struct Entry {
        Bytes bytes;
        std::uint64_t start; // its place in the share: bytes of the room before it
    };
    struct Speaker {
        std::deque<Entry> lines;
        std::uint64_t finish = 0; // where its last queued line ends
    };
    struct Turn {
        std::uint64_t start;
        std::uint64_t order;
        Speaker *speaker;
        bool operator>(const Turn &o) const { return start != o.start ? start > o.start : order > o.order; }
    };

    // Moves the next entry in turn to the front queue; false when none waits.
    bool takeTurn();
    const Entry *nextInTurn() const;
    void pop();

    std::size_t &m_held;
    std::deque<Bytes> m_q; // in the order they go out
    std::size_t m_offset = 0; // into the first entry
    std::size_t m_cost = 0;

    bool m_fair = false;
    std::uint64_t m_now = 0; // the start of the entry last taken
    std::uint64_t m_order = 0;
    // Looked up by the name inside each line, with no string made for it.
    struct NameHash {
        using is_transparent = void; // NOLINT(readability-identifier-naming): the library asks for this name
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Those with lines waiting.
    std::unordered_map<std::string, Speaker, NameHash, std::equal_to<>> m_speakers;
    std::priority_queue<Turn, std::vector<Turn>, std::greater<Turn>> m_ready; // one turn a speaker
};

} // namespace tarvolo::server
