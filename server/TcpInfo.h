#pragma once
// What the kernel knows of one TCP connection, read with TCP_INFO.
#include <cstdint>

namespace tarvolo::server {

struct TcpFacts {
    bool known = false; // false: the call failed, every field is 0
    std::uint32_t rcvMss = 0; // the peer's segment size, as seen
    std::uint32_t sndMss = 0;
    std::uint32_t rttUs = 0;
    std::uint32_t rttVarUs = 0;
    std::uint8_t backoff = 0; // our timeouts in a row: doublings of rtoUs
    std::uint32_t rtoUs = 0;
    // Segments that came ahead of a missing one, since the connection began;
    // only where the kernel tells it (outOfOrderKnown).
    std::uint32_t outOfOrder = 0;
    bool outOfOrderKnown = false;
    // Data of ours the peer has reported missing, by SACK, or that we resent
    // and have not heard acknowledged: its segments carry SACK blocks.
    bool peerMissing = false;
    // Segments we have resent since the connection began: a resend the peer
    // already had is answered with a D-SACK block in its next segment.
    std::uint32_t resent = 0;
};

TcpFacts tcpFacts(int fd);

} // namespace tarvolo::server
