// Runs chat::Roster and the plain reference model side by side on operations
// decoded from the input, and stops at the first difference. The leave side is
// the session's own timeline on a clock the harness moves: a notice names the
// leaver, for whom the session runs the search (the harness keeps the name as
// Text4 shows it), and arms the removal timer; each tick runs the removals due
// and either re-arms it or empties the name.
//
// On a difference the same input is run once more with every operation printed,
// so a minimised crash input reads as a list of steps. TARVOLO_FUZZ_TRACE=1
// prints the steps of every input.
//
// One operation lets a click come between the search and the scheduling of a
// notice. The window never does that (both run in one handler), but the
// roster's interface promises that the removal is the found entry's.
#include "FuzzSupport.h"
#include "chat/Roster.h"
#include "chat/Session.h"
#include "support/RosterReference.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using fuzz::Input;
using fuzz::Mismatch;
using fuzz::trace;

// Letters that make case variants (ASCII, Latin-1, a pair whose capital lies
// outside Latin-1, one beyond the BMP) and the blanks and breaks an arrival may hold.
const char16_t *const kLetters[] = {
    u"a",
    u"A",
    u"b",
    u"B",
    u"\u00e9",
    u"\u00c9",
    u"\u00ff",
    u"\u0178",
    u" ",
    u"\n",
    u"\r",
    u"\u00df",
    u"\U00010400",
    u"\U00010428",
};
constexpr unsigned kLetterCount = sizeof kLetters / sizeof kLetters[0];

QString show(const QString &s) { return fuzz::quoted(s); }
QString show(std::int64_t v) { return QString::number(v); }
QString show(int v) { return QString::number(v); }
QString show(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

template<class A, class B> void expectEq(const A &got, const B &want, const char *what)
{
    if (!(got == want))
        throw Mismatch{
            QStringLiteral("%1: roster %2, reference %3").arg(QLatin1String(what), show(got), show(B(want)))};
}

void expect(bool ok, const QString &what)
{
    if (!ok)
        throw Mismatch{what};
}

// What a row shows: every line break one symbol, CR LF one symbol too.
QString displayed(QString text)
{
    // The list shows the start of a long entry and an ellipsis.
    bool cut = false;
    if (text.size() > chat::Roster::kMaxShown) {
        text.truncate(
            chat::Roster::kMaxShown - (text[chat::Roster::kMaxShown - 1].isHighSurrogate() ? 1 : 0));
        cut = true;
    }
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool breaks = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' ||
            c == u'\u2028' || c == u'\u2029';
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        out += breaks ? QChar(chat::Roster::kLineBreakSymbol) : QChar(c);
    }
    if (cut)
        out += QChar(0x2026);
    return out;
}

