/*
 * Queues outgoing lines in two stages: m_q holds lines whose order is settled, and in fair mode
 * m_speakers holds the rest by speaker until takeTurn() moves the next one over. Front() and
 * Wrote() send from m_q, and JoinFront() can merge lines there first. m_cost and m_held cover both
 * stages, so takeTurn() leaves them alone and pop() lowers them.
 */
#include "OutQueue.h"

#include <algorithm>

namespace tarvolo::server {

namespace {

// The speaker of a chat line: its "<NAME> ", or nothing.
std::string_view speakerOf(const std::string &line)
{
    if (line.empty() || line[0] != '<')
        return {};
    // "<BOB> hi" gives "<BOB> "; lines without a name share the empty one and count as a single
    // speaker.
    const std::size_t end = line.find("> ");
    return end == std::string::npos ? std::string_view() : std::string_view(line).substr(0, end + 2);
}

} // namespace

void OutQueue::Push(Bytes b)
{
    m_cost += CostOf(b);
    m_held += kEntryCost;
    if (!m_fair)
        return m_q.push_back(std::move(b));
    // Start-time fair queueing: a line starts where its speaker's last one
    // ends, or now if that speaker had nothing waiting.
    const std::string_view who = speakerOf(*b);
    auto it = m_speakers.find(who);
    const bool fresh = it == m_speakers.end();
    if (fresh)
        it = m_speakers.emplace(std::string(who), Speaker{}).first;
    Speaker &s = it->second;
    // With m_now at 0, three 100-byte lines from A start at 0, 100 and 200; a first line from B
    // then also starts at 0, before A's second.
    const std::uint64_t start = fresh ? m_now : std::max(m_now, s.finish);
    s.finish = start + b->size();
    s.lines.push_back({std::move(b), start});
    // A waiting speaker has one entry in m_ready; takeTurn() renews it while lines remain.
    if (fresh)
        m_ready.push({start, m_order++, &s});
}

const OutQueue::Entry *OutQueue::nextInTurn() const
{
    return m_ready.empty() ? nullptr : &m_ready.top().speaker->lines.front();
}

bool OutQueue::takeTurn()
{
    if (m_ready.empty())
        return false;
    Speaker *s = m_ready.top().speaker;
    m_ready.pop();
    Entry e = std::move(s->lines.front());
    s->lines.pop_front();
    m_now = e.start;
    if (s->lines.empty()) {
        // Gone from the share until it speaks again; nothing points to it.
        m_speakers.erase(m_speakers.find(speakerOf(*e.bytes)));
    } else {
        m_ready.push({s->lines.front().start, m_order++, s});
    }
    // Comes last because speakerOf() above still reads these bytes.
    m_q.push_back(std::move(e.bytes));
    return true;
}

// Needs a line waiting in either stage.
std::string_view OutQueue::Front()
{
    if (m_q.empty())
        takeTurn();
    return std::string_view(*m_q.front()).substr(m_offset);
}

bool OutQueue::Wrote(std::size_t n)
{
    m_offset += n;
    if (m_offset < m_q.front()->size())
        return false;
    pop();
    return true;
}

void OutQueue::JoinFront(const Payloads &maker, std::size_t most, std::string_view glue)
{
    // Part of this line is already out, so it can no longer be merged.
    if (m_offset > 0)
        return;
    if (m_q.empty() && !takeTurn())
        return;
    // What is in turn after the front queue, as long as it fits.
    std::size_t size = m_q[0]->size(), count = 1;
    // Lines of 100 and 80 bytes with a glue of 2 need 182. A first line longer than `most` stays
    // as it is.
    for (;;) {
        if (count < m_q.size()) {
            if (size + glue.size() + m_q[count]->size() > most)
                break;
            size += glue.size() + m_q[count++]->size();
            continue;
        }
        const Entry *next = nextInTurn();
        if (!next || size + glue.size() + next->bytes->size() > most)
            break;
        takeTurn();
    }
    if (count < 2)
        return;
    std::string joined;
    joined.reserve(size);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            joined += glue;
        joined += *m_q.front();
        pop();
    }
    Bytes b = maker.Make(std::move(joined));
    m_cost += CostOf(b);
    m_held += kEntryCost;
    m_q.push_front(std::move(b));
}

void OutQueue::pop()
{
    m_cost -= CostOf(m_q.front());
    m_held -= kEntryCost;
    m_q.pop_front();
    m_offset = 0;
}

void OutQueue::Clear()
{
    while (!m_q.empty())
        pop();
    // Lines still held by speaker pass through m_q, so the totals and m_speakers are settled as in
    // normal sending.
    while (takeTurn())
        pop();
}

} // namespace tarvolo::server
