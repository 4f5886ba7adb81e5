/*
 * Decides what a chat room does with connections, bytes and time, without touching a socket: calls
 * leave sends, closes and reading changes in `out`, which the caller fetches with take(). open()
 * groups connections from one address into a cohort, input() gathers bytes until process() can
 * hand them to the channel's handler, and registration() ties a cohort to a user. From then on
 * userOf() decides who may speak. Deadlines sit in one timer queue that tick() works off, and
 * nextDeadline() tells when to call it next. Roster names do not go through take(); pull() hands
 * them out one by one.
 */
#include "Room.h"

#include "Names.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace tarvolo::server {

using wire::Channel;

namespace sentence {
// These texts go to the client as they stand, on its join connection.
std::string nameTaken(std::string_view nick)
{
    return "The nickname " + std::string(nick) + " is already in use here. Choose another and connect again.";
}
std::string nameTooLong(std::size_t max)
{
    return "That nickname is too long for this server (at most " + std::to_string(max) +
        " characters). Choose a shorter one and connect again.";
}
std::string nameLikeChatLine()
{
    return "A nickname cannot start with \"<\" and hold \"> \". Choose another and connect again.";
}
std::string nameBlank() { return "The nickname is blank. Type a nickname and connect again."; }
std::string nameUnprintable()
{
    return "The nickname holds characters that cannot be shown. Choose another and connect again.";
}
std::string serverFull() { return "This chat server is full. Try again later."; }
std::string tooManyConnections()
{
    return "Too many connections from your computer to this chat server. Close a window and connect again.";
}
std::string tooManyLogins()
{
    return "Too many logins from your computer in a short time. Wait a minute and connect again.";
}
} // namespace sentence

namespace {

constexpr std::size_t kChannels = wire::kChannelCount;
std::size_t idx(Channel c) { return wire::indexOf(c); }

// Tokens that refill at `rate` a second up to `burst`.
struct Bucket {
    double tokens = 0;
    Time at{};
    // A rate of 0 or less keeps the bucket full. Otherwise 0.5 tokens, 1.5 s and a rate of 2 give
    // 3.5, capped at burst.
    void refill(Time now, double rate, std::size_t burst)
    {
        if (rate <= 0) {
            tokens = double(burst);
        } else if (now > at) {
            tokens = std::min(double(burst), tokens + std::chrono::duration<double>(now - at).count() * rate);
        }
        at = now;
    }
    // When one whole token will be there.
    Time due(double rate) const
    {
        // Counted from the last refill, so refill() comes first. With 0.25 tokens at 2 a second,
        // 0.75 is missing and the answer is 375 ms after `at`.
        if (tokens >= 1 || rate <= 0)
            return at;
        return at +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((1 - tokens) / rate));
    }
};

// Line breaks and other control bytes would let one line pose as several.
void blankControls(std::string &text, std::size_t from)
{
    // `from` lets chat() skip the prefix it has matched already. The bytes are the same ones
    // checkNick() turns down in a nickname.
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x20 || ch == 0x7F || ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D)
            text[i] = ' ';
    }
}

} // namespace

struct Room::Impl {
    // State of one connection from open() until closed(). `in` is counted in inputHeld, so
    // whatever changes its length has to change that sum as well.
    struct Conn {
        ConnId id = 0;
        Channel channel = Channel::Chat;
        std::string address;
        Time openedAt{};
        std::uint64_t cohort = 0;
        // Its place in lists[channel], kept so that closed() can take it out without a search.
        std::size_t listIndex = 0;
        std::string in; // what has come and is not yet a message
        Time lastInput{};
        bool spoke = false; // roster, join: its nickname has been taken
        bool ended = false;
        // Set by close(); from then on input is ignored, and the entry stays until closed()
        // removes it.
        bool closing = false;
        bool paused = false;
        bool throttleLogged = false;
        bool streaming = false; // being sent the roster, up to `cursor`
        // The seq of the last name pulled; 0 comes before the first, as nextSeq starts at 1.
        std::uint64_t cursor = 0;
    };
    // One client: the connections one window opened together.
    struct Cohort {
        std::uint64_t id = 0;
        std::string address;
        Time openedAt{};
        // One connection per channel; 0 stands for none, so the caller's ids must not be 0.
        std::array<ConnId, kChannels> conns{};
        std::string userKey; // empty until registered
        // Stays true after the user is lost, which is why userOf() also compares the user's
        // cohort.
        bool registered = false; // it owns userKey
        bool retired = false; // its user left or moved on: it may no longer speak
        std::string refusal; // sentence waiting for the join connection
        std::string claim; // nickname waiting for the same address's old owner to go
        std::string claimKey;
        Time claimUntil{};
    };
    // Someone on the roster, kept through the grace period while no cohort owns the entry.
    struct User {
        Bytes nick;
        std::string key;
        std::string address;
        std::uint64_t cohort = 0; // 0 while in grace
        std::uint64_t seq = 0;
        Time graceUntil{};
        Bucket chat;
        // Whether the room has been told of the join; it outlives a reconnect.
        bool announced = false;
    };
    struct Address {
        std::size_t conns = 0;
        std::deque<std::uint64_t> cohorts;
        Bucket registrations;
    };

