// form::TranscriptStore against a plain QString: appends of short blocks (CR,
// LF, CR LF, NUL and other controls, surrogates paired and alone) and of long
// runs that cross the store's chunk boundaries, clears, and every read: Text(),
// Mid(), At(), View(), ForEachPiece() and the line queries. The lines of the
// plain text are found by scanning it from the start each time it changed.
//
// On a difference the same input is run once more with every operation printed.
// TARVOLO_FUZZ_TRACE=1 prints the steps of every input.
#include "FuzzSupport.h"
#include "form/TranscriptStore.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using fuzz::Input;
using fuzz::Mismatch;
using fuzz::trace;

// The store's chunk size, as a multiple of which long runs are cut.
constexpr qsizetype kChunk = qsizetype(1) << 18;
// Keeps one input's text within three chunks: two boundaries to cross.
constexpr qsizetype kMaxLength = 2 * kChunk + 4096;

const char16_t *const kPieces[] = {
    u"a",
    u"b",
    u" ",
    u"\r",
    u"\n",
    u"\r\n",
    u"\t",
    u"\v",
    u"\f",
    u"\x1b",
    u"\x7f",
    u"\u0085",
    u"\u2028",
    u"\u00e9",
    u"\U0001F600",
    u"\xd83d",
    u"\xde00",
    u"\uffff",
    u"\ufeff",
};
constexpr unsigned kPieceCount = sizeof kPieces / sizeof kPieces[0];

QString piece(unsigned b)
{
    // NUL cannot sit in a char16_t literal string; it is piece 0 here.
    if (b % (kPieceCount + 1) == 0)
        return QString(QChar(u'\0'));
    // As a view, not fromUtf16(): that would take U+FEFF for a byte-order mark.
    return QStringView(kPieces[b % (kPieceCount + 1) - 1]).toString();
}

QString show(const QString &s) { return fuzz::quoted(s, 80); }
QString show(qsizetype v) { return QString::number(v); }
QString show(char16_t v) { return QStringLiteral("U+%1").arg(unsigned(v), 4, 16, QLatin1Char('0')); }

template<class A> void expectEq(const A &got, const A &want, const QString &what)
{
    if (!(got == want))
        throw Mismatch{QStringLiteral("%1: store %2, plain %3").arg(what, show(got), show(want))};
}

class Harness {
public:
    void Run(Input &in)
    {
        int steps = 0;
        while (in.More() && steps++ < 200) {
            step(in);
            verify();
        }
        expectEq(m_store.Text(), m_plain, QStringLiteral("text()"));
        checkLines(in, 4);
    }

private:
    void step(Input &in)
    {
        switch (in.Byte() % 10) {
        case 0:
        case 1:
        case 2: {
            QString block;
            const unsigned n = in.Byte() % 24;
            for (unsigned i = 0; i < n; ++i)
                block += piece(in.Byte());
            append(block);
            break;
        }
        case 3: {
            // A long run of one character; of line breaks, a few pages of the
            // line index (4096 lines a page) is long enough.
            const QString c = piece(in.Byte());
            qsizetype n = qsizetype((in.Byte() << 8) | in.Byte()) * 4 + qsizetype(in.Byte() % 4);
            if (c.contains(u'\r') || c.contains(u'\n'))
                n %= 3 * 4096 + 8;
            append(c.repeated(n / c.size()));
            break;
        }
        case 4: {
            // Up to just before, at or just past the end of the current chunk,
            // for the next block's line breaks to straddle it.
            QString c = piece(in.Byte());
            if (c.contains(u'\r') || c.contains(u'\n'))
                c = QStringLiteral("x");
            qsizetype n = kChunk - m_plain.size() % kChunk + qsizetype(in.Byte() % 5) - 2;
            if (n <= 0)
                n += kChunk;
            append(c.repeated(n / c.size()));
            break;
        }
        case 5:
            trace(QStringLiteral("clear"));
            m_store.Clear();
            m_plain.clear();
            m_starts.clear();
            m_linesValid = false;
            break;
        case 6:
            checkMid(in);
            break;
        case 7:
            checkLines(in, 1 + in.Byte() % 4);
            break;
        case 8:
            checkPieces(in);
            break;
        case 9:
            trace(QStringLiteral("text()"));
            expectEq(m_store.Text(), m_plain, QStringLiteral("text()"));
            break;
        }
    }

