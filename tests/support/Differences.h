#pragma once
// Where two texts part, told briefly enough for a failure message.
#include <QByteArray>
#include <QString>

namespace hostile {

// Where two texts part, or an empty string when they are equal (huge texts are
// never printed whole).
QString difference(const QString &actual, const QString &expected);
QString difference(const QByteArray &actual, const QByteArray &expected);
// Empty when `actual` is a prefix of `full`, else where it leaves it.
QString notAPrefix(const QByteArray &actual, const QByteArray &full);

} // namespace hostile
