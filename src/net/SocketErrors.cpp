#include "net/SocketErrors.h"

#include <array>
#include <limits>

namespace net {
namespace {

struct Row {
    ErrorCode code;
    int number;
    const char *description;
};

// Numbers follow the Windows Sockets codes that users of LAN chat programs
// know from their error boxes. The event carries a 16-bit signed number, so
// every row must fit in one (checked below).
constexpr std::array<Row, 16> kRows{{
    // SendData while looking up, connecting, closed, or after the server closed.
    {ErrorCode::NotConnected, 10057, "The socket is not connected, so nothing can be sent."},
    // Connect on a control that still holds a connection (or its failure): Close first.
    {ErrorCode::AlreadyInUse, 10056, "The socket is already in use. Close it before connecting again."},
    // RemotePort outside 1..65535; refused by Connect before anything starts.
    {ErrorCode::InvalidPort, 10022, "The port number must be between 1 and 65535."},
    // The name lookup failed, or the host text cannot be a host name or address at all.
    {ErrorCode::HostNotFound, 11001, "The server name could not be found."},
    // Nothing listens on that port of the host.
    {ErrorCode::ConnectionRefused, 10061, "The server refused the connection."},
    // The host never answered the connection attempt.
    {ErrorCode::TimedOut, 10060, "The connection attempt timed out."},
    // No route to that host.
    {ErrorCode::HostUnreachable, 10065, "The server cannot be reached from this computer."},
    // No route to that host's network.
    {ErrorCode::NetworkUnreachable, 10051, "The server's network cannot be reached."},
    // Any other failure of the network itself.
    {ErrorCode::NetworkDown, 10050, "The network is not working."},
    // The connection was torn down by the other side while connecting.
    {ErrorCode::ConnectionReset, 10054, "The connection was reset by the server."},
    // The local address and port are taken.
    {ErrorCode::AddressInUse, 10048, "The local address is already in use."},
    // The address cannot be used from this computer.
    {ErrorCode::AddressNotAvailable, 10049, "The address is not available on this computer."},
    // An address of a kind (e.g. IPv6) this computer does not support.
    {ErrorCode::AddressFamily, 10047, "This kind of address is not supported here."},
    // The system did not allow the socket operation.
    {ErrorCode::PermissionDenied, 10013, "Permission to use the network was denied."},
    // The system ran out of sockets or buffer memory.
    {ErrorCode::NoBufferSpace, 10055, "The system has no room left for another connection."},
    // Anything not named above.
    {ErrorCode::Unknown, 10000, "The connection failed for an unknown reason."},
}};

constexpr bool rowsAreSound()
{
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].code != static_cast<ErrorCode>(i))
            return false; // the table is indexed by code
        if (kRows[i].number < std::numeric_limits<qint16>::min() ||
            kRows[i].number > std::numeric_limits<qint16>::max())
            return false;
    }
    return true;
}
static_assert(rowsAreSound(), "error rows must be in ErrorCode order and fit in 16 bits");

} // namespace

SocketError errorFor(ErrorCode code)
{
    const Row &r = kRows[static_cast<std::size_t>(code)];
    return {static_cast<qint16>(r.number), QString::fromLatin1(r.description)};
}

SocketError errorFor(QAbstractSocket::SocketError error, const QString &qtText)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
        return errorFor(ErrorCode::ConnectionRefused);
    case E::HostNotFoundError:
        return errorFor(ErrorCode::HostNotFound);
    case E::SocketTimeoutError:
        return errorFor(ErrorCode::TimedOut);
    case E::SocketAccessError:
        return errorFor(ErrorCode::PermissionDenied);
    case E::SocketResourceError:
        return errorFor(ErrorCode::NoBufferSpace);
    case E::AddressInUseError:
        return errorFor(ErrorCode::AddressInUse);
    case E::SocketAddressNotAvailableError:
        return errorFor(ErrorCode::AddressNotAvailable);
    case E::UnsupportedSocketOperationError:
        return errorFor(ErrorCode::AddressFamily);
    case E::RemoteHostClosedError:
        return errorFor(ErrorCode::ConnectionReset);
    case E::NetworkError:
        // Qt's own (untranslated) wording from its native socket engine.
        if (qtText.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive))
            return errorFor(ErrorCode::NetworkUnreachable);
        if (qtText.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive))
            return errorFor(ErrorCode::HostUnreachable);
        if (qtText.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            return errorFor(ErrorCode::TimedOut);
        if (qtText.contains(QLatin1String("reset"), Qt::CaseInsensitive))
            return errorFor(ErrorCode::ConnectionReset);
        return errorFor(ErrorCode::NetworkDown);
    default:
        return errorFor(ErrorCode::Unknown);
    }
}

} // namespace net
