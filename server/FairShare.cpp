// Fair share: lines per sender, registrations per address.
#include "RoomImpl.h"

namespace tarvolo::server {

using Impl = Room::Impl;

// Takes a token for one line, or stops reading the sender until there is one.
bool Impl::mayRelay(Conn &c, User &u, Time now)
{
    u.chat.refill(now, cfg.chatRate, cfg.chatBurst);
    if (u.chat.tokens >= 1) {
        u.chat.tokens -= 1;
        return true;
    }
    if (!c.throttleLogged) {
        c.throttleLogged = true;
        log.line("throttled " + connText(c) + ": more than " + std::to_string(cfg.chatBurst) +
            " lines at once; read at " + std::to_string(cfg.chatRate) + " lines a second");
    }
    setReading(c, false);
    after(u.chat.due(cfg.chatRate), Kind::Conn, c.id);
    return false;
}

bool Impl::mayRegister(Address &a, Time now)
{
    if (a.registrations.at == Time{})
        a.registrations.tokens = double(cfg.registerBurst), a.registrations.at = now;
    a.registrations.refill(now, cfg.registerRate, cfg.registerBurst);
    if (a.registrations.tokens < 1)
        return false;
    a.registrations.tokens -= 1;
    return true;
}

} // namespace tarvolo::server
