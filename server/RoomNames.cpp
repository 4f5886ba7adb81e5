// Names: a client's nickname, its registration, the grace after its window
// closes, and its leaving.
#include "RoomImpl.h"

#include "Names.h"

namespace tarvolo::server {

using Impl = Room::Impl;

void Impl::Nickname(Conn &c, Cohort &k, Time now, bool complete)
{
    if (c.spoke) {
        if (complete && !c.in.empty()) {
            RefusedMessage(c, "a second nickname on one connection", now);
            DropInput(c);
        }
        return;
    }
    if (c.in.size() > cfg.maxNick) {
        c.spoke = true;
        DropInput(c);
        if (!k.registered)
            return RefuseCohort(k, sentence::nameTooLong(cfg.maxNick), "nickname too long", now);
        return RefusedMessage(c, "nickname too long", now);
    }
    if (!complete || c.in.empty())
        return;
    std::string nick = std::move(c.in);
    inputHeld -= nick.size();
    c.in.clear();
    c.spoke = true;
    Registration(c, k, nick, now);
}

std::string Impl::RefusalOf(NickCheck::Problem p) const
{
    using P = NickCheck::Problem;
    switch (p) {
    case P::TooLong:
        return sentence::nameTooLong(cfg.maxNick);
    case P::Control:
        return sentence::nameUnprintable();
    case P::Invisible:
        return sentence::nameInvisible();
    case P::Bracket:
        return sentence::nameBracket();
    case P::None:
    case P::Blank:
        break;
    }
    return sentence::nameBlank();
}

void Impl::Registration(Conn &c, Cohort &k, const std::string &nick, Time now)
{
    if (k.retired && !k.registered)
        return;
    const NickCheck check = checkNick(nick, cfg.maxNick);
    if (!check.Ok()) {
        const std::string why = std::string("nickname ") + check.Why();
        if (k.registered)
            return RefusedMessage(c, why, now);
        return RefuseCohort(k, RefusalOf(check.problem), why, now);
    }
    if (k.registered || !k.claim.empty()) {
        // The other nickname of the same client: it must be the same one.
        const std::string &mine = k.registered ? k.userKey : k.claimKey;
        if (check.key != mine)
            return RefusedMessage(c, "a nickname other than its client's", now);
        if (k.registered && !k.retired)
            return Greet(c, k, now);
        return; // greeted when the claim is settled
    }
    if (!MayRegister(addresses[k.address], now))
        return RefuseCohort(k, sentence::tooManyLogins(), "too many registrations from this address", now);

    auto it = users.find(check.key);
    if (it == users.end()) {
        User &u = users[check.key];
        u.nick = payloads.Make(nick);
        u.key = check.key;
        u.address = k.address;
        u.cohort = k.id;
        u.seq = nextSeq++;
        u.chat.tokens = double(cfg.chatBurst);
        u.chat.at = now;
        rosterOrder.emplace(u.seq, u.key);
        k.registered = true;
        k.userKey = u.key;
        log.Line("online " + printableNick(nick) + " from " + k.address);
        ListNew(k.id);
        return GreetAll(k, now);
    }
    User &u = it->second;
    if (u.address != k.address)
        return RefuseCohort(k, sentence::nameTaken(nick), "nickname in use from another address", now);
    if (u.cohort == 0)
        return TakeOver(k, u, nick, now);
    // Still held from here: a reconnect whose old connections have not
    // closed yet, or a second window with the same name.
    k.claim = nick;
    k.claimKey = check.key;
    k.claimUntil = now + cfg.takeover;
    After(k.claimUntil, Kind::Cohort, k.id);
}

void Impl::TakeOver(Cohort &k, User &u, const std::string &nick, Time now)
{
    (void)nick;
    u.cohort = k.id;
    k.registered = true;
    k.userKey = u.key;
    k.claim.clear();
    log.Line("back within grace " + printableNick(*u.nick) + " from " + k.address);
    GreetAll(k, now);
}

// The client's roster and join connections that have spoken get their answers.
void Impl::GreetAll(Cohort &k, Time now)
{
    AwaitMissing(k);
    for (Channel ch : {Channel::Roster, Channel::Join})
        if (Conn *c = ConnOf(k, ch); c && c->spoke)
            Greet(*c, k, now);
}

void Impl::Greet(Conn &c, Cohort &k, Time now)
{
    (void)now;
    User *u = UserOf(k);
    if (!u)
        return;
    if (c.channel == Channel::Roster) {
        // The list from its start: a roster connection of its own starts
        // empty on the window's side too.
        k.listing = true;
        k.listed = k.heard = 0;
        k.heldLeaves.clear();
        if (!c.streaming) {
            c.streaming = true;
            out.rosters.push_back(c.id);
        }
    } else if (c.channel == Channel::Join) {
        Bytes text = payloads.Make(*u->nick + " has joined the room.");
        if (!u->announced) {
            u->announced = true;
            log.Line("join " + printableNick(*u->nick) + " from " + k.address);
            SendAll(Channel::Join, text, now);
        } else {
            Send(c.id, text); // back after a reconnect: only its own window hears it
        }
    }
}

// The window was closed or is reconnecting: wait before telling the others.
void Impl::StartGrace(User &u, Time now)
{
    if (auto k = cohorts.find(u.cohort); k != cohorts.end()) {
        k->second.retired = true;
        LastWords(k->second, u.nick, now + cfg.grace);
    }
    u.cohort = 0;
    u.graceUntil = now + cfg.grace;
    After(u.graceUntil, Kind::User, 0, u.key);
    log.Line("offline " + printableNick(*u.nick) + " from " + u.address + ", gone in " +
        std::to_string(cfg.grace.count()) + " ms unless it comes back");
    // A newer client from the same address may have been waiting for the name.
    const auto &waiting = addresses[u.address].cohorts;
    for (auto kit = waiting.rbegin(); kit != waiting.rend(); ++kit) {
        const std::uint64_t kid = *kit;
        auto it = cohorts.find(kid);
        if (it != cohorts.end() && it->second.claimKey == u.key && !it->second.claim.empty()) {
            Cohort &k = it->second;
            std::string nick = std::move(k.claim);
            k.claim.clear();
            TakeOver(k, u, nick, now);
            break;
        }
    }
}

void Impl::Leave(User &u, Time now, std::uint64_t exceptCohort, const std::string &why)
{
    (void)now;
    Bytes nick = u.nick;
    const std::uint64_t seq = u.seq;
    log.Line("leave " + printableNick(*nick) + " from " + u.address + ": " + why);
    rosterOrder.erase(seq);
    const std::string key = u.key;
    users.erase(key);
    for (auto &[kid, k] : cohorts)
        if (kid != exceptCohort && k.registered)
            TellLeave(k, seq, nick);
}

} // namespace tarvolo::server
