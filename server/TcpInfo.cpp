#include "TcpInfo.h"

// The kernel's own header: the C library's copy of tcp_info stops before the
// count of out-of-order segments.
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarvolo::server {

TcpFacts tcpFacts(int fd)
{
    TcpFacts f;
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
        return f;
    f.known = true;
    f.rcvMss = ti.tcpi_rcv_mss;
    f.sndMss = ti.tcpi_snd_mss;
    f.rttUs = ti.tcpi_rtt;
    f.rttVarUs = ti.tcpi_rttvar;
    f.backoff = ti.tcpi_backoff;
    f.rtoUs = ti.tcpi_rto;
    f.peerMissing = ti.tcpi_sacked > 0 || ti.tcpi_lost > 0 || ti.tcpi_retrans > 0;
    f.resent = ti.tcpi_total_retrans;
    f.outOfOrderKnown = len >= offsetof(tcp_info, tcpi_rcv_ooopack) + sizeof ti.tcpi_rcv_ooopack;
    if (f.outOfOrderKnown)
        f.outOfOrder = ti.tcpi_rcv_ooopack;
    return f;
}

} // namespace tarvolo::server