    void append(const QString &block)
    {
        if (m_plain.size() + block.size() > kMaxLength)
            return;
        trace(QStringLiteral("append %1").arg(show(block)));
        m_store.Append(block);
        m_plain += block;
        m_linesValid = false;
    }

    // A position near one of the places where things go wrong: the ends, chunk
    // boundaries, outside the text; or anywhere.
    qsizetype position(Input &in)
    {
        const unsigned b = in.Byte();
        const qsizetype len = m_plain.size();
        const qsizetype d = qsizetype(b / 8 % 5);
        switch (b % 8) {
        case 0:
            return d - 2;
        case 1:
            return len - d;
        case 2:
            return len + d;
        case 3:
            return kChunk * (1 + qsizetype(in.Byte() % 4)) + d - 2;
        case 4:
            return std::numeric_limits<qsizetype>::max() - d;
        case 5:
            return std::numeric_limits<qsizetype>::min() + d;
        default:
            return qsizetype((in.Byte() << 16) | (in.Byte() << 8) | in.Byte()) % (len + 1);
        }
    }

    void checkMid(Input &in)
    {
        const qsizetype pos = position(in);
        const qsizetype n = position(in);
        // A negative count means "to the end" for QString::mid; the store reads it
        // as nothing. Only counts from 0 up are compared.
        if (n < 0)
            return;
        trace(QStringLiteral("mid(%1, %2)").arg(pos).arg(n));
        expectEq(m_store.Mid(pos, n), m_plain.mid(pos, n), QStringLiteral("mid(%1, %2)").arg(pos).arg(n));
    }

    // [pos, pos + n) within the text, from two positions.
    std::pair<qsizetype, qsizetype> range(Input &in)
    {
        const qsizetype len = m_plain.size();
        const qsizetype a = std::clamp<qsizetype>(position(in), 0, len);
        const qsizetype b = std::clamp<qsizetype>(position(in), 0, len);
        return {std::min(a, b), std::max(a, b) - std::min(a, b)};
    }

    void checkPieces(Input &in)
    {
        const auto [pos, n] = range(in);
        trace(QStringLiteral("pieces of [%1, +%2)").arg(pos).arg(n));
        const QString want = m_plain.mid(pos, n);
        QString scratch;
        expectEq(
            m_store.View(pos, n, scratch).toString(), want, QStringLiteral("view(%1, %2)").arg(pos).arg(n));

        QString joined;
        qsizetype pieces = 0;
        const bool whole = m_store.ForEachPiece(pos, n, [&](QStringView p) {
            if (p.isEmpty() || p.size() > kChunk)
                throw Mismatch{QStringLiteral("forEachPiece gave a piece of %1 code units").arg(p.size())};
            joined += p;
            ++pieces;
        });
        if (!whole)
            throw Mismatch{QStringLiteral("forEachPiece without a stop answered false")};
        expectEq(joined, want, QStringLiteral("forEachPiece(%1, %2)").arg(pos).arg(n));
        const qsizetype chunks = n == 0 ? 0 : (pos + n - 1) / kChunk - pos / kChunk + 1;
        expectEq(pieces, chunks, QStringLiteral("pieces of [%1, +%2)").arg(pos).arg(n));

        // Going on after the first piece, stopping at the second.
        if (n > 0) {
            qsizetype calls = 0;
            const bool done = m_store.ForEachPiece(pos, n, [&](QStringView) { return ++calls < 2; });
            if (done != (chunks == 1) || calls != std::min<qsizetype>(chunks, 2))
                throw Mismatch{
                    QStringLiteral("forEachPiece with a stop: answered %1 after %2 calls, %3 chunks")
                        .arg(done)
                        .arg(calls)
                        .arg(chunks)};
        }
    }