    RoomConfig cfg;
    Log &log;
    RoomOutput out;
    // References into these unordered maps stay good when other entries are added, which open()
    // and registration() rely on.
    std::unordered_map<ConnId, Conn> conns;
    std::array<std::vector<ConnId>, kChannels> lists;
    std::unordered_map<std::uint64_t, Cohort> cohorts;
    std::unordered_map<std::string, User> users; // by key
    // Has to change together with users: pull() looks each key up with at(), which throws on a
    // missing one.
    std::map<std::uint64_t, std::string> rosterOrder; // seq -> key
    std::unordered_map<std::string, Address> addresses;
    // Starts at 1, as 0 means nobody to except in sendAll() and no owner in User.
    std::uint64_t nextCohort = 1;
    std::uint64_t nextSeq = 1;
    // Sum of the sizes of `in` over all connections.
    std::size_t inputHeld = 0;
    // Connections told to close whose end the transport has not yet reported.
    std::size_t closingConns = 0;
    Time nextPrune{};
    enum class Kind : std::uint8_t { Conn, User, Cohort };
    // No code cancels a timer. Whoever handles one checks the state again, so one that no longer
    // applies does nothing.
    struct Timer {
        Time at;
        Kind kind;
        std::uint64_t id;
        std::string key;
        bool operator>(const Timer &o) const { return at > o.at; }
    };
    // std::greater puts the earliest time on top.
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;

    Impl(RoomConfig c, Log &l) : cfg(c), log(l) { }

    void after(Time at, Kind kind, std::uint64_t id, std::string key = {})
    {
        timers.push({at, kind, id, std::move(key)});
    }

    std::string connText(const Conn &c) const
    {
        return std::string(wire::nameOf(c.channel)) + " #" + std::to_string(c.id) + " from " + c.address;
    }

    Cohort *cohortOf(const Conn &c)
    {
        auto it = cohorts.find(c.cohort);
        return it == cohorts.end() ? nullptr : &it->second;
    }
    // The test of the right to speak: null before registration, after a leave, during grace and
    // once another cohort has taken the user over.
    User *userOf(const Cohort &k)
    {
        if (!k.registered)
            return nullptr;
        auto it = users.find(k.userKey);
        return it == users.end() || it->second.cohort != k.id ? nullptr : &it->second;
    }
    // A closing connection counts as missing, so it gets no greeting and does not keep a user
    // online.
    Conn *connOf(const Cohort &k, Channel ch)
    {
        const ConnId id = k.conns[idx(ch)];
        auto it = id ? conns.find(id) : conns.end();
        return it == conns.end() || it->second.closing ? nullptr : &it->second;
    }

    // ---- output

