// Admission: connection slots per address and in all, refusals, and what a
// connection's end means for its client.
#include "RoomImpl.h"

#include <algorithm>

namespace tarvolo::server {

using Impl = Room::Impl;

bool Impl::Open(ConnId id, Channel ch, const std::string &address, Time now)
{
    Address &a = addresses[address];
    Conn &c = conns[id];
    c.id = id;
    c.channel = ch;
    c.address = address;
    c.openedAt = now;
    c.listIndex = lists[idx(ch)].size();
    lists[idx(ch)].push_back(id);
    ++a.conns;

    bool fresh = false;
    Cohort &k = Pair(c, a, now, fresh);
    if (!k.refusal.empty())
        return RefuseLate(c, k.refusal);
    c.left = k.left;
    // Refused connections on their way out hold no slot: a hoarder's
    // rejects must not crowd out a newcomer.
    const std::size_t total = conns.size() - closingConns;
    std::string why, text;
    if (total > cfg.connectionSlots ||
        (total > cfg.connectionSlots - std::min(cfg.connectionSlots, cfg.reserved) &&
            a.conns > cfg.fewPerAddress)) {
        why = "server full";
        text = sentence::serverFull();
    } else if (a.conns > cfg.perAddress) {
        why = "more than " + std::to_string(cfg.perAddress) + " connections from this address";
        text = sentence::tooManyConnections();
    }
    if (!why.empty()) {
        // A client already in keeps what it has; a new one is refused whole.
        if (!fresh) {
            log.Refusal(address, "refused " + ConnText(c) + ": " + why, now);
            return RefuseLate(c, text);
        }
        RefuseCohort(k, text, why, now);
        return false;
    }
    After(now + cfg.identify, Kind::Conn, id);
    if (!k.awaited.empty())
        DeliverAwaited(k, c);
    if (ch == Channel::Leave)
        ReleaseLeaves(k);
    return true;
}

// A connection of a client already refused.
bool Impl::RefuseLate(Conn &c, const std::string &text)
{
    if (c.channel == Channel::Join)
        Send(c.id, payloads.Make(text));
    Close(c, "refused");
    return false;
}

// Tells the client why on its join channel, then closes all it opened.
void Impl::RefuseCohort(Cohort &k, std::string sentenceText, const std::string &why, Time now)
{
    log.Refusal(k.address, "refused client from " + k.address + ": " + why, now);
    k.refusal = std::move(sentenceText);
    k.retired = true;
    k.claim.clear();
    if (Conn *join = ConnOf(k, Channel::Join))
        Send(join->id, payloads.Make(k.refusal));
    for (ConnId id : k.conns)
        if (auto it = conns.find(id); id && it != conns.end())
            Close(it->second, "refused: " + why);
}

void Impl::Closed(ConnId id, Time now)
{
    auto it = conns.find(id);
    if (it == conns.end())
        return;
    Conn &c = it->second;
    if (c.closing)
        --closingConns;
    DropInput(c);
    auto &list = lists[idx(c.channel)];
    list[c.listIndex] = list.back();
    conns.at(list[c.listIndex]).listIndex = c.listIndex;
    list.pop_back();
    if (auto a = addresses.find(c.address); a != addresses.end())
        --a->second.conns;
    const Channel ch = c.channel;
    const std::uint64_t kid = c.cohort;
    conns.erase(it);

    auto kit = cohorts.find(kid);
    if (kit == cohorts.end())
        return;
    Cohort &k = kit->second;
    k.conns[idx(ch)] = 0;
    k.sealed = true;
    if ((ch == Channel::Roster || ch == Channel::Join) && !ConnOf(k, Channel::Roster) &&
        !ConnOf(k, Channel::Join)) {
        if (User *u = UserOf(k))
            StartGrace(*u, now);
    }
    if (std::all_of(k.conns.begin(), k.conns.end(), [](ConnId x) { return x == 0; })) {
        const std::string address = k.address;
        cohorts.erase(kit);
        if (auto ait = addresses.find(address); ait != addresses.end()) {
            auto &atAddress = ait->second.cohorts;
            atAddress.erase(std::remove(atAddress.begin(), atAddress.end(), kid), atAddress.end());
        }
    }
}

} // namespace tarvolo::server
