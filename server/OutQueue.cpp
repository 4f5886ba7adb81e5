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
