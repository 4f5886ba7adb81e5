// Framing: where one message on a connection ends and the next begins.
#include "RoomImpl.h"

#include "Names.h"

#include <utility>

namespace tarvolo::server {

using Impl = Room::Impl;

namespace {

// Line breaks and other control bytes would let one line pose as several.
void blankControls(std::string &text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x20 || ch == 0x7F || ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D)
            text[i] = ' ';
    }
}

} // namespace

void Impl::Input(ConnId id, std::string_view bytes, Time now, ReadEnd end)
{
    auto it = conns.find(id);
    if (it == conns.end() || it->second.closing || bytes.empty())
        return;
    Conn &c = it->second;
    c.in.append(bytes);
    inputHeld += bytes.size();
    c.run += bytes.size();
    if (end.more) {
        c.whole = false;
    } else {
        // Whole unless it could be full segments, each a little short when
        // their options grew.
        const std::size_t seg = end.segment, n = seg ? (c.run + seg - 1) / seg : 0;
        c.whole = seg == 0 || c.run < n * (seg - std::min(end.slack, seg - 1));
        c.run = 0;
    }
    if (!c.whole) {
        c.waitFrom = now;
        c.restWait = end.wait;
        c.waitUntil = now + std::min(end.wait, cfg.quietGap);
        After(c.waitUntil, Kind::Conn, id);
    }
    Process(c, now, false);
}

// A segment missing ahead of later ones will come again: wait on for it,
// never past --quiet-gap from the read.
bool Impl::RestOnItsWay(Conn &c, Time now)
{
    const Time limit = c.waitFrom + cfg.quietGap;
    if (!gapProbe || now >= limit || !gapProbe(c.id))
        return false;
    c.waitUntil = std::min(now + std::max(c.restWait, milliseconds(1)), limit);
    After(c.waitUntil, Kind::Conn, c.id);
    return true;
}

void Impl::InputEnded(ConnId id, Time now)
{
    auto it = conns.find(id);
    if (it == conns.end() || it->second.closing)
        return;
    Conn &c = it->second;
    c.ended = true;
    Process(c, now, true);
    if (!c.closing && c.in.empty())
        Close(c, "closed by peer");
}

// Takes what is complete out of the connection's input.
void Impl::Process(Conn &c, Time now, bool complete)
{
    complete = complete || c.whole || (now >= c.waitUntil && !RestOnItsWay(c, now));
    Cohort *k = CohortOf(c);
    if (!k)
        return;
    switch (c.channel) {
    case Channel::Roster:
    case Channel::Join:
        return Nickname(c, *k, now, complete);
    case Channel::Chat:
        return Chat(c, *k, now, complete);
    case Channel::Leave:
        return LeaveNotice(c, *k, now, complete);
    }
}

