#include "OutQueue.h"

namespace tarvolo::server {

void OutQueue::Push(Bytes b)
{
    m_cost += CostOf(b);
    m_held += kEntryCost;
    m_q.push_back(std::move(b));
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
    if (m_offset > 0 || m_q.size() < 2 || m_q[0]->size() + glue.size() + m_q[1]->size() > most)
        return;
    std::size_t size = m_q[0]->size(), count = 1;
    while (count < m_q.size() && size + glue.size() + m_q[count]->size() <= most)
        size += glue.size() + m_q[count++]->size();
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
}

} // namespace tarvolo::server
