#pragma once
// Every error number and description the socket layer reports, in one table.
#include <QAbstractSocket>
#include <QString>
#include <QtGlobal>

namespace net {

struct SocketError {
    qint16 number;
    QString description;
};

enum class ErrorCode {
    NotConnected,
    AlreadyInUse,
    InvalidPort,
    HostNotFound,
    ConnectionRefused,
    TimedOut,
    HostUnreachable,
    NetworkUnreachable,
    NetworkDown,
    ConnectionReset,
    AddressInUse,
    AddressNotAvailable,
    AddressFamily,
    PermissionDenied,
    NoBufferSpace,
    Unknown,
};

SocketError errorFor(ErrorCode code);

// The report for a failure of the Qt socket underneath. The texts Qt gives for
// its catch-all NetworkError tell unreachable networks, unreachable hosts,
// timeouts and resets apart; anything else falls back to a general row.
SocketError errorFor(QAbstractSocket::SocketError error, const QString &qtText);

} // namespace net