class Harness {
public:
    Harness()
    {
        m_s.SetClock([this] { return m_now; });
        QObject::connect(&m_s, &chat::Session::LeaverChanged, [this](const QString &name) {
            m_text4 = name;
            searched();
            if (m_clickAfterSearch)
                click(*std::exchange(m_clickAfterSearch, std::nullopt));
        });
        QObject::connect(&m_s, &chat::Session::RemovalTimerChanged, [this](int ms) { m_armed = ms; });
        QObject::connect(&m_r, &chat::Roster::SelectedEntryChanged, [this] { ++m_emitted; });
        m_tester = std::make_unique<QAbstractItemModelTester>(
            &m_r, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void Run(Input &in)
    {
        int steps = 0;
        while (in.More() && steps++ < 400) {
            step(in);
            verify();
        }
        // Let every pending removal run out: the window is idle again.
        advanceTo(m_now + 10 * chat::Roster::kRemovalDelayMs);
        verify(true);
        expectEq(m_r.PendingCount(), 0, "pending after the wait");
        expect(m_s.RemovalDueAt() < 0 && m_text4.isEmpty(),
            QStringLiteral("Timer2 still on or Text4 not empty after the wait"));
    }

private:
    std::uint64_t selectedId() const
    {
        const int row = m_r.ListIndex();
        return row >= 0 ? m_r.EntryId(row) : 0;
    }

    // Runs one call on the roster: SelectedEntryChanged must come exactly once
    // when the selected entry changed, and not at all otherwise. Calls may nest:
    // the search runs inside a notice and inside a tick.
    template<class F> auto call(F &&f)
    {
        const std::uint64_t before = selectedId();
        const int emittedBefore = m_emitted;
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            f();
            checkEmitted(before, m_emitted - emittedBefore);
            m_accounted += m_emitted - emittedBefore;
        } else {
            auto result = f();
            checkEmitted(before, m_emitted - emittedBefore);
            m_accounted += m_emitted - emittedBefore;
            return result;
        }
    }

    void checkEmitted(std::uint64_t before, int emitted)
    {
        const std::uint64_t after = selectedId();
        expect(emitted == (before != after ? 1 : 0),
            QStringLiteral("selectedEntryChanged came %1 times while the selected entry went from %2 to %3")
                .arg(emitted)
                .arg(before)
                .arg(after));
    }

    void step(Input &in)
    {
        const unsigned op = in.Byte() % 14;
        switch (op) {
        case 0:
        case 1: {
            const QString text = makeText(in);
            trace(QStringLiteral("%1 arrival %2").arg(m_now).arg(show(text)));
            expectEq(call([&] { return m_r.AddItem(text); }), m_ref.AddItem(text), "AddItem");
            break;
        }
        case 2:
            trace(QStringLiteral("%1 sweep").arg(m_now));
            call([&] { m_r.RemoveDuplicateItems(); });
            sweepReference();
            break;
        case 3:
        case 4:
            leave(makeText(in));
            break;
        case 5: {
            const std::int64_t by = std::int64_t(in.Byte()) * 16;
            advanceTo(m_now + by);
            break;
        }
        case 6: {
            // Straight to the moment the next removal is due, or just before or after it.
            const std::int64_t dueIn = m_r.NextDueIn(m_now);
            expectEq(dueIn, m_ref.NextDueIn(m_now), "NextDueIn");
            if (dueIn >= 0)
                advanceTo(m_now + dueIn + std::int64_t(in.Byte() % 3) - 1);
            break;
        }
        case 7:
            advanceTo(m_now + 1998 + std::int64_t(in.Byte() % 5));
            break;
        case 8: {
            // A Timer2 tick out of turn: RemoveDue is safe to call at any time.
            trace(QStringLiteral("%1 RemoveDue").arg(m_now));
            expectEq(call([&] { return m_r.RemoveDue(m_now); }), m_ref.RemoveDue(m_now), "RemoveDue");
            break;
        }
        case 9:
            click(int(in.Byte() % unsigned(m_ref.ListCount() + 3)) - 2);
            break;
        case 10:
            trace(QStringLiteral("%1 disconnect").arg(m_now));
            call([&] { m_r.Clear(); });
            m_ref.Clear();
            break;
        case 11: {
            const int row = int(in.Byte() % unsigned(m_ref.ListCount() + 2)) - 1;
            trace(QStringLiteral("%1 remove %2").arg(m_now).arg(row));
            expectEq(call([&] { return m_r.RemoveItem(row); }), m_ref.RemoveItem(row), "RemoveItem");
            break;
        }
        case 12: {
            // Hold a row across what follows: it must stay on its entry.
            const unsigned b = in.Byte();
            if (m_ref.ListCount() > 0 && m_held.size() < 4) {
                const int row = int(b % unsigned(m_ref.ListCount()));
                trace(QStringLiteral("%1 hold row %2").arg(m_now).arg(row));
                m_held.push_back({QPersistentModelIndex(m_r.index(row)), m_ref.EntryId(row)});
            }
            break;
        }
        case 13: {
            const unsigned b = in.Byte();
            if (b >= 0xf0) {
                // One fill an input: each costs as much as hundreds of other steps.
                if (!m_filled)
                    fill(int(b & 3));
                m_filled = true;
            } else
                splitLeave(makeText(in), in);
            break;
        }
        }
    }

    // A notice as it arrives on the leave channel.
    void leave(const QString &name)
    {
        trace(QStringLiteral("%1 leave %2").arg(m_now).arg(show(name)));
        notice(name);
    }

    // Search and scheduling with a click between them.
    void splitLeave(const QString &name, Input &in)
    {
        trace(QStringLiteral("%1 leave %2, split").arg(m_now).arg(show(name)));
        m_clickAfterSearch = int(in.Byte() % unsigned(m_ref.ListCount() + 1)) - 1;
        notice(name);
    }

    void notice(const QString &name)
    {
        // The search and a click may each change the selection; nothing else may.
        m_armed.reset();
        const int emittedBefore = m_emitted;
        m_accounted = 0;
        m_searchFrom = {selectedId(), m_emitted};
        m_s.Arrived(chat::Channel::Leave, name);
        expect(!m_searchFrom, QStringLiteral("the notice named no leaver"));
        expect(m_emitted - emittedBefore == m_accounted,
            QStringLiteral("selectedEntryChanged came outside the search and the click"));
        expect(m_text4 == name, QStringLiteral("the notice named %1, not the leaver").arg(show(m_text4)));
        expect(m_armed.has_value(), QStringLiteral("the notice armed no removal timer"));
        const std::int64_t delay = *m_armed;
        expectEq(delay, m_ref.ScheduleRemoval(m_now), "ScheduleRemoval");
        expect(delay >= 0 && delay <= chat::Roster::kRemovalDelayMs,
            QStringLiteral("ScheduleRemoval answered %1").arg(delay));
        expectEq(m_s.RemovalDueAt(), m_now + delay, "RemovalDueAt");
    }

    void click(int row)
    {
        trace(QStringLiteral("%1 click %2").arg(m_now).arg(row));
        expectEq(call([&] { return m_r.SetListIndex(row); }), m_ref.SetListIndex(row), "SetListIndex");
    }

    // The session has run the search for the name it now holds: inside a
    // notice, its change of the selection is accounted here (a tick's is the
    // tick's own).
    void searched()
    {
        if (m_searchFrom) {
            const auto [before, emittedBefore] = *std::exchange(m_searchFrom, std::nullopt);
            checkEmitted(before, m_emitted - emittedBefore);
            m_accounted += m_emitted - emittedBefore;
        }
        expectEq(m_r.ListIndex(), m_ref.SelectLeaver(m_text4), "SelectLeaver");
    }

    // The clock moves on; Timer2's ticks due until then run first, in order.
    void advanceTo(std::int64_t to)
    {
        if (to < m_now)
            to = m_now;
        while (m_s.RemovalDueAt() >= 0 && m_s.RemovalDueAt() <= to) {
            m_now = m_s.RemovalDueAt();
            trace(QStringLiteral("%1 Timer2").arg(m_now));
            // The reference first: the search that an empty Text4 runs comes
            // inside the session's tick.
            const bool more = m_ref.RemoveDue(m_now);
            const std::int64_t next = more ? m_ref.NextDueIn(m_now) : -1;
            m_armed.reset();
            call([&] { m_s.RemovalTimerTick(); });
            expect(m_armed.has_value(), QStringLiteral("the tick neither re-armed nor stopped the timer"));
            expectEq(std::int64_t(*m_armed), next, "the timer after a tick");
            if (more) {
                expect(next > 0, QStringLiteral("RemoveDue left a removal due now"));
                expectEq(m_s.RemovalDueAt(), m_now + next, "RemovalDueAt");
            } else {
                expect(m_text4.isEmpty(), QStringLiteral("Text4 not emptied by the last tick"));
                expectEq(m_s.RemovalDueAt(), std::int64_t(-1), "RemovalDueAt");
            }
        }
        m_now = to;
    }

    // Arrivals to one short of the limit, up to it, or one or two past it
    // (those must be dropped).
    void fill(int keep)
    {
        // A model tester checks every row on every change: far too slow here.
        m_tester.reset();
        const int target = chat::Roster::kMaxEntries - keep + 2;
        trace(QStringLiteral("%1 fill to %2").arg(m_now).arg(target));
        // A few texts shared by all the entries: copies of a QString allocate nothing.
        static const std::vector<QString> texts = [] {
            std::vector<QString> t;
            t.reserve(97);
            for (int i = 0; i < 97; ++i)
                t.push_back(QStringLiteral("u%1").arg(i));
            return t;
        }();
        for (int i = m_ref.ListCount(); i < target; ++i) {
            const QString &text = texts[std::size_t(i) % texts.size()];
            expectEq(m_r.AddItem(text), m_ref.AddItem(text), "AddItem near the limit");
        }
    }

    // The reference's pairwise sweep costs n^2/2 comparisons; past a few hundred
    // entries keep-first over a set of seen texts gives the same answer.
    void sweepReference()
    {
        if (m_ref.ListCount() <= 600) {
            m_ref.RemoveDuplicateItems();
            return;
        }
        QSet<QString> seen;
        std::vector<reference::Roster::Entry> kept;
        for (auto &e : m_ref.entries) {
            if (seen.contains(e.text)) {
                if (e.id == m_ref.selectedId)
                    m_ref.selectedId = 0;
                continue;
            }
            seen.insert(e.text);
            kept.push_back(e);
        }
        m_ref.entries = std::move(kept);
    }

    QString makeText(Input &in)
    {
        const unsigned how = in.Byte();
        const int count = m_ref.ListCount();
        const auto letters = [&](unsigned n) {
            QString s;
            for (unsigned i = 0; i < n; ++i)
                s += QStringView(kLetters[in.Byte() % kLetterCount]);
            return s;
        };
        if (count == 0 || how % 5 == 0)
            return letters(how / 5 % 5);
        const QString base = m_ref.List(int(in.Byte() % unsigned(count)));
        return fuzz::variant(in, base, how, letters);
    }

    // The reference only appends and removes, so its ids rise from the top
    // (the full check at the end sees every id in its row).
    int referenceFirstFrom(std::uint64_t id) const
    {
        const auto at = std::lower_bound(m_ref.entries.begin(), m_ref.entries.end(), id,
            [](const reference::Roster::Entry &e, std::uint64_t v) { return e.id < v; });
        return int(at - m_ref.entries.begin());
    }
    int referenceRowOf(std::uint64_t id) const
    {
        const int row = referenceFirstFrom(id);
        return id && row < m_ref.ListCount() && m_ref.EntryId(row) == id ? row : -1;
    }

    // Every row of a short roster; of a long one (only a fill makes one) the
    // ends and a stride through the middle, and every row once at the end.
    void verify(bool everyRow = false)
    {
        const int n = m_ref.ListCount();
        expectEq(m_r.ListCount(), n, "ListCount");
        expectEq(m_r.rowCount(), n, "rowCount");
        const int stride = everyRow || n <= 256 ? 1 : n / 64;
        for (int i = 0; i < n; i = i < 32 || i >= n - 32 ? i + 1 : std::min(i + stride, n - 32)) {
            const QString text = m_r.List(i);
            if (stride == 1 && i > 0)
                expect(m_r.EntryId(i - 1) < m_r.EntryId(i),
                    QStringLiteral("rows %1 and %2 out of id order").arg(i - 1).arg(i));
            if (text != m_ref.List(i) || m_r.EntryId(i) != m_ref.EntryId(i))
                throw Mismatch{QStringLiteral("row %1: roster %2 (id %3), reference %4 (id %5)")
                                   .arg(i)
                                   .arg(show(text))
                                   .arg(m_r.EntryId(i))
                                   .arg(show(m_ref.List(i)))
                                   .arg(m_ref.EntryId(i))};
            if (n <= 64) {
                expectEq(m_r.data(m_r.index(i), chat::Roster::kRawTextRole).toString(), text, "RawTextRole");
                expectEq(m_r.data(m_r.index(i), Qt::DisplayRole).toString(), displayed(text), "DisplayRole");
            }
        }
        expectEq(m_r.List(-1), QString(), "List(-1)");
        expectEq(m_r.List(n), QString(), "List(ListCount())");
        expectEq(m_r.ListIndex(), m_ref.ListIndex(), "ListIndex");
        expectEq(m_r.PendingCount(), m_ref.PendingCount(), "PendingCount");
        expectEq(m_r.NextDueIn(m_now), m_ref.NextDueIn(m_now), "NextDueIn");

        // Rows by entry id, at the ends and around the entries that are there.
        std::vector<std::uint64_t> ids{0, 1, m_ref.nextId - 1, m_ref.nextId, m_ref.nextId + 1};
        if (n > 0)
            for (int row : {0, n / 2, n - 1})
                for (std::uint64_t d : {0, 1})
                    ids.push_back(m_ref.EntryId(row) + d);
        for (std::uint64_t id : ids) {
            expectEq(m_r.RowOfEntry(id), referenceRowOf(id), "RowOfEntry");
            expectEq(m_r.FirstRowFromEntry(id), referenceFirstFrom(id), "FirstRowFromEntry");
        }

        for (const Held &h : m_held) {
            const int row = referenceRowOf(h.id);
            if (row < 0)
                expect(!h.index.isValid(),
                    QStringLiteral("held index of gone entry %1 still valid at row %2")
                        .arg(h.id)
                        .arg(h.index.row()));
            else
                expect(h.index.isValid() && h.index.row() == row,
                    QStringLiteral("held index of entry %1 at row %2, entry is at row %3")
                        .arg(h.id)
                        .arg(h.index.isValid() ? h.index.row() : -1)
                        .arg(row));
        }
    }

    struct Held {
        QPersistentModelIndex index;
        std::uint64_t id;
    };

    chat::Session m_s;
    chat::Roster &m_r = m_s.Roster();
    reference::Roster m_ref;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::vector<Held> m_held;
    QString m_text4; // what the window's Text4 would hold
    std::optional<int> m_armed; // what the session last did to the removal timer (-1: stopped)
    std::optional<int> m_clickAfterSearch;
    // The selected entry and the count of emissions as a notice came in.
    std::optional<std::pair<std::uint64_t, int>> m_searchFrom;
    std::int64_t m_now = 0;
    int m_emitted = 0;
    int m_accounted = 0; // emissions that calls have checked
    bool m_filled = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzz::runInput("fuzz_roster", data, size, [](Input &in) {
        Harness h;
        h.Run(in);
    });
}