    void send(ConnId id, const Bytes &data) { out.sends.emplace_back(id, data); }
    void sendAll(Channel ch, const Bytes &data, std::uint64_t exceptCohort = 0)
    {
        for (ConnId id : lists[idx(ch)]) {
            const Conn &c = conns.at(id);
            // A roster still being sent will reach the newcomer by itself.
            if (!c.closing && !c.streaming && (exceptCohort == 0 || c.cohort != exceptCohort))
                send(id, data);
        }
    }
    void close(Conn &c, std::string reason)
    {
        if (c.closing)
            return;
        c.closing = true;
        // open() leaves these out of the slots in use; closed() takes the count back.
        ++closingConns;
        dropInput(c);
        out.closes.emplace_back(c.id, std::move(reason));
    }
    void setReading(Conn &c, bool on)
    {
        // Only a change is passed on, so asking twice for the same state adds nothing to the
        // output.
        if (c.paused == !on)
            return;
        c.paused = !on;
        out.reading.emplace_back(c.id, on);
    }
    void dropInput(Conn &c)
    {
        // Goes before the clear, while the size is still known.
        inputHeld -= c.in.size();
        c.in.clear();
        c.in.shrink_to_fit();
    }
    // Costs the client the message, not the connection.
    void refusedMessage(const Conn &c, std::string_view why, Time now)
    {
        log.refusal(c.address, "refused " + connText(c) + ": " + std::string(why), now);
    }

    // Tells the client why on its join channel, then closes all it opened.
    void refuseCohort(Cohort &k, std::string sentenceText, const std::string &why, Time now)
    {
        log.refusal(k.address, "refused client from " + k.address + ": " + why, now);
        // Stays with the cohort, so a join connection opened later still gets the sentence through
        // open().
        k.refusal = std::move(sentenceText);
        k.retired = true;
        // Without a claim, startGrace() and the cohort timer pass this client by.
        k.claim.clear();
        if (Conn *join = connOf(k, Channel::Join))
            send(join->id, makeBytes(k.refusal));
        for (ConnId id : k.conns)
            if (auto it = conns.find(id); id && it != conns.end())
                close(it->second, "refused: " + why);
    }

    // ---- connections

