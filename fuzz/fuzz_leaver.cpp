// The leaver search of chat::Roster against the rule written out directly:
// the first entry equal to the name; else the first equal to it with letter
// case ignored; else the first that begins with it, case ignored; else none.
// An empty name finds nothing.
//
// "Case ignored" is compared here through Unicode simple case folding code point
// by code point (a lone surrogate stands for itself), which is what letter case
// means for texts that reach the roster.
//
// Input: the roster's entries, then names to look for, each text built from a
// small alphabet of case pairs or taken from an entry (whole, with its case
// changed, cut short, or made longer). TARVOLO_FUZZ_TRACE=1 prints them.
#include "FuzzSupport.h"
#include "chat/Roster.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using fuzz::g_trace;
using fuzz::Input;

// Case pairs: ASCII, Latin-1, ÿ whose capital lies outside Latin-1, µ whose fold
// is Greek mu, the Kelvin sign that folds to k, sharp s and its capital, a pair
// beyond the BMP, and a lone surrogate; then blanks and breaks.
const char16_t *const kLetters[] = {
    u"a",
    u"A",
    u"k",
    u"K",
    u"\u212a",
    u"\u00e9",
    u"\u00c9",
    u"\u00ff",
    u"\u0178",
    u"\u00b5",
    u"\u03bc",
    u"\u039c",
    u"\u00df",
    u"\u1e9e",
    u"\U00010400",
    u"\U00010428",
    u"\xd801",
    u" ",
    u"\n",
};
constexpr unsigned kLetterCount = sizeof kLetters / sizeof kLetters[0];

QString show(const QString &s) { return fuzz::quoted(s); }

// Simple case folding, code point by code point, back in UTF-16: a name may end
// in the first half of a pair, and begins an entry that holds the whole pair.
std::u16string folded(const QString &s)
{
    std::u16string out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), s[++i].unicode());
        c = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(c)) {
            out += QChar::highSurrogate(c);
            out += QChar::lowSurrogate(c);
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

int directSearch(const std::vector<QString> &entries, const QString &name)
{
    if (name.isEmpty())
        return -1;
    const int n = int(entries.size());
    for (int i = 0; i < n; ++i)
        if (entries[std::size_t(i)] == name)
            return i;
    const std::u16string want = folded(name);
    std::vector<std::u16string> fold;
    fold.reserve(std::size_t(entries.size()));
    for (const QString &e : entries)
        fold.push_back(folded(e));
    for (int i = 0; i < n; ++i)
        if (fold[std::size_t(i)] == want)
            return i;
    for (int i = 0; i < n; ++i)
        if (fold[std::size_t(i)].compare(0, want.size(), want) == 0)
            return i;
    return -1;
}

QString makeText(Input &in, const std::vector<QString> &entries)
{
    const unsigned how = in.Byte();
    const auto letters = [&](unsigned n) {
        QString s;
        for (unsigned i = 0; i < n; ++i)
            s += QStringView(kLetters[in.Byte() % kLetterCount]);
        return s;
    };
    if (entries.empty() || how % 5 == 0)
        return letters(how / 5 % 6);
    const QString &base = entries[in.Byte() % entries.size()];
    return fuzz::variant(in, base, how, letters);
}

[[noreturn]] void fail(const std::vector<QString> &entries, const QString &name, const QString &what)
{
    QStringList list;
    for (const QString &e : entries)
        list << show(e);
    std::fprintf(stderr, "fuzz_leaver: MISMATCH: %s\n  entries: %s\n  name: %s\n", qUtf8Printable(what),
        qUtf8Printable(list.join(u", ")), qUtf8Printable(show(name)));
    std::fflush(stderr);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    std::vector<QString> entries;
    const unsigned count = in.Byte() % 24;
    for (unsigned i = 0; i < count; ++i)
        entries.push_back(makeText(in, entries));

    if (g_trace) {
        QStringList list;
        for (const QString &e : entries)
            list << show(e);
        std::fprintf(stderr, "entries: %s\n", qUtf8Printable(list.join(u", ")));
    }

    chat::Roster roster;
    for (const QString &e : entries)
        if (!roster.AddItem(e))
            fail(entries, QString(), QStringLiteral("AddItem refused an entry"));

    int names = 0;
    QString lastFound; // the last name that found an entry
    while (in.More() && names++ < 64) {
        const QString name = makeText(in, entries);
        const int want = directSearch(entries, name);
        const int found = roster.FindLeaver(name);
        if (g_trace)
            std::fprintf(stderr, "  %s: row %d\n", qUtf8Printable(show(name)), found);
        if (found != want)
            fail(entries, name,
                QStringLiteral("FindLeaver answered %1, the rule says %2").arg(found).arg(want));
        if (roster.SelectLeaver(name) != want || roster.ListIndex() != want)
            fail(entries, name,
                QStringLiteral("SelectLeaver/ListIndex differ from FindLeaver (%1)").arg(want));
        if (found >= 0)
            lastFound = name;
    }

    // A sweep never takes the found entry away, and the search still finds it
    // afterwards, wherever it has moved.
    if (!lastFound.isEmpty()) {
        const int row = roster.SelectLeaver(lastFound);
        const std::uint64_t id = roster.EntryId(row);
        roster.RemoveDuplicateItems();
        const int moved = roster.RowOfEntry(id);
        if (moved < 0 || roster.ListIndex() != moved || roster.FindLeaver(lastFound) != moved)
            fail(entries, lastFound,
                QStringLiteral("after the sweep: entry %1 at row %2, selected %3, found %4")
                    .arg(id)
                    .arg(moved)
                    .arg(roster.ListIndex())
                    .arg(roster.FindLeaver(lastFound)));
    }
    return 0;
}
