// The room's public face, its lookups and output, and its clock.
#include "RoomImpl.h"

#include "Names.h"

#include <utility>

namespace tarvolo::server {

using wire::Channel;
using Impl = Room::Impl;

// Finds the connections, cohorts and users that belong together, turns events into entries in
// `out`, and runs the timers. Sends and closes pile up in `out` until Take() hands over the batch
// and leaves it empty. Rosters go out by turns: ListNew names a connection, each Pull yields one
// user, and `listed` and `heard` mark how far a cohort has been sent and has acknowledged, which
// decides whether a leave is sent, held or dropped. A timer is checked against the present state
// when it falls due, so an outdated one does nothing.
void Impl::After(Time at, Kind kind, std::uint64_t id, std::string key)
{
    timers.push({at, kind, id, std::move(key)});
}

std::string Impl::ConnText(const Conn &c) const
{
    return std::string(wire::nameOf(c.channel)) + " #" + std::to_string(c.id) + " from " + c.address;
}

Impl::Cohort *Impl::CohortOf(const Conn &c)
{
    auto it = cohorts.find(c.cohort);
    return it == cohorts.end() ? nullptr : &it->second;
}

Impl::User *Impl::UserOf(const Cohort &k)
{
    if (!k.registered)
        return nullptr;
    auto it = users.find(k.userKey);
    // The name may by now belong to another cohort, or to none during its grace, so the ids must
    // match before this cohort acts for the user.
    return it == users.end() || it->second.cohort != k.id ? nullptr : &it->second;
}

Impl::Conn *Impl::ConnOf(const Cohort &k, Channel ch)
{
    const ConnId id = k.conns[idx(ch)];
    // Id 0 marks a channel with no connection.
    auto it = id ? conns.find(id) : conns.end();
    // A closing connection stays in the map until Closed(), but counts as absent here so that
    // nothing more is queued for it.
    return it == conns.end() || it->second.closing ? nullptr : &it->second;
}

void Impl::Send(ConnId id, const Bytes &data) { out.sends.emplace_back(id, data); }

void Impl::SendAll(Channel ch, const Bytes &data, Time now)
{
    // at() relies on `lists` and `conns` changing together, as they do in Open and Closed.
    for (ConnId id : lists[idx(ch)])
        if (const Conn &c = conns.at(id); !c.closing && !c.left)
            Send(id, data);
    HoldForMissing(ch, data, now);
}

// Shared with every other receiver's queue; a bound all the same.
constexpr std::size_t kAwaitedMax = 1 << 20;

// A window's chat or join connection may come up to the pair window after
// its roster named the user: what the room says meanwhile waits for it.
void Impl::AwaitMissing(Cohort &k)
{
    // `sealed` is set once a connection of the cohort has closed; `awaiting` keeps its id from
    // entering `incomplete` twice.
    if (!k.awaiting && !k.sealed && (!k.conns[idx(Channel::Chat)] || !k.conns[idx(Channel::Join)])) {
        k.awaiting = true;
        incomplete.push_back(k.id);
    }
}

void Impl::HoldForMissing(Channel ch, const Bytes &data, Time now)
{
    std::size_t kept = 0;
    // Ids still waiting are moved down over those that are done, so one pass both delivers and
    // prunes.
    for (const std::uint64_t kid : incomplete) {
        auto it = cohorts.find(kid);
        if (it == cohorts.end())
            continue;
        Cohort &k = it->second;
        const bool chatThere = k.conns[idx(Channel::Chat)] != 0, joinThere = k.conns[idx(Channel::Join)] != 0;
        if (k.sealed || k.retired || (chatThere && joinThere) || now - k.openedAt > cfg.pairWindow) {
            k.awaited.clear();
            k.awaited.shrink_to_fit();
            k.awaitedBytes = 0;
            k.awaiting = false;
            continue;
        }
        incomplete[kept++] = kid;
        const bool there = ch == Channel::Chat ? chatThere : joinThere;
        // A message that would pass the bound is skipped, yet a smaller one may still fit: with
        // 1,048,000 bytes held, 1,000 more are refused and 500 are taken.
        if (!there && k.awaitedBytes + data->size() <= kAwaitedMax) {
            k.awaited.emplace_back(ch, data);
            k.awaitedBytes += data->size();
        }
    }
    incomplete.resize(kept);
}

// Sends the entries for this connection's channel in the order they were said; those for the other
// channel stay, also in order.
void Impl::DeliverAwaited(Cohort &k, const Conn &c)
{
    std::size_t kept = 0;
    for (auto &entry : k.awaited) {
        if (entry.first == c.channel) {
            k.awaitedBytes -= entry.second->size();
            Send(c.id, entry.second);
        } else {
            k.awaited[kept++] = std::move(entry);
        }
    }
    k.awaited.resize(kept);
}

// A user registered: every roster already being listed gets it, by pull, so
// that a list still going out holds it once, at its place.
void Impl::ListNew(std::uint64_t exceptCohort)
{
    for (ConnId id : lists[idx(Channel::Roster)]) {
        Conn &c = conns.at(id);
        const Cohort *k = CohortOf(c);
        // One already streaming needs no second entry in `out.rosters`, as its coming pulls go on
        // through `rosterOrder`.
        if (c.closing || c.left || c.streaming || !k || !k->listing || k->id == exceptCohort)
            continue;
        c.streaming = true;
        out.rosters.push_back(id);
    }
}

// A leave goes only where that user's entry has been heard; one still to
// come is not listed at all now, so neither goes.
void Impl::TellLeave(Cohort &k, std::uint64_t seq, const Bytes &nick)
{
    Conn *leave = ConnOf(k, Channel::Leave);
    // With `listed` 7 and `heard` 5, a leave for 9 is dropped, one for 7 is held, and one for 5
    // may go at once.
    if (!k.listing || seq > k.listed || (leave && leave->left))
        return;
    Conn *roster = ConnOf(k, Channel::Roster);
    // With no roster connection left there is nothing to race with.
    if (seq <= k.heard || !roster) {
        // Earlier leaves still held go first, so a new one joins them instead of overtaking.
        if (leave && k.heldLeaves.empty())
            return Send(leave->id, nick);
    }
    // Held for the acknowledgement, or for the window's leave connection,
    // which may come after its roster has been listed.
    k.heldLeaves.emplace_back(seq, nick);
    if (roster && seq > k.heard)
        out.acks.push_back(roster->id);
}

// Correct only once the peer has acknowledged everything pulled, which Pull and Delivered both
// require of their caller.
void Impl::HeardAll(Cohort &k)
{
    k.heard = k.listed;
    ReleaseLeaves(k);
}

void Impl::ReleaseLeaves(Cohort &k)
{
    Conn *leave = ConnOf(k, Channel::Leave);
    // Without a leave connection the entries stay held; Open calls this again when one is paired.
    if (!leave || leave->left)
        return;
    const bool racing = ConnOf(k, Channel::Roster) != nullptr;
    auto &held = k.heldLeaves;
    std::size_t kept = 0;
    for (auto &entry : held) {
        if (!racing || entry.first <= k.heard)
            Send(leave->id, entry.second);
        else
            held[kept++] = std::move(entry);
    }
    held.resize(kept);
}

Bytes Impl::Pull(ConnId id)
{
    auto it = conns.find(id);
    if (it == conns.end() || !it->second.streaming)
        return nullptr;
    Conn &c = it->second;
    Cohort *k = CohortOf(c);
    if (!k || c.left) {
        // Clearing the flag lets ListNew start this connection again later.
        c.streaming = false;
        return nullptr;
    }
    // Whatever was pulled before has been acknowledged.
    HeardAll(*k);
    // Searching by number rather than by position survives removals: after 5, with 3 and 9 left,
    // the next is 9.
    auto next = rosterOrder.upper_bound(k->listed);
    if (next == rosterOrder.end()) {
        c.streaming = false;
        return nullptr;
    }
    // Counted as listed before it is acknowledged, so a leave that comes meanwhile is held by
    // TellLeave.
    k->listed = next->first;
    return users.at(next->second).nick;
}

void Impl::Close(Conn &c, std::string reason)
{
    // A second call changes nothing, so the first reason stands and `closingConns` counts the
    // connection once; Closed() takes it off again.
    if (c.closing)
        return;
    c.closing = true;
    ++closingConns;
    DropInput(c);
    out.closes.emplace_back(c.id, std::move(reason));
}

void Impl::SetReading(Conn &c, bool on)
{
    // Only a change is reported to the transport.
    if (c.paused == !on)
        return;
    c.paused = !on;
    out.reading.emplace_back(c.id, on);
}

void Impl::DropInput(Conn &c)
{
    // Must come before the clear, while the size is still known.
    inputHeld -= c.in.size();
    c.in.clear();
    c.in.shrink_to_fit();
}

void Impl::RefusedMessage(const Conn &c, std::string_view why, Time now)
{
    log.Refusal(c.address, "refused " + ConnText(c) + ": " + std::string(why), now);
}

// The server is going away: every join channel hears why, then all close.
void Impl::Stop()
{
    const Bytes text = payloads.Make(sentence::stopping());
    for (ConnId id : lists[idx(Channel::Join)])
        if (!conns.at(id).closing)
            Send(id, text);
    // Follows the sends, because a close takes effect after what was queued before it.
    for (auto &entry : conns)
        Close(entry.second, "server stopping");
}

void Impl::Tick(Time now)
{
    log.Tick(now);
    if (now >= nextPrune) {
        // Addresses with nothing open and their registrations refilled.
        nextPrune = now + std::chrono::seconds(30);
        for (auto it = addresses.begin(); it != addresses.end();) {
            it->second.registrations.Refill(now, cfg.registerRate, cfg.registerBurst);
            // Forgetting an address sooner would lose the record of registrations it has spent. At
            // the default 0.5 a second, an empty allowance of 10 takes 20 seconds to refill.
            const bool idle = it->second.conns == 0 && it->second.cohorts.empty() &&
                it->second.registrations.tokens >= double(cfg.registerBurst);
            it = idle ? addresses.erase(it) : std::next(it);
        }
    }
    while (!timers.empty() && timers.top().at <= now) {
        // Copied and popped before it is handled, since a handler may add timers and so move the
        // top of the queue.
        Timer t = timers.top();
        timers.pop();
        switch (t.kind) {
        case Kind::Conn:
            ConnTimer(t.id, now);
            break;
        case Kind::User:
            if (auto it = users.find(t.key);
                it != users.end() && it->second.cohort == 0 && it->second.graceUntil <= now)
                Leave(it->second, now, 0, "its connections closed");
            break;
        case Kind::Cohort:
            if (auto it = cohorts.find(t.id);
                it != cohorts.end() && !it->second.claim.empty() && it->second.claimUntil <= now) {
                Cohort &k = it->second;
                // The sentence is built from the claim before RefuseCohort clears it.
                RefuseCohort(k, sentence::nameTaken(k.claim), "nickname in use from this address", now);
            }
            break;
        }
    }
}

// One kind of timer serves both the identify limit and the waits for held input, so each firing
// tests for both.
void Impl::ConnTimer(ConnId id, Time now)
{
    auto it = conns.find(id);
    if (it == conns.end() || it->second.closing)
        return;
    Conn &c = it->second;
    Cohort *k = CohortOf(c);
    // A claim still waiting for its name counts, as the client has already said who it is.
    const bool identified = k && (k->registered || k->retired || !k->claim.empty());
    if (!identified && now - c.openedAt >= cfg.identify)
        return Close(c, "did not identify within " + std::to_string(cfg.identify.count()) + " ms");
    if (!c.in.empty() || c.paused) {
        Process(c, now, c.ended);
        // InputEnded leaves a connection open while input remains; it is closed here once the last
        // of that is processed.
        if (c.ended && !c.closing && c.in.empty())
            Close(c, "closed by peer");
    }
}

Time Impl::NextDeadline() const
{
    Time next = timers.empty() ? Time::max() : timers.top().at;
    // With no addresses there is nothing to prune, so that deadline must not wake the caller.
    return std::min({next, log.NextTick(), addresses.empty() ? Time::max() : nextPrune});
}

Room::Room(RoomConfig config, Log &log) : m_d(std::make_unique<Impl>(config, log)) { }
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
Room::~Room() = default;
bool Room::Open(ConnId id, Channel channel, const std::string &address, Time now)
{
    return m_d->Open(id, channel, address, now);
}
void Room::Input(ConnId id, std::string_view bytes, Time now, ReadEnd end)
{
    m_d->Input(id, bytes, now, end);
}
void Room::InputEnded(ConnId id, Time now) { m_d->InputEnded(id, now); }
void Room::Closed(ConnId id, Time now) { m_d->Closed(id, now); }
void Room::Tick(Time now) { m_d->Tick(now); }
void Room::Stop() { m_d->Stop(); }
Time Room::NextDeadline() const { return m_d->NextDeadline(); }
RoomOutput Room::Take() { return std::exchange(m_d->out, {}); }
Bytes Room::Pull(ConnId id) { return m_d->Pull(id); }
void Room::SetGapProbe(std::function<bool(ConnId)> probe) { m_d->gapProbe = std::move(probe); }
void Room::Delivered(ConnId id)
{
    if (auto it = m_d->conns.find(id); it != m_d->conns.end())
        if (auto *k = m_d->CohortOf(it->second))
            m_d->HeardAll(*k);
}
bool Room::Identified(ConnId id) const
{
    auto c = m_d->conns.find(id);
    if (c == m_d->conns.end() || c->second.left || c->second.closing)
        return false;
    auto k = m_d->cohorts.find(c->second.cohort);
    // Stricter than the test in ConnTimer: a claim still waiting does not count.
    return k != m_d->cohorts.end() && m_d->UserOf(k->second);
}
// Includes users in their grace period, whose connections are gone.
std::size_t Room::UsersOnline() const { return m_d->users.size(); }
// Includes closing connections until Closed() is called for them.
std::size_t Room::Connections() const { return m_d->conns.size(); }
std::size_t Room::InputBytes() const { return m_d->inputHeld; }
std::size_t Room::PayloadBytes() const { return m_d->payloads.Held(); }
const Payloads &Room::MessagePool() const { return m_d->payloads; }

} // namespace tarvolo::server
