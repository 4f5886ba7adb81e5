/*
 * Finds the ends of characters, words and sentences in the store's text. The public functions look
 * up the line that holds the position, answer the plain cases from the line's bounds alone, and
 * otherwise take a window of text from around and run Qt's QTextBoundaryFinder over it. The finder
 * counts from the window's start, so a is added to turn its results back into store offsets. No
 * state is kept between calls.
 */
#include "form/TextBoundaries.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace form {

namespace {

// The text within kBoundaryWindow of pos, inside [from, to), from a on.
struct Around {
    qsizetype a = 0;
    qsizetype b = 0;
    QString text;
};
// For pos 10000 in a line from 0 to 20000 the window is 5904 to 14096; near a line's ends it is
// cut short there.
Around around(const TranscriptStore &store, qsizetype pos, qsizetype from, qsizetype to)
{
    Around r;
    r.a = std::max(from, pos - kBoundaryWindow);
    r.b = std::min(to, pos + kBoundaryWindow);
    r.text = store.Mid(r.a, r.b - r.a);
    return r;
}

QTextBoundaryFinder::BoundaryType moveKind(bool word)
{
    return word ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme;
}

} // namespace

qsizetype nextBoundary(const TranscriptStore &store, qsizetype pos, bool word)
{
    const qsizetype line = store.LineAt(pos);
    const qsizetype end = store.LineEnd(line);
    if (pos >= end)
        return store.LineLimit(line);
    const auto [a, b, t] = around(store, pos, store.LineStart(line), end);
    QTextBoundaryFinder f(moveKind(word), t);
    f.setPosition(pos - a);
    qsizetype next;
    // Word boundaries include the ends of words, so the loop goes on to the next start or the
    // window's end: from 0 in "foo bar" it passes 3 and stops at 4.
    do {
        next = f.toNextBoundary();
    } while (
        word && next > 0 && next < t.size() && !(f.boundaryReasons() & QTextBoundaryFinder::StartOfItem));
    return next < 0 ? b : a + next;
}

qsizetype previousBoundary(const TranscriptStore &store, qsizetype pos, bool word)
{
    const qsizetype line = store.LineAt(pos);
    const qsizetype start = store.LineStart(line);
    const qsizetype end = store.LineEnd(line);
    if (pos <= start)
        return line > 0 ? store.LineEnd(line - 1) : 0;
    // Past the text but still on this line, pos is within the break, so the first stop back is the
    // text's end.
    if (pos > end)
        return end;
    const auto [a, b, t] = around(store, pos, start, end);
    QTextBoundaryFinder f(moveKind(word), t);
    f.setPosition(pos - a);
    qsizetype prev;
    // From 4 in "foo bar" this passes 3, where a word only ends, and finishes at 0.
    do {
        prev = f.toPreviousBoundary();
    } while (word && prev > 0 && !(f.boundaryReasons() & QTextBoundaryFinder::StartOfItem));
    return prev < 0 ? a : a + prev;
}

std::pair<qsizetype, qsizetype> wordAt(const TranscriptStore &store, qsizetype pos)
{
    const qsizetype line = store.LineAt(pos);
    const qsizetype start = store.LineStart(line);
    const qsizetype end = store.LineEnd(line);
    pos = std::min(pos, end);
    if (start == end)
        return {pos, pos};
    const auto [a, b, t] = around(store, pos, start, end);
    QTextBoundaryFinder f(QTextBoundaryFinder::Word, t);
    const qsizetype off = pos - a;
    f.setPosition(off);
    if (off == t.size()) {
        const qsizetype prev = f.toPreviousBoundary();
        return {a + std::max<qsizetype>(prev, 0), pos};
    }
    qsizetype lo = off;
    if (!f.isAtBoundary())
        lo = std::max<qsizetype>(f.toPreviousBoundary(), 0);
    // The search back may have moved the finder, so it is set again before looking forward: 5 in
    // "foo bar" gives 4 and 7.
    f.setPosition(off);
    const qsizetype hi = f.toNextBoundary();
    return {a + lo, hi < 0 ? b : a + hi};
}

std::pair<qsizetype, qsizetype> pieceAt(
    const TranscriptStore &store, qsizetype offset, QAccessible::TextBoundaryType type)
{
    const qsizetype length = store.Length();
    offset = std::clamp<qsizetype>(offset, 0, length);
    if (type == QAccessible::NoBoundary)
        return {0, length};
    const qsizetype line = store.LineAt(offset);
    const qsizetype lineStart = store.LineStart(line);
    const qsizetype lineLimit = store.LineLimit(line);
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary)
        return {lineStart, lineLimit};
    // Unlike in wordAt, the window runs to the line's limit, so the break belongs to a piece too.
    const auto [a, b, t] = around(store, offset, lineStart, lineLimit);
    if (a == b)
        return {a, b};
    const auto kind = type == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
        : type == QAccessible::WordBoundary             ? QTextBoundaryFinder::Word
                                                        : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder f(kind, t);
    qsizetype off = offset - a;
    if (off == t.size())
        --off; // at the very end: the last piece
    f.setPosition(off);
    qsizetype lo = f.isAtBoundary() ? off : f.toPreviousBoundary();
    f.setPosition(off);
    qsizetype hi = f.toNextBoundary();
    return {a + std::max<qsizetype>(lo, 0), hi < 0 ? b : a + hi};
}

} // namespace form
