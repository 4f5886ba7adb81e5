// The room's public face, its lookups and output, and its clock.
#include "RoomImpl.h"

#include "Names.h"

#include <utility>

namespace tarvolo::server {

using wire::Channel;
using Impl = Room::Impl;

void Impl::after(Time at, Kind kind, std::uint64_t id, std::string key)
{
    timers.push({at, kind, id, std::move(key)});
}

std::string Impl::connText(const Conn &c) const
{
    return std::string(wire::nameOf(c.channel)) + " #" + std::to_string(c.id) + " from " + c.address;
}

Impl::Cohort *Impl::cohortOf(const Conn &c)
{
    auto it = cohorts.find(c.cohort);
    return it == cohorts.end() ? nullptr : &it->second;
}

Impl::User *Impl::userOf(const Cohort &k)
{
    if (!k.registered)
        return nullptr;
    auto it = users.find(k.userKey);
    return it == users.end() || it->second.cohort != k.id ? nullptr : &it->second;
}

Impl::Conn *Impl::connOf(const Cohort &k, Channel ch)
{
    const ConnId id = k.conns[idx(ch)];
    auto it = id ? conns.find(id) : conns.end();
    return it == conns.end() || it->second.closing ? nullptr : &it->second;
}

void Impl::send(ConnId id, const Bytes &data) { out.sends.emplace_back(id, data); }

void Impl::sendAll(Channel ch, const Bytes &data)
{
    for (ConnId id : lists[idx(ch)])
        if (const Conn &c = conns.at(id); !c.closing && !c.left)
            send(id, data);
}

// A user registered: every roster already being listed gets it, by pull, so
// that a list still going out holds it once, at its place.
void Impl::listNew(std::uint64_t exceptCohort)
{
    for (ConnId id : lists[idx(Channel::Roster)]) {
        Conn &c = conns.at(id);
        const Cohort *k = cohortOf(c);
        if (c.closing || c.left || c.streaming || !k || !k->listing || k->id == exceptCohort)
            continue;
        c.streaming = true;
        out.rosters.push_back(id);
    }
}

// A leave goes only where that user's entry has been heard; one still to
// come is not listed at all now, so neither goes.
void Impl::tellLeave(Cohort &k, std::uint64_t seq, const Bytes &nick)
{
    Conn *leave = connOf(k, Channel::Leave);
    if (!k.listing || seq > k.listed || (leave && leave->left))
        return;
    Conn *roster = connOf(k, Channel::Roster);
    // With no roster connection left there is nothing to race with.
    if (seq <= k.heard || !roster) {
        if (leave && k.heldLeaves.empty())
            return send(leave->id, nick);
    }
    // Held for the acknowledgement, or for the window's leave connection,
    // which may come after its roster has been listed.
    k.heldLeaves.emplace_back(seq, nick);
    if (roster && seq > k.heard)
        out.acks.push_back(roster->id);
}

void Impl::heardAll(Cohort &k)
{
    k.heard = k.listed;
    releaseLeaves(k);
}

void Impl::releaseLeaves(Cohort &k)
{
    Conn *leave = connOf(k, Channel::Leave);
    if (!leave || leave->left)
        return;
    const bool racing = connOf(k, Channel::Roster) != nullptr;
    auto &held = k.heldLeaves;
    std::size_t kept = 0;
    for (auto &entry : held) {
        if (!racing || entry.first <= k.heard)
            send(leave->id, entry.second);
        else
            held[kept++] = std::move(entry);
    }
    held.resize(kept);
}

Bytes Impl::pull(ConnId id)
{
    auto it = conns.find(id);
    if (it == conns.end() || !it->second.streaming)
        return nullptr;
    Conn &c = it->second;
    Cohort *k = cohortOf(c);
    if (!k || c.left) {
        c.streaming = false;
        return nullptr;
    }
    // Whatever was pulled before has been acknowledged.
    heardAll(*k);
    auto next = rosterOrder.upper_bound(k->listed);
    if (next == rosterOrder.end()) {
        c.streaming = false;
        return nullptr;
    }
    k->listed = next->first;
    return users.at(next->second).nick;
}

void Impl::close(Conn &c, std::string reason)
{
    if (c.closing)
        return;
    c.closing = true;
    ++closingConns;
    dropInput(c);
    out.closes.emplace_back(c.id, std::move(reason));
}

void Impl::setReading(Conn &c, bool on)
{
    if (c.paused == !on)
        return;
    c.paused = !on;
    out.reading.emplace_back(c.id, on);
}

void Impl::dropInput(Conn &c)
{
    inputHeld -= c.in.size();
    c.in.clear();
    c.in.shrink_to_fit();
}

void Impl::refusedMessage(const Conn &c, std::string_view why, Time now)
{
    log.refusal(c.address, "refused " + connText(c) + ": " + std::string(why), now);
}

// The server is going away: every join channel hears why, then all close.
void Impl::stop()
{
    const Bytes text = payloads.make(sentence::stopping());
    for (ConnId id : lists[idx(Channel::Join)])
        if (!conns.at(id).closing)
            send(id, text);
    for (auto &entry : conns)
        close(entry.second, "server stopping");
}

void Impl::tick(Time now)
{
    log.tick(now);
    if (now >= nextPrune) {
        // Addresses with nothing open and their registrations refilled.
        nextPrune = now + std::chrono::seconds(30);
        for (auto it = addresses.begin(); it != addresses.end();) {
            it->second.registrations.refill(now, cfg.registerRate, cfg.registerBurst);
            const bool idle = it->second.conns == 0 && it->second.cohorts.empty() &&
                it->second.registrations.tokens >= double(cfg.registerBurst);
            it = idle ? addresses.erase(it) : std::next(it);
        }
    }
    while (!timers.empty() && timers.top().at <= now) {
        Timer t = timers.top();
        timers.pop();
        switch (t.kind) {
        case Kind::Conn:
            connTimer(t.id, now);
            break;
        case Kind::User:
            if (auto it = users.find(t.key);
                it != users.end() && it->second.cohort == 0 && it->second.graceUntil <= now)
                leave(it->second, now, 0, "its connections closed");
            break;
        case Kind::Cohort:
            if (auto it = cohorts.find(t.id);
                it != cohorts.end() && !it->second.claim.empty() && it->second.claimUntil <= now) {
                Cohort &k = it->second;
                refuseCohort(k, sentence::nameTaken(k.claim), "nickname in use from this address", now);
            }
            break;
        }
    }
}

void Impl::connTimer(ConnId id, Time now)
{
    auto it = conns.find(id);
    if (it == conns.end() || it->second.closing)
        return;
    Conn &c = it->second;
    Cohort *k = cohortOf(c);
    const bool identified = k && (k->registered || k->retired || !k->claim.empty());
    if (!identified && now - c.openedAt >= cfg.identify)
        return close(c, "did not identify within " + std::to_string(cfg.identify.count()) + " ms");
    if (!c.in.empty() || c.paused) {
        process(c, now, c.ended);
        if (c.ended && !c.closing && c.in.empty())
            close(c, "closed by peer");
    }
}

Time Impl::nextDeadline() const
{
    Time next = timers.empty() ? Time::max() : timers.top().at;
    return std::min({next, log.nextTick(), addresses.empty() ? Time::max() : nextPrune});
}

Room::Room(RoomConfig config, Log &log) : d(std::make_unique<Impl>(config, log)) { }
Room::~Room() = default;
bool Room::open(ConnId id, Channel channel, const std::string &address, Time now)
{
    return d->open(id, channel, address, now);
}
void Room::input(ConnId id, std::string_view bytes, Time now, ReadEnd end) { d->input(id, bytes, now, end); }
void Room::inputEnded(ConnId id, Time now) { d->inputEnded(id, now); }
void Room::closed(ConnId id, Time now) { d->closed(id, now); }
void Room::tick(Time now) { d->tick(now); }
void Room::stop() { d->stop(); }
Time Room::nextDeadline() const { return d->nextDeadline(); }
RoomOutput Room::take() { return std::exchange(d->out, {}); }
Bytes Room::pull(ConnId id) { return d->pull(id); }
void Room::setGapProbe(std::function<bool(ConnId)> probe) { d->gapProbe = std::move(probe); }
void Room::delivered(ConnId id)
{
    if (auto it = d->conns.find(id); it != d->conns.end())
        if (auto *k = d->cohortOf(it->second))
            d->heardAll(*k);
}
bool Room::identified(ConnId id) const
{
    auto c = d->conns.find(id);
    if (c == d->conns.end() || c->second.left || c->second.closing)
        return false;
    auto k = d->cohorts.find(c->second.cohort);
    return k != d->cohorts.end() && d->userOf(k->second);
}
std::size_t Room::usersOnline() const { return d->users.size(); }
std::size_t Room::connections() const { return d->conns.size(); }
std::size_t Room::inputBytes() const { return d->inputHeld; }
std::size_t Room::payloadBytes() const { return d->payloads.held(); }
const Payloads &Room::payloads() const { return d->payloads; }

} // namespace tarvolo::server