    bool open(ConnId id, Channel ch, const std::string &address, Time now)
    {
        // The connection is entered everywhere first and judged after, so the counts below include
        // it and closed() can undo the entries, refused or not.
        Address &a = addresses[address];
        Conn &c = conns[id];
        c.id = id;
        c.channel = ch;
        c.address = address;
        c.openedAt = now;
        c.listIndex = lists[idx(ch)].size();
        lists[idx(ch)].push_back(id);
        ++a.conns;

        // The oldest recent client from there that lacks this channel.
        Cohort *k = nullptr;
        bool fresh = false;
        while (!a.cohorts.empty() && !cohorts.count(a.cohorts.front()))
            a.cohorts.pop_front();
        for (std::uint64_t kid : a.cohorts) {
            auto it = cohorts.find(kid);
            if (it == cohorts.end())
                continue;
            Cohort &cand = it->second;
            // When two windows open together, the second chat connection finds the first client's
            // chat place taken and starts a new client. The next roster connection then goes to
            // the first client, which still lacks one.
            if (now - cand.openedAt <= cfg.pairWindow && cand.conns[idx(ch)] == 0) {
                k = &cand;
                break;
            }
        }
        if (!k) {
            const std::uint64_t kid = nextCohort++;
            k = &cohorts[kid];
            k->id = kid;
            k->address = address;
            k->openedAt = now;
            a.cohorts.push_back(kid);
            fresh = true;
        }
        k->conns[idx(ch)] = id;
        c.cohort = k->id;

        if (!k->refusal.empty())
            return refuseLate(c, k->refusal);
        // Refused connections on their way out hold no slot: a hoarder's
        // rejects must not crowd out a newcomer.
        const std::size_t total = conns.size() - closingConns;
        std::string why, text;
        // With 100 slots and 20 reserved, the first 80 connections are open to every address
        // within its own limit; from the 81st on, an address with more than fewPerAddress is
        // turned away. The min keeps the unsigned difference from wrapping when reserved is larger
        // than the slots.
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
                log.refusal(address, "refused " + connText(c) + ": " + why, now);
                return refuseLate(c, text);
            }
            refuseCohort(*k, text, why, now);
            return false;
        }
        after(now + cfg.identify, Kind::Conn, id);
        return true;
    }

    // A connection of a client already refused.
    bool refuseLate(Conn &c, const std::string &text)
    {
        // The sentence goes out on the join channel alone; on the others the connection just
        // closes.
        if (c.channel == Channel::Join)
            send(c.id, makeBytes(text));
        close(c, "refused");
        return false;
    }

    void closed(ConnId id, Time now)
    {
        auto it = conns.find(id);
        if (it == conns.end())
            return;
        Conn &c = it->second;
        if (c.closing)
            --closingConns;
        dropInput(c);
        auto &list = lists[idx(c.channel)];
        // The last id takes the freed place and has its index corrected. This happens while `c` is
        // still in conns, so at() also finds it when `c` is the last one itself.
        list[c.listIndex] = list.back();
        conns.at(list[c.listIndex]).listIndex = c.listIndex;
        list.pop_back();
        if (auto a = addresses.find(c.address); a != addresses.end())
            --a->second.conns;
        // Copied out because erasing the connection ends `c`.
        const Channel ch = c.channel;
        const std::uint64_t kid = c.cohort;
        conns.erase(it);

        auto kit = cohorts.find(kid);
        if (kit == cohorts.end())
            return;
        Cohort &k = kit->second;
        k.conns[idx(ch)] = 0;
        // A user stays online while its roster or join connection is open; losing chat or leave
        // alone starts no grace.
        if ((ch == Channel::Roster || ch == Channel::Join) && !connOf(k, Channel::Roster) &&
            !connOf(k, Channel::Join)) {
            if (User *u = userOf(k))
                startGrace(*u, now);
        }
        // The last connection takes the cohort with it, and a refusal sentence kept there too.
        if (std::all_of(k.conns.begin(), k.conns.end(), [](ConnId x) { return x == 0; })) {
            const std::string address = k.address;
            cohorts.erase(kit);
            if (auto ait = addresses.find(address); ait != addresses.end()) {
                auto &list = ait->second.cohorts;
                list.erase(std::remove(list.begin(), list.end(), kid), list.end());
            }
        }
    }

    // The window was closed or is reconnecting: wait before telling the others.
    void startGrace(User &u, Time now)
    {
        // What the old connections still send is refused from here on, even if the user comes back
        // on others.
        if (auto k = cohorts.find(u.cohort); k != cohorts.end())
            k->second.retired = true;
        // 0 makes userOf() fail for the old cohort and lets registration() hand the user over at
        // once.
        u.cohort = 0;
        u.graceUntil = now + cfg.grace;
        after(u.graceUntil, Kind::User, 0, u.key);
        log.line("offline " + printableNick(*u.nick) + " from " + u.address + ", gone in " +
            std::to_string(cfg.grace.count()) + " ms unless it comes back");
        // A newer client from the same address may have been waiting for the name.
        for (std::uint64_t kid : addresses[u.address].cohorts) {
            auto it = cohorts.find(kid);
            // The oldest client waiting gets the user, and no other. The grace timer set above
            // then finds a cohort on the user and does nothing.
            if (it != cohorts.end() && it->second.claimKey == u.key && !it->second.claim.empty()) {
                Cohort &k = it->second;
                std::string nick = std::move(k.claim);
                k.claim.clear();
                takeOver(k, u, nick, now);
                break;
            }
        }
    }

    void leave(User &u, Time now, std::uint64_t exceptCohort, const std::string &why)
    {
        (void)now;
        // Held here because erasing the user drops its own reference, and the bytes are still to
        // be sent.
        Bytes nick = u.nick;
        log.line("leave " + printableNick(*nick) + " from " + u.address + ": " + why);
        rosterOrder.erase(u.seq);
        // A copy, since erase() would otherwise be handed a string inside the element it destroys.
        const std::string key = u.key;
        users.erase(key);
        sendAll(Channel::Leave, nick, exceptCohort);
    }

    // ---- input

    void input(ConnId id, std::string_view bytes, Time now)
    {
        auto it = conns.find(id);
        if (it == conns.end() || it->second.closing || bytes.empty())
            return;
        Conn &c = it->second;
        c.in.append(bytes);
        inputHeld += bytes.size();
        c.lastInput = now;
        // Often nothing but silence marks the end of a message, so each arrival sets a timer that
        // looks again after the gap.
        after(now + cfg.quietGap, Kind::Conn, id);
        process(c, now, false);
    }

    void inputEnded(ConnId id, Time now)
    {
        auto it = conns.find(id);
        if (it == conns.end() || it->second.closing)
            return;
        Conn &c = it->second;
        c.ended = true;
        process(c, now, true);
        // Input may be left here when the sender is out of tokens; connTimer() then goes on with
        // it and closes afterwards.
        if (!c.closing && c.in.empty())
            close(c, "closed by peer");
    }

    // Takes what is complete out of the connection's input.
    void process(Conn &c, Time now, bool complete)
    {
        // A quiet gap since the last byte counts as the end of a message, whoever calls.
        complete = complete || now - c.lastInput >= cfg.quietGap;
        Cohort *k = cohortOf(c);
        if (!k)
            return;
        switch (c.channel) {
        case Channel::Roster:
        case Channel::Join:
            return nickname(c, *k, now, complete);
        case Channel::Chat:
            return chat(c, *k, now, complete);
        case Channel::Leave:
            return leaveNotice(c, *k, now, complete);
        }
    }

    // A nickname has no end mark: "AN" and "NA" arriving within the gap become "ANNA" once it has
    // passed. Only the first one on a connection is taken.
    void nickname(Conn &c, Cohort &k, Time now, bool complete)
    {
        if (c.spoke) {
            if (complete && !c.in.empty()) {
                refusedMessage(c, "a second nickname on one connection", now);
                dropInput(c);
            }
            return;
        }
        if (c.in.size() > cfg.maxNick) {
            c.spoke = true;
            dropInput(c);
            // A client already in loses only the message; one not yet in is refused whole.
            if (!k.registered)
                return refuseCohort(k, sentence::nameTooLong(cfg.maxNick), "nickname too long", now);
            return refusedMessage(c, "nickname too long", now);
        }
        if (!complete || c.in.empty())
            return;
        std::string nick = std::move(c.in);
        // Uses nick.size(), as c.in has been moved from.
        inputHeld -= nick.size();
        c.in.clear();
        c.spoke = true;
        registration(c, k, nick, now);
    }

    void registration(Conn &c, Cohort &k, const std::string &nick, Time now)
    {
        // Refused before: its connections have been told to close and get no second answer.
        if (k.retired && !k.registered)
            return;
        const NickCheck check = checkNick(nick, cfg.maxNick);
        if (!check.ok()) {
            const std::string why = std::string("nickname ") + check.problem;
            if (k.registered)
                return refusedMessage(c, why, now);
            // Compared by text, so these phrases have to match those of checkNick(); "empty" and
            // "blank" share the last sentence.
            const std::string_view p = check.problem;
            return refuseCohort(k,
                p == "too long"                       ? sentence::nameTooLong(cfg.maxNick)
                    : p == "holds control characters" ? sentence::nameUnprintable()
                    : p == "looks like a chat line"   ? sentence::nameLikeChatLine()
                                                      : sentence::nameBlank(),
                why, now);
        }
        // Roster and join connection both bring the name. The first to arrive registers the
        // client, and the second is only checked and costs no token.
        if (k.registered || !k.claim.empty()) {
            // The other nickname of the same client: it must be the same one.
            const std::string &mine = k.registered ? k.userKey : k.claimKey;
            if (check.key != mine)
                return refusedMessage(c, "a nickname other than its client's", now);
            if (k.registered && !k.retired)
                return greet(c, k, now);
            return; // greeted when the claim is settled
        }
        Address &a = addresses[k.address];
        // The first registration from an address finds a full bucket.
        if (a.registrations.at == Time{})
            a.registrations.tokens = double(cfg.registerBurst), a.registrations.at = now;
        a.registrations.refill(now, cfg.registerRate, cfg.registerBurst);
        if (a.registrations.tokens < 1)
            return refuseCohort(
                k, sentence::tooManyLogins(), "too many registrations from this address", now);
        // Spent before the name is looked up, so names that turn out to be taken use up tokens as
        // well.
        a.registrations.tokens -= 1;

        auto it = users.find(check.key);
        if (it == users.end()) {
            User &u = users[check.key];
            u.nick = makeBytes(nick);
            u.key = check.key;
            u.address = k.address;
            u.cohort = k.id;
            u.seq = nextSeq++;
            u.chat.tokens = double(cfg.chatBurst);
            u.chat.at = now;
            rosterOrder.emplace(u.seq, u.key);
            // Set before greetAll(), as greet() finds the user through userOf().
            k.registered = true;
            k.userKey = u.key;
            log.line("online " + printableNick(nick) + " from " + k.address);
            // Its own roster connection is left out, as the pull started by greet() brings it the
            // whole list, itself included.
            sendAll(Channel::Roster, u.nick, k.id);
            return greetAll(k, now);
        }
        User &u = it->second;
        // A name in its grace period is kept for its address: from elsewhere it counts as taken.
        if (u.address != k.address)
            return refuseCohort(k, sentence::nameTaken(nick), "nickname in use from another address", now);
        if (u.cohort == 0)
            return takeOver(k, u, nick, now);
        // Still held from here: a reconnect whose old connections have not
        // closed yet, or a second window with the same name.
        k.claim = nick;
        k.claimKey = check.key;
        // startGrace() settles the claim if the old connections close in time; otherwise the timer
        // refuses the client.
        k.claimUntil = now + cfg.takeover;
        after(k.claimUntil, Kind::Cohort, k.id);
    }

    void takeOver(Cohort &k, User &u, const std::string &nick, Time now)
    {
        (void)nick;
        // The user keeps its seq, chat tokens and announced flag, so the others see neither a
        // leave nor a second join, and reconnecting wins no fresh tokens.
        u.cohort = k.id;
        k.registered = true;
        k.userKey = u.key;
        k.claim.clear();
        log.line("back within grace " + printableNick(*u.nick) + " from " + k.address);
        greetAll(k, now);
    }

    // The client's roster and join connections that have spoken get their answers.
    void greetAll(Cohort &k, Time now)
    {
        // One that has not spoken yet is greeted from registration() when its nickname comes.
        for (Channel ch : {Channel::Roster, Channel::Join})
            if (Conn *c = connOf(k, ch); c && c->spoke)
                greet(*c, k, now);
        // Lines that came before the registration.
        for (Channel ch : {Channel::Chat, Channel::Leave})
            if (Conn *c = connOf(k, ch); c && !c->in.empty())
                process(*c, now, false);
    }

    void greet(Conn &c, Cohort &k, Time now)
    {
        (void)now;
        User *u = userOf(k);
        if (!u)
            return;
        if (c.channel == Channel::Roster) {
            // From here sendAll() passes this connection by, and pull() brings it names until the
            // roster runs out.
            c.streaming = true;
            c.cursor = 0;
            out.rosters.push_back(c.id);
        } else if (c.channel == Channel::Join) {
            Bytes text = makeBytes(*u->nick + " has joined the room.");
            // The first time the whole room hears it, the newcomer included.
            if (!u->announced) {
                u->announced = true;
                log.line("join " + printableNick(*u->nick) + " from " + k.address);
                sendAll(Channel::Join, text);
            } else {
                send(c.id, text); // back after a reconnect: only its own window hears it
            }
        }
    }

    // Cuts the input into lines at the sender's own prefix, takes one token for each, and sends
    // them to everyone on the channel, the sender too.
    void chat(Conn &c, Cohort &k, Time now, bool complete)
    {
        User *u = userOf(k);
        if (!u) {
            if (k.retired) {
                if (complete && !c.in.empty()) {
                    refusedMessage(c, "not from a user online", now);
                    dropInput(c);
                }
                return;
            }
            // Not registered yet: hold it until the client is, for a while.
            if (c.in.size() > cfg.maxLine)
                setReading(c, false);
            return;
        }
        const std::string prefix = wire::buildChatLine(*u->nick, "");
        while (!c.in.empty()) {
            // Compares only what has come: with the prefix "<ANNA> ", the input "<AN" still fits
            // and waits for more. Once the message is complete, a piece of a prefix counts as
            // foreign.
            const std::size_t n = std::min(prefix.size(), c.in.size());
            if (c.in.compare(0, n, prefix, 0, n) != 0 || (complete && c.in.size() < prefix.size())) {
                // Not this sender's line: up to its next line, or all of it.
                std::size_t next = c.in.find(prefix, 1);
                // Foreign text waits too, until the sender's prefix turns up, the message is
                // complete or more than maxLine bytes are there.
                if (next == std::string::npos && !complete && c.in.size() <= cfg.maxLine)
                    break;
                if (next == std::string::npos)
                    next = c.in.size();
                refusedMessage(c, "not a chat line of its user", now);
                inputHeld -= next;
                // `next` is at least 1, as the search starts there, so each pass shortens the
                // input.
                c.in.erase(0, next);
                continue;
            }
            if (c.in.size() < prefix.size())
                break;
            // Each line of this sender starts with its own name, so the next
            // "<NAME> " ends the line before it; a quiet gap ends the last.
            std::size_t take = c.in.find(prefix, prefix.size());
            bool part = false;
            if (take == std::string::npos) {
                if (complete) {
                    take = c.in.size();
                } else if (c.in.size() >= cfg.maxLine) {
                    take = cfg.maxLine;
                    part = true;
                } else {
                    break;
                }
            }
            // With maxLine 100 and a prefix of 7, 250 bytes begin with a line of 100. The 150 left
            // become 157 with the prefix put back, the next 100 leave 57, and those become 64.
            // maxLine has to be longer than the prefix for the input to shrink.
            if (take > cfg.maxLine) {
                take = cfg.maxLine;
                part = true;
            }
            // Rate limit: when out of tokens, stop reading until there is one.
            u->chat.refill(now, cfg.chatRate, cfg.chatBurst);
            if (u->chat.tokens < 1) {
                if (!c.throttleLogged) {
                    // Logged once in the life of a connection, as nothing clears the flag.
                    c.throttleLogged = true;
                    log.line("throttled " + connText(c) + ": more than " + std::to_string(cfg.chatBurst) +
                        " lines at once; read at " + std::to_string(cfg.chatRate) + " lines a second");
                }
                setReading(c, false);
                // The line stays in the input, so connTimer() can take it up again when a token is
                // due.
                after(u->chat.due(cfg.chatRate), Kind::Conn, c.id);
                return;
            }
            u->chat.tokens -= 1;
            std::string line = c.in.substr(0, take);
            inputHeld -= take;
            c.in.erase(0, take);
            // The next pass checks for the prefix again and would refuse the rest without it.
            if (part && !c.in.empty()) {
                // The rest of a long line goes on under the sender's name.
                c.in.insert(0, prefix);
                inputHeld += prefix.size();
            }
            blankControls(line, prefix.size());
            sendAll(Channel::Chat, makeBytes(std::move(line)));
        }
        // Reached when the input is used up or waits for more, not when throttled, which returns
        // above.
        if (c.paused && !c.ended && c.in.size() <= cfg.maxLine)
            setReading(c, true);
    }

    // Ends a user at once, without grace, when its own nickname comes in on the leave channel.
    void leaveNotice(Conn &c, Cohort &k, Time now, bool complete)
    {
        User *u = userOf(k);
        if (!u && !k.retired) {
            if (c.in.size() > cfg.maxNick)
                setReading(c, false);
            return; // waits for the registration
        }
        // An exact match needs no quiet gap; another spelling with the same key waits for it.
        if (u && c.in == *u->nick)
            complete = true;
        if (c.in.empty() || (!complete && c.in.size() <= cfg.maxNick))
            return;
        std::string notice = std::move(c.in);
        inputHeld -= notice.size();
        c.in.clear();
        if (!u)
            return refusedMessage(c, "not from a user online", now);
        const NickCheck check = checkNick(notice, cfg.maxNick);
        if (!check.ok() || check.key != u->key)
            return refusedMessage(c, "not the nickname of its client", now);
        // Keeps this cohort from being greeted again. leave() destroys the user, so `u` must not
        // be used after it.
        k.retired = true;
        leave(*u, now, k.id, "leave notice");
    }

    // ---- time

    void tick(Time now)
    {
        log.tick(now);
        if (now >= nextPrune) {
            // Addresses with nothing open and their registrations refilled.
            nextPrune = now + std::chrono::seconds(30);
            for (auto it = addresses.begin(); it != addresses.end();) {
                it->second.registrations.refill(now, cfg.registerRate, cfg.registerBurst);
                // Forgetting an address any sooner would hand it a full bucket on its next visit.
                const bool idle = it->second.conns == 0 && it->second.cohorts.empty() &&
                    it->second.registrations.tokens >= double(cfg.registerBurst);
                it = idle ? addresses.erase(it) : std::next(it);
            }
        }
        while (!timers.empty() && timers.top().at <= now) {
            // Copied and popped first, because handling it may push new timers and change the top.
            Timer t = timers.top();
            timers.pop();
            switch (t.kind) {
            case Kind::Conn:
                connTimer(t.id, now);
                break;
            case Kind::User:
                // A user that came back and dropped out again has a later graceUntil, so the timer
                // of its first absence passes it by.
                if (auto it = users.find(t.key);
                    it != users.end() && it->second.cohort == 0 && it->second.graceUntil <= now)
                    leave(it->second, now, 0, "its connections closed");
                break;
            case Kind::Cohort:
                // An empty claim means that it was settled or refused in the meantime.
                if (auto it = cohorts.find(t.id);
                    it != cohorts.end() && !it->second.claim.empty() && it->second.claimUntil <= now) {
                    Cohort &k = it->second;
                    refuseCohort(k, sentence::nameTaken(k.claim), "nickname in use from this address", now);
                }
                break;
            }
        }
    }

    void connTimer(ConnId id, Time now)
    {
        auto it = conns.find(id);
        if (it == conns.end() || it->second.closing)
            return;
        Conn &c = it->second;
        Cohort *k = cohortOf(c);
        // Waiting for a name still in use counts as identified; that wait has its own limit in
        // claimUntil.
        const bool identified = k && (k->registered || k->retired || !k->claim.empty());
        if (!identified && now - c.openedAt >= cfg.identify)
            return close(c, "did not identify within " + std::to_string(cfg.identify.count()) + " ms");
        if (!c.in.empty() || c.paused) {
            // process() sees by itself whether the gap has passed; an ended connection needs no
            // gap.
            process(c, now, c.ended);
            if (c.ended && !c.closing && c.in.empty())
                close(c, "closed by peer");
        }
    }

    Time nextDeadline() const
    {
        Time next = timers.empty() ? Time::max() : timers.top().at;
        // The prune time counts only while there are addresses to prune. Time::max() means that
        // nothing is due.
        return std::min({next, log.nextTick(), addresses.empty() ? Time::max() : nextPrune});
    }
};

