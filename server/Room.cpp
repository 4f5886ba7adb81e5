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

void Impl::sendAll(Channel ch, const Bytes &data, std::uint64_t exceptCohort)
{
    // A roster is sent whole at registration: before it, a roster entry would
    // come twice, and a leave of someone never listed is a ghost.
    const bool listed = ch == Channel::Roster || ch == Channel::Leave;
    for (ConnId id : lists[idx(ch)]) {
        const Conn &c = conns.at(id);
        if (listed) {
            auto k = cohorts.find(c.cohort);
            if (k == cohorts.end() || !k->second.registered)
                continue;
        }
        // A roster still being sent will reach the newcomer by itself.
        if (!c.closing && !c.streaming && !c.left && (exceptCohort == 0 || c.cohort != exceptCohort))
            send(id, data);
    }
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
Bytes Room::pull(ConnId id)
{
    auto it = d->conns.find(id);
    if (it == d->conns.end() || !it->second.streaming)
        return nullptr;
    auto &c = it->second;
    auto next = d->rosterOrder.upper_bound(c.cursor);
    if (next == d->rosterOrder.end()) {
        c.streaming = false;
        return nullptr;
    }
    c.cursor = next->first;
    return d->users.at(next->second).nick;
}
std::size_t Room::usersOnline() const { return d->users.size(); }
std::size_t Room::connections() const { return d->conns.size(); }
std::size_t Room::inputBytes() const { return d->inputHeld; }
std::size_t Room::payloadBytes() const { return d->payloads.held(); }
const Payloads &Room::payloads() const { return d->payloads; }

} // namespace tarvolo::server
