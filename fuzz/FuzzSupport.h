#pragma once
// What the fuzz targets share: reading the input a byte at a time, reporting a
// mismatch, and running a failing input again with every step printed.
#include <QString>
#include <QtGlobal>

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

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_p(data), m_end(data + size) {}
    bool more() const { return m_p < m_end; }
    unsigned byte() { return m_p < m_end ? *m_p++ : 0u; }

private:
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
};

struct Mismatch {
    QString message;
};

// Runs run(Input &), which throws Mismatch on a difference. A failing input is
// run once more with its steps printed, then the process aborts.
template <class Run>
int runInput(const char *target, const std::uint8_t *data, std::size_t size, Run run)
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
