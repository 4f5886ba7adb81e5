// Framing: where one message on a connection ends and the next begins.
#include "RoomImpl.h"

#include "Names.h"

#include <utility>

namespace tarvolo::server {

using wire::Channel;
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

void Impl::input(ConnId id, std::string_view bytes, Time now, ReadEnd end)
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
        c.whole = end.segment == 0 || c.run % end.segment != 0;
        c.run = 0;
    }
    if (!c.whole) {
        c.waitUntil = now + std::min(end.wait, cfg.quietGap);
        after(c.waitUntil, Kind::Conn, id);
    }
    process(c, now, false);
}

void Impl::inputEnded(ConnId id, Time now)
{
    auto it = conns.find(id);
    if (it == conns.end() || it->second.closing)
        return;
    Conn &c = it->second;
    c.ended = true;
    process(c, now, true);
    if (!c.closing && c.in.empty())
        close(c, "closed by peer");
}

// Takes what is complete out of the connection's input.
void Impl::process(Conn &c, Time now, bool complete)
{
    complete = complete || c.whole || now >= c.waitUntil;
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

void Impl::chat(Conn &c, Cohort &k, Time now, bool complete)
{
    User *u = userOf(k);
    if (!u) {
        // Before the registration it could be anyone's: a window sends
        // lines only once it is in, so nothing is kept for later.
        refusedMessage(c, k.retired ? "not from a user online" : "before its window registered", now);
        dropInput(c);
        return;
    }
    const std::string prefix = wire::buildChatLine(*u->nick, "");
    while (!c.in.empty()) {
        const std::size_t n = std::min(prefix.size(), c.in.size());
        if (std::exchange(c.tail, false) && c.in[0] != '<') {
            // The rest of a line whose front went out before: under the same name.
            c.in.insert(0, prefix);
            inputHeld += prefix.size();
            continue;
        }
        if (c.in.compare(0, n, prefix, 0, n) != 0 || (complete && c.in.size() < prefix.size())) {
            // Not this sender's line: up to its next line, or all of it.
            std::size_t next = c.in.find(prefix, 1);
            if (next == std::string::npos && !complete && c.in.size() <= cfg.maxLine)
                break;
            if (next == std::string::npos)
                next = c.in.size();
            refusedMessage(c, "not a chat line of its user", now);
            inputHeld -= next;
            c.in.erase(0, next);
            continue;
        }
        if (c.in.size() < prefix.size())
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
        if (!mayRelay(c, *u, now))
            return;
        std::string line = c.in.substr(0, take);
        inputHeld -= take;
        c.in.erase(0, take);
        if (part && !c.in.empty()) {
            // The rest of a long line goes on under the sender's name.
            c.in.insert(0, prefix);
            inputHeld += prefix.size();
        }
        blankControls(line, prefix.size());
        sendAll(Channel::Chat, payloads.make(std::move(line)));
    }
    if (c.paused && !c.ended && c.in.size() <= cfg.maxLine)
        setReading(c, true);
}

void Impl::leaveNotice(Conn &c, Cohort &k, Time now, bool complete)
{
    User *u = userOf(k);
    if (!u) {
        refusedMessage(c, k.retired ? "not from a user online" : "before its window registered", now);
        dropInput(c);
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
    if (!check.ok() || check.key != u->key)
        return refusedMessage(c, "not the nickname of its client", now);
    k.retired = true;
    // It hears nothing more: the window's next Connect starts afresh.
    for (ConnId id : k.conns)
        if (auto it = conns.find(id); id && it != conns.end()) {
            it->second.left = true;
            it->second.streaming = false;
        }
    leave(*u, now, k.id, "leave notice");
}

} // namespace tarvolo::server