void Impl::Chat(Conn &c, Cohort &k, Time now, bool complete)
{
    User *u = UserOf(k);
    if (!u && !c.speaker) {
        // Its first line may tell which window it belongs to; wait for the name.
        if (!complete && c.in.size() < cfg.maxNick + 3 && c.in.find("> ") == std::string::npos)
            return;
        if (Cohort *home = HomeOfLoneChat(c, k, now))
            return Chat(c, *home, now, complete);
    }
    if (u) {
        c.speaker = u->nick;
    } else if (!c.speaker || now >= c.speakUntil) {
        // Before the registration it could be anyone's: a window sends
        // lines only once it is in, so nothing is kept for later.
        RefusedMessage(c, k.retired ? "not from a user online" : "before its window registered", now);
        DropInput(c);
        return;
    } else if (auto it = users.find(k.userKey); it != users.end()) {
        u = &it->second; // gone from this window, still the same user's share
    }
    const std::string prefix = wire::buildChatLine(*c.speaker, "");
    auto underName = [&] {
        c.in.insert(0, prefix);
        inputHeld += prefix.size();
    };
    while (!c.in.empty()) {
        const std::size_t n = std::min(prefix.size(), c.in.size());
        const bool own = c.in.compare(0, n, prefix, 0, n) == 0;
        if (std::exchange(c.tail, false) && !(own && n == prefix.size())) {
            // The rest of a line whose front went out before: under the same name.
            underName();
            continue;
        }
        if (!own && c.in[0] != '<') {
            // Text with no name on the sender's own connection: the rest of
            // something sent slowly, each piece a message.
            underName();
            continue;
        }
        if (!own) {
            // Under another name: up to its next line, or all of it.
            std::size_t next = c.in.find(prefix, 1);
            if (next == std::string::npos && !complete && c.in.size() <= cfg.maxLine)
                break;
            if (next == std::string::npos)
                next = c.in.size();
            RefusedMessage(c, "not a chat line of its user", now);
            inputHeld -= next;
            c.in.erase(0, next);
            continue;
        }
        // A name with no text yet is no line: its text is still to come.
        if (c.in.size() <= prefix.size())
            break;
        // Each line of this sender starts with its own name, so the next
        // "<NAME> " ends the line before it; the end of a message the last.
        std::size_t take = c.in.find(prefix, prefix.size());
        bool part = false;
        if (take == std::string::npos) {
            if (complete) {
                take = c.in.size();
                c.tail = !c.whole;
            } else if (c.in.size() >= cfg.maxLine) {
                take = cfg.maxLine;
                part = true;
            } else {
                break;
            }
        }
        if (take > cfg.maxLine) {
            take = cfg.maxLine;
            part = true;
        }
        if (part) {
            // Cut at a blank near the limit where there is one, so that no
            // word is split between two parts.
            const std::size_t nearest = take - std::min<std::size_t>(take / 8, 1024);
            const std::size_t blank = c.in.rfind(' ', take - 1);
            if (blank != std::string::npos && blank >= std::max(nearest, prefix.size() + 1))
                take = blank + 1;
        }
        if (u && !MayRelay(c, *u, now, take))
            return;
        std::string line = c.in.substr(0, take);
        inputHeld -= take;
        c.in.erase(0, take);
        if (part) {
            // The rest of a long line goes on under the sender's name.
            if (c.in.empty())
                c.tail = true;
            else
                underName();
        }
        blankControls(line, prefix.size());
        SendAll(Channel::Chat, payloads.Make(std::move(line)), now);
    }
    if (c.paused && !c.ended && c.in.size() <= cfg.maxLine)
        SetReading(c, true);
}

// The window is gone or has left: its chat connection may still finish,
// under its name, what was on its way until `until`.
void Impl::LastWords(Cohort &k, const Bytes &nick, Time until)
{
    if (Conn *chat = ConnOf(k, Channel::Chat)) {
        chat->speaker = nick;
        chat->speakUntil = until;
    }
}

void Impl::LeaveNotice(Conn &c, Cohort &k, Time now, bool complete)
{
    User *u = UserOf(k);
    if (!u) {
        RefusedMessage(c, k.retired ? "not from a user online" : "before its window registered", now);
        DropInput(c);
        return;
    }
    if (c.in == *u->nick)
        complete = true;
    if (c.in.empty() || (!complete && c.in.size() <= cfg.maxNick))
        return;
    std::string notice = std::move(c.in);
    inputHeld -= notice.size();
    c.in.clear();
    const NickCheck check = checkNick(notice, cfg.maxNick);
    if (!check.Ok() || check.key != u->key)
        return RefusedMessage(c, "not the nickname of its client", now);
    k.retired = true;
    k.left = true;
    // A line it sent before may still be coming; nothing said after is its.
    if (Conn *chat = ConnOf(k, Channel::Chat))
        LastWords(k, u->nick, chat->in.empty() && !chat->tail ? now : now + cfg.quietGap);
    // It hears nothing more: the window's next Connect starts afresh.
    for (ConnId id : k.conns)
        if (auto it = conns.find(id); id && it != conns.end()) {
            it->second.left = true;
            it->second.streaming = false;
        }
    Leave(*u, now, k.id, "leave notice");
}

} // namespace tarvolo::server
