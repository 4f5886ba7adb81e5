#pragma once
// The 8-bit code page that text travels in on the wire. Table-driven and
// stateless: every call converts exactly the bytes or characters it is given.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace net {

// The server's code page; ASCII passes unchanged.
inline constexpr char kAnsiCodePage[] = "windows-1252";

// Every byte value decodes to one character, so decoding never fails and
// re-encoding the result gives the same bytes back.
QString decodeAnsi(QByteArrayView bytes);

// A character the code page cannot hold becomes one '?' (a surrogate pair is
// one character).
QByteArray encodeAnsi(QStringView text);

} // namespace net
