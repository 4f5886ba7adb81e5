#include "OutQueue.h"

namespace tarvolo::server {

void OutQueue::push(Bytes b)
{
    cost_ += costOf(b);
    held_ += kEntryCost;
    q_.push_back(std::move(b));
}

bool OutQueue::wrote(std::size_t n)
{
    offset_ += n;
    if (offset_ < q_.front()->size())
        return false;
    pop();
    return true;
}

void OutQueue::joinFront(const Payloads &maker, std::size_t most, std::string_view glue)
{
    if (offset_ > 0 || q_.size() < 2 || q_[0]->size() + glue.size() + q_[1]->size() > most)
        return;
    std::size_t size = q_[0]->size(), count = 1;
    while (count < q_.size() && size + glue.size() + q_[count]->size() <= most)
        size += glue.size() + q_[count++]->size();
    std::string joined;
    joined.reserve(size);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            joined += glue;
        joined += *q_.front();
        pop();
    }
    Bytes b = maker.make(std::move(joined));
    cost_ += costOf(b);
    held_ += kEntryCost;
    q_.push_front(std::move(b));
}

void OutQueue::pop()
{
    cost_ -= costOf(q_.front());
    held_ -= kEntryCost;
    q_.pop_front();
    offset_ = 0;
}

void OutQueue::clear()
{
    while (!q_.empty())
        pop();
}

} // namespace tarvolo::server
