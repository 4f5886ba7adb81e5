#include "net/AnsiCodec.h"

#include <array>
#include <cstring>

namespace net {
namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes the code
// page leaves undefined map to the C1 controls of the same value, so that every
// byte survives a round trip.
constexpr std::array<char16_t, 32> kHighC1{
    u'\u20AC',
    u'\u0081',
    u'\u201A',
    u'\u0192',
    u'\u201E',
    u'\u2026',
    u'\u2020',
    u'\u2021',
    u'\u02C6',
    u'\u2030',
    u'\u0160',
    u'\u2039',
    u'\u0152',
    u'\u008D',
    u'\u017D',
    u'\u008F',
    u'\u0090',
    u'\u2018',
    u'\u2019',
    u'\u201C',
    u'\u201D',
    u'\u2022',
    u'\u2013',
    u'\u2014',
    u'\u02DC',
    u'\u2122',
    u'\u0161',
    u'\u203A',
    u'\u0153',
    u'\u009D',
    u'\u017E',
    u'\u0178',
};

constexpr std::array<char16_t, 256> makeDecodeTable()
{
    std::array<char16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = char16_t(i);
    for (int i = 0; i < 32; ++i)
        t[0x80 + i] = kHighC1[i];
    return t;
}
constexpr std::array<char16_t, 256> kDecode = makeDecodeTable();

// One entry per UTF-16 unit; 0 means "not in the code page" (U+0000 itself is
// handled before the lookup). 64 KiB buys a branch-free encoder.
struct EncodeTable {
    std::array<unsigned char, 0x10000> byte{};
    constexpr EncodeTable()
    {
        for (int i = 0; i < 256; ++i)
            byte[kDecode[i]] = static_cast<unsigned char>(i);
    }
};
constexpr EncodeTable kEncode;

} // namespace

QString decodeAnsi(QByteArrayView bytes)
{
    // Qt's Latin-1 conversion is vectorised and already right for every byte
    // but 0x80..0x9F; only 8-byte words holding a high byte are redone.
    QString out = QString::fromLatin1(bytes);
    const qsizetype n = bytes.size();
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.data());
    auto *dst = reinterpret_cast<char16_t *>(out.data());
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, src + i, sizeof word);
        if (!(word & 0x8080808080808080ULL))
            continue;
        for (int k = 0; k < 8; ++k)
            dst[i + k] = kDecode[src[i + k]];
    }
    for (; i < n; ++i)
        dst[i] = kDecode[src[i]];
    return out;
}

QByteArray encodeAnsi(QStringView text)
{
    const qsizetype n = text.size();
    QByteArray out(n, Qt::Uninitialized);
    const char16_t *src = text.utf16();
    char *dst = out.data();
    qsizetype o = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (c < 0x80) {
            dst[o++] = char(c);
            continue;
        }
        const unsigned char b = kEncode.byte[c];
        if (b) {
            dst[o++] = char(b);
            continue;
        }
        // A well-formed surrogate pair is one character, so one '?'.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]))
            ++i;
        dst[o++] = '?';
    }
    out.truncate(o);
    return out;
}

} // namespace net
