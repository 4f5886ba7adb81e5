// Pairing: the connections one window opens together form one client. A
// window opens them in one order, chat, roster, leave, join, back to back;
// so a connection joins the newest recent client from its address that it
// can follow in that order. A connection a neighbour left waiting from
// before is older than the window's own, and so is never preferred. A chat
// connection joins only a window whose other three are all there. A window
// that lost a connection takes no new one: at Connect the window closes each
// channel right before it opens it again. A window refused or left still
// takes its late ones, so that they share its end and register nobody.
// A lost SYN is resent a second later at the soonest, so a chat connection
// that comes sooner after a window's other three is another window's own;
// and a chat connection of its own whose first line names a window that
// lacks one, as after a lost ACK, goes to that window.
#include "RoomImpl.h"

#include <algorithm>

namespace tarvolo::server {

using Impl = Room::Impl;

namespace {

// Where a channel comes in a window's Connect.
int rank(wire::Channel ch)
{
    using wire::Channel;
    constexpr Channel kOrder[] = {Channel::Chat, Channel::Roster, Channel::Leave, Channel::Join};
    for (int i = 0; i < 4; ++i)
        if (kOrder[i] == ch)
            return i;
    return 0;
}

// Half the initial retransmission timeout of RFC 6298, for margin.
constexpr milliseconds kResentSynSoonest{500};

} // namespace

Impl::Cohort &Impl::Pair(Conn &c, Address &a, Time now, bool &fresh)
{
    while (!a.cohorts.empty() && !cohorts.count(a.cohorts.front()))
        a.cohorts.pop_front();
    const int r = rank(c.channel);
    Cohort *k = nullptr;
    // The chat connection comes first, so it starts a client; unless a
    // window's other three came without it, as after its lost SYN, or a
    // window already named lost its join connection's SYN as well.
    if (r == 0) {
        Cohort *gap = nullptr;
        for (auto it = a.cohorts.rbegin(); it != a.cohorts.rend() && !k; ++it) {
            auto found = cohorts.find(*it);
            if (found == cohorts.end())
                continue;
            Cohort &cand = found->second;
            if (now - cand.openedAt > cfg.pairWindow)
                break;
            if (cand.sealed || cand.conns[idx(c.channel)] != 0 || now - cand.openedAt < kResentSynSoonest)
                continue;
            if (cand.last == rank(wire::Channel::Join))
                k = &cand;
            else if (!gap && cand.registered)
                gap = &cand; // its join connection is late too
        }
        if (!k)
            k = gap;
    } else {
        Cohort *gap = nullptr;
        for (auto it = a.cohorts.rbegin(); it != a.cohorts.rend(); ++it) {
            auto found = cohorts.find(*it);
            if (found == cohorts.end())
                continue;
            Cohort &cand = found->second;
            if (now - cand.openedAt > cfg.pairWindow)
                break; // older ones are older still
            if (cand.sealed || cand.conns[idx(c.channel)] != 0)
                continue;
            if (cand.last < r) {
                k = &cand;
                break;
            }
            // Out of order, as after a lost SYN: only if nothing fits in order.
            if (!gap)
                gap = &cand;
        }
        if (!k)
            k = gap;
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
    k->last = std::max(k->last, r);
    c.cohort = k->id;
    return *k;
}

// A chat connection alone in its client, not yet heard under any name: if
// its input starts a line under the name of a window from its address that
// came before it and still lacks its chat connection, it is that window's.
Impl::Cohort *Impl::HomeOfLoneChat(Conn &c, Cohort &lone, Time now)
{
    if (lone.registered || lone.sealed ||
        std::any_of(lone.conns.begin(), lone.conns.end(), [&](ConnId x) { return x != 0 && x != c.id; }))
        return nullptr;
    auto a = addresses.find(c.address);
    if (a == addresses.end())
        return nullptr;
    for (auto it = a->second.cohorts.rbegin(); it != a->second.cohorts.rend(); ++it) {
        auto found = cohorts.find(*it);
        if (found == cohorts.end() || found->first == lone.id)
            continue;
        Cohort &home = found->second;
        if (now - home.openedAt > cfg.pairWindow)
            break;
        const User *u = UserOf(home);
        if (!u || home.sealed || home.retired || home.conns[idx(Channel::Chat)] != 0 ||
            home.openedAt > c.openedAt)
            continue;
        const std::string prefix = wire::buildChatLine(*u->nick, "");
        if (c.in.compare(0, prefix.size(), prefix) != 0)
            continue;
        lone.conns[idx(Channel::Chat)] = 0;
        auto &atAddress = a->second.cohorts;
        atAddress.erase(std::remove(atAddress.begin(), atAddress.end(), lone.id), atAddress.end());
        cohorts.erase(lone.id); // `lone` is gone from here on
        home.conns[idx(Channel::Chat)] = c.id;
        home.last = std::max(home.last, 0);
        c.cohort = home.id;
        c.left = home.left;
        if (!home.awaited.empty())
            DeliverAwaited(home, c);
        return &home;
    }
    return nullptr;
}

} // namespace tarvolo::server
