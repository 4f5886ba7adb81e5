/*
 * Walks two texts side by side to the first index where they differ, and reports it with both
 * lengths and up to sixteen code units in hex from there. One template serves both string types,
 * with codeOf() covering their element types.
 */
#include "support/Differences.h"

#include <algorithm>

namespace hostile {

namespace {

uint codeOf(QChar c) { return c.unicode(); }
// Through uchar, as a signed char 0xE9 would widen to ffffffe9.
uint codeOf(char c) { return uchar(c); }

template<typename S> QString describe(const S &s, qsizetype at)
{
    QString out;
    for (qsizetype i = at; i < s.size() && i < at + 16; ++i)
        out += QStringLiteral("%1 ").arg(codeOf(s[i]), 0, 16);
    return out.isEmpty() ? QStringLiteral("(end)") : out.trimmed();
}

template<typename S> QString firstDifference(const S &actual, const S &expected, bool prefixOnly)
{
    const qsizetype n = std::min(actual.size(), expected.size());
    qsizetype i = 0;
    while (i < n && actual[i] == expected[i])
        ++i;
    // "ab" against "abc" stops at 2: fine as a prefix, otherwise reported as [(end)] against [63].
    if (i == actual.size() && (i == expected.size() || prefixOnly))
        return {};
    return QStringLiteral("lengths %1 and %2; they part at %3: actual [%4], expected [%5]")
        .arg(actual.size())
        .arg(expected.size())
        .arg(i)
        .arg(describe(actual, i), describe(expected, i));
}

} // namespace

QString difference(const QString &actual, const QString &expected)
{
    return firstDifference(actual, expected, false);
}

QString difference(const QByteArray &actual, const QByteArray &expected)
{
    return firstDifference(actual, expected, false);
}

QString notAPrefix(const QByteArray &actual, const QByteArray &full)
{
    return firstDifference(actual, full, true);
}

} // namespace hostile