Room::Room(RoomConfig config, Log &log) : d(std::make_unique<Impl>(config, log)) { }
Room::~Room() = default;
bool Room::open(ConnId id, Channel channel, const std::string &address, Time now)
{
    return d->open(id, channel, address, now);
}
void Room::input(ConnId id, std::string_view bytes, Time now) { d->input(id, bytes, now); }
void Room::inputEnded(ConnId id, Time now) { d->inputEnded(id, now); }
void Room::closed(ConnId id, Time now) { d->closed(id, now); }
void Room::tick(Time now) { d->tick(now); }
Time Room::nextDeadline() const { return d->nextDeadline(); }
// Hands over what has piled up and leaves an empty output, so each entry is fetched once.
RoomOutput Room::take() { return std::exchange(d->out, {}); }
// Gives the next name, or null at the end of the roster or when none is being sent. The cursor is
// a number, not an iterator, so users may come and go between calls: with the cursor at 5 and
// users 3, 7 and 9 present, 7 comes next.
Bytes Room::pull(ConnId id)
{
    auto it = d->conns.find(id);
    if (it == d->conns.end() || !it->second.streaming)
        return nullptr;
    auto &c = it->second;
    auto next = d->rosterOrder.upper_bound(c.cursor);
    if (next == d->rosterOrder.end()) {
        // Later names reach this connection through sendAll(). Those registered during the pull
        // had a higher seq and were found by it, so none falls between the two.
        c.streaming = false;
        return nullptr;
    }
    c.cursor = next->first;
    return d->users.at(next->second).nick;
}
std::size_t Room::usersOnline() const { return d->users.size(); }
std::size_t Room::connections() const { return d->conns.size(); }
std::size_t Room::inputBytes() const { return d->inputHeld; }

} // namespace tarvolo::server
