#pragma once
// What the fuzz targets share: reading the input a byte at a time, reporting a
// mismatch, and running a failing input again with every step printed.
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// TARVOLO_FUZZ_TRACE=1 prints the steps of every input.
inline bool g_trace = false;

inline void initTrace() { g_trace = qEnvironmentVariableIntValue("TARVOLO_FUZZ_TRACE") != 0; }

inline void trace(const QString &line)
{
    if (g_trace)
        std::fprintf(stderr, "  %s\n", qUtf8Printable(line));
}

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : m_p(data), m_end(data + size) { }
    bool More() const { return m_p < m_end; }
    unsigned Byte() { return m_p < m_end ? *m_p++ : 0u; }

private:
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
};

// A text for a failure message: printable ASCII as it is, the rest escaped; at
// most limit code units of it (all when limit is negative).
inline QString quoted(const QString &s, qsizetype limit = -1)
{
    QString out = QStringLiteral("\"");
    const qsizetype shown = limit < 0 ? s.size() : std::min(s.size(), limit);
    for (qsizetype i = 0; i < shown; ++i) {
        const char16_t u = s[i].unicode();
        if (u >= 0x20 && u < 0x7f && u != u'"' && u != u'\\')
            out += QChar(u);
        else
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    }
    out += u'"';
    if (shown < s.size())
        out += QStringLiteral("... (%1 code units)").arg(s.size());
    return out;
}

// A text near an existing one, by how % 5 (1 to 4): the same, some of its first
// eight letters in the other case, longer by a few letters, or a prefix of it.
template<class Letters> QString variant(Input &in, const QString &base, unsigned how, Letters letters)
{
    switch (how % 5) {
    case 1:
        return base;
    case 2: {
        QString s = base;
        const unsigned flips = in.Byte();
        for (qsizetype i = 0; i < s.size() && i < 8; ++i)
            if (flips & (1u << i))
                s[i] = s[i].isUpper() ? s[i].toLower() : s[i].toUpper();
        return s;
    }
    case 3:
        return base + letters(1 + how / 5 % 3);
    default:
        return base.left(qsizetype(in.Byte() % unsigned(base.size() + 1)));
    }
}

struct Mismatch {
    QString message;
};

// Runs run(Input &), which throws Mismatch on a difference. A failing input is
// run once more with its steps printed, then the process aborts.
template<class Run> int runInput(const char *target, const std::uint8_t *data, std::size_t size, Run run)
{
    auto once = [&](QString *error) {
        Input in(data, size);
        try {
            run(in);
        } catch (const Mismatch &m) {
            *error = m.message;
            return false;
        }
        return true;
    };
    if (g_trace)
        std::fprintf(stderr, "steps:\n");
    QString error;
    if (once(&error))
        return 0;
    if (!g_trace) {
        g_trace = true;
        std::fprintf(stderr, "steps:\n");
        QString again;
        once(&again);
        g_trace = false;
    }
    std::fprintf(stderr, "%s: MISMATCH: %s\n", target, qUtf8Printable(error));
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
