// Pairing: the connections one window opens together form one client.
#include "RoomImpl.h"

namespace tarvolo::server {

using Impl = Room::Impl;

// The oldest recent client from the same address that lacks this channel,
// or a new one (`fresh`).
Impl::Cohort &Impl::pair(Conn &c, Address &a, Time now, bool &fresh)
{
    Cohort *k = nullptr;
    while (!a.cohorts.empty() && !cohorts.count(a.cohorts.front()))
        a.cohorts.pop_front();
    for (std::uint64_t kid : a.cohorts) {
        auto it = cohorts.find(kid);
        if (it == cohorts.end())
            continue;
        Cohort &cand = it->second;
        if (now - cand.openedAt <= cfg.pairWindow && cand.conns[idx(c.channel)] == 0) {
            k = &cand;
            break;
        }
    }
    fresh = !k;
    if (!k) {
        const std::uint64_t kid = nextCohort++;
        k = &cohorts[kid];
        k->id = kid;
        k->address = c.address;
        k->openedAt = now;
        a.cohorts.push_back(kid);
    }
    k->conns[idx(c.channel)] = c.id;
    c.cohort = k->id;
    return *k;
}

} // namespace tarvolo::server
