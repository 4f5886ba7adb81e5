// Fair share: lines and bytes per sender and per address, registrations
// per address.
#include "RoomImpl.h"

#include <algorithm>

namespace tarvolo::server {

using Impl = Room::Impl;

// Takes a line of `bytes` from the sender's and its address's shares, or
// stops reading the sender until there is enough. A burst from several
// users of one address is one address's burst, so what others are queued
// at once stays within what a reader can take.
bool Impl::MayRelay(Conn &c, User &u, Time now, std::size_t bytes)
{
    if (cfg.chatRate <= 0)
        return true;
    Bucket &mine = u.chatBytes, &ours = addresses[u.address].chatBytes;
    mine.Start(now, cfg.userBytesBurst);
    ours.Start(now, cfg.addressBytesBurst);
    u.chat.Refill(now, cfg.chatRate, cfg.chatBurst);
    mine.Refill(now, cfg.userBytesRate, cfg.userBytesBurst);
    ours.Refill(now, cfg.addressBytesRate, cfg.addressBytesBurst);
    const double userNeed = double(std::min(bytes, cfg.userBytesBurst));
    const double addressNeed = double(std::min(bytes, cfg.addressBytesBurst));
    if (u.chat.tokens >= 1 && mine.tokens >= userNeed && ours.tokens >= addressNeed) {
        u.chat.tokens -= 1;
        mine.tokens -= userNeed;
        ours.tokens -= addressNeed;
        return true;
    }
    if (!c.throttleLogged) {
        c.throttleLogged = true;
        log.Line("throttled " + ConnText(c) + ": more than " + std::to_string(cfg.chatBurst) + " lines or " +
            std::to_string(cfg.userBytesBurst >> 10) + " KiB at once (" +
            std::to_string(cfg.addressBytesBurst >> 10) + " KiB from its address); read at " +
            std::to_string(cfg.chatRate) + " lines, " + std::to_string(std::size_t(cfg.userBytesRate) >> 10) +
            " KiB a second");
    }
    SetReading(c, false);
    After(std::max({u.chat.Due(cfg.chatRate), mine.Due(cfg.userBytesRate, userNeed),
              ours.Due(cfg.addressBytesRate, addressNeed)}),
        Kind::Conn, c.id);
    return false;
}

bool Impl::MayRegister(Address &a, Time now)
{
    a.registrations.Start(now, cfg.registerBurst);
    a.registrations.Refill(now, cfg.registerRate, cfg.registerBurst);
    if (a.registrations.tokens < 1)
        return false;
    a.registrations.tokens -= 1;
    return true;
}

} // namespace tarvolo::server