    // Lines of the plain text: where each starts, where its text ends. An append
    // adds lines from the old end on; if the old text ended in a CR, the append
    // may have followed it with an LF, so that break is scanned again.
    // Not instrumented: a loop over every character would only drown the
    // fuzzer's picture of the store in the harness's own comparisons.
    __attribute__((no_sanitize("coverage"))) void scanLines()
    {
        if (m_linesValid)
            return;
        qsizetype i = 0;
        if (m_starts.empty() || m_scanned > m_plain.size()) {
            m_starts.assign(1, 0);
            m_ends.clear();
        } else {
            m_ends.pop_back(); // the end of the text
            i = m_scanned;
            if (i > 0 && m_plain.at(i - 1) == u'\r') {
                m_starts.pop_back();
                m_ends.pop_back();
                --i;
            }
        }
        const qsizetype len = m_plain.size();
        const auto *p = reinterpret_cast<const char16_t *>(m_plain.utf16());
        for (; i < len; ++i) {
            const char16_t c = p[i];
            if (c != u'\r' && c != u'\n')
                continue;
            m_ends.push_back(i);
            if (c == u'\r' && i + 1 < len && p[i + 1] == u'\n')
                ++i;
            m_starts.push_back(i + 1);
        }
        m_ends.push_back(len);
        m_scanned = len;
        m_linesValid = true;
    }

    qsizetype plainLineAt(qsizetype pos) const
    {
        return qsizetype(std::upper_bound(m_starts.begin(), m_starts.end(), pos) - m_starts.begin()) - 1;
    }

    void checkLines(Input &in, unsigned probes)
    {
        scanLines();
        const qsizetype lines = qsizetype(m_starts.size());
        const qsizetype len = m_plain.size();
        expectEq(m_store.LineCount(), lines, QStringLiteral("lineCount"));
        for (unsigned k = 0; k < probes; ++k) {
            const unsigned b = in.Byte();
            qsizetype line;
            switch (b % 4) {
            case 0:
                line = 0;
                break;
            case 1:
                line = lines - 1;
                break;
            case 2:
                line = std::max<qsizetype>(0, lines - 2);
                break;
            default:
                line = qsizetype((in.Byte() << 8) | in.Byte()) % lines;
            }
            trace(QStringLiteral("line %1").arg(line));
            const std::size_t l = std::size_t(line);
            const qsizetype limit = line + 1 < lines ? m_starts[l + 1] : len;
            expectEq(m_store.LineStart(line), m_starts[l], QStringLiteral("lineStart(%1)").arg(line));
            expectEq(m_store.LineEnd(line), m_ends[l], QStringLiteral("lineEnd(%1)").arg(line));
            expectEq(m_store.LineLimit(line), limit, QStringLiteral("lineLimit(%1)").arg(line));

            // Every position of the line and its break belongs to it.
            for (qsizetype pos : {m_starts[l], m_ends[l], limit - 1, limit}) {
                if (pos < m_starts[l] || pos > len)
                    continue;
                expectEq(m_store.LineAt(pos), plainLineAt(pos), QStringLiteral("lineAt(%1)").arg(pos));
            }
        }
        if (len > 0) {
            const qsizetype pos = std::clamp<qsizetype>(position(in), 0, len - 1);
            expectEq(m_store.At(pos), m_plain[pos].unicode(), QStringLiteral("at(%1)").arg(pos));
            expectEq(m_store.LineAt(pos), plainLineAt(pos), QStringLiteral("lineAt(%1)").arg(pos));
        }
    }

    void verify()
    {
        const qsizetype len = m_plain.size();
        expectEq(m_store.Length(), len, QStringLiteral("length()"));
        expectEq(m_store.Mid(len - 40, 40), m_plain.mid(len - 40, 40), QStringLiteral("the last 40"));
        if (len > 0)
            expectEq(m_store.At(len - 1), m_plain[len - 1].unicode(), QStringLiteral("at(length() - 1)"));
        if (m_store.BytesHeld() < std::size_t(len) * sizeof(char16_t))
            throw Mismatch{QStringLiteral("bytesHeld %1 below the text's own size").arg(m_store.BytesHeld())};
        // The last line's start is where the newest block's lines are counted from.
        scanLines();
        expectEq(m_store.LineCount(), qsizetype(m_starts.size()), QStringLiteral("lineCount"));
        expectEq(m_store.LineStart(m_store.LineCount() - 1), m_starts.back(),
            QStringLiteral("start of the last line"));
        expectEq(m_store.LineAt(len), qsizetype(m_starts.size()) - 1, QStringLiteral("lineAt(length())"));
    }

    form::TranscriptStore m_store;
    QString m_plain;
    std::vector<qsizetype> m_starts, m_ends;
    qsizetype m_scanned = 0;
    bool m_linesValid = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzz::runInput("fuzz_transcript", data, size, [](Input &in) {
        Harness h;
        h.Run(in);
    });
}
