/*
 * Turns a caret motion into a text position and moves the two ends of the selection there. Move
 * takes its target from the caret, or from an edge of the selection, and stores it through Place.
 * Up and down go by rows: the row index finds the caret's row, and the layout of the row reached
 * turns the kept x back into a position. Nothing about rows is cached here, so the row index must
 * match the text before a motion is asked for.
 */
#include "form/TranscriptCaret.h"

#include "form/TextBoundaries.h"

#include <QTextLayout>

namespace form {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

} // namespace

TranscriptCaret::TranscriptCaret(
    const TranscriptStore &store, const RowIndex &rows, const RowPainter &layouts)
    : m_store(store), m_rows(rows), m_layouts(layouts)
{
}

void TranscriptCaret::Reset()
{
    m_anchor = m_caret = 0;
    m_desiredX = -1;
}

// Leaves m_desiredX alone, because Move comes through here on every step up or down and must keep
// its column. Unlike Select, it stores pos unclamped.
void TranscriptCaret::Place(qsizetype pos, bool extend)
{
    m_caret = pos;
    if (!extend)
        m_anchor = pos;
}

void TranscriptCaret::Select(qsizetype anchor, qsizetype caret)
{
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_store.Length());
    m_caret = std::clamp<qsizetype>(caret, 0, m_store.Length());
    m_desiredX = -1;
}

float TranscriptCaret::caretX() const
{
    const qsizetype row = m_rows.RowOfPosition(m_caret);
    const auto [s, t] = m_rows.RowSpan(row);
    const QTextLine tl = m_layouts.Layout(row, s, t).lineAt(0);
    // The layout counts from the row's start, hence the minus s. The clamp matters for a caret
    // inside a line break, which belongs to the line's last row but lies past its end t.
    return tl.isValid() ? float(tl.cursorToX(int(std::clamp(m_caret, s, t) - s))) : 0.0f;
}

// Where the caret goes for the end of a row: after the line's text on its last
// row, else before the blank it was broken at (after it, the caret would show
// at the start of the next row).
qsizetype TranscriptCaret::rowEndCaret(qsizetype row, qsizetype start, qsizetype end) const
{
    const qsizetype line = m_rows.LineOfRow(row);
    if (row == m_rows.FirstRowOf(line) + m_rows.RowsOfLine(line) - 1)
        return end;
    // With "hello " as positions 0 to 6 of a wrapped line, this gives 5, since 6 is already the
    // next row's first position.
    if (end > start && isBlank(m_store.At(end - 1)))
        return end - 1;
    return end;
}

qsizetype TranscriptCaret::PositionInRow(qsizetype row, float x) const
{
    row = std::clamp<qsizetype>(row, 0, m_rows.Total() - 1);
    const auto [s, t] = m_rows.RowSpan(row);
    const QTextLine tl = m_layouts.Layout(row, s, t).lineAt(0);
    const qsizetype pos = s + (tl.isValid() ? tl.xToCursor(x, QTextLine::CursorBetweenCharacters) : 0);
    return pos >= t ? rowEndCaret(row, s, t) : pos;
}

qsizetype TranscriptCaret::target(Motion m, qsizetype pageRows) const
{
    switch (m) {
    case Motion::NextChar:
        return nextBoundary(m_store, m_caret, false);
    case Motion::PrevChar:
        return previousBoundary(m_store, m_caret, false);
    case Motion::NextWord:
        return nextBoundary(m_store, m_caret, true);
    case Motion::PrevWord:
        return previousBoundary(m_store, m_caret, true);
    case Motion::NextRow:
    case Motion::PrevRow:
    case Motion::NextPage:
    case Motion::PrevPage: {
        const qsizetype step = (m == Motion::NextRow || m == Motion::PrevRow) ? 1 : pageRows;
        const bool down = m == Motion::NextRow || m == Motion::NextPage;
        const qsizetype row = m_rows.RowOfPosition(m_caret) + (down ? step : -step);
        // From row 3, a page of 10 rows up gives -7 and so the start of the text; running past the
        // last row gives its end.
        if (row < 0)
            return 0;
        if (row >= m_rows.Total())
            return m_store.Length();
        return PositionInRow(row, m_desiredX);
    }
    case Motion::RowStart:
        return m_rows.RowSpan(m_rows.RowOfPosition(m_caret)).first;
    case Motion::RowEnd: {
        const qsizetype row = m_rows.RowOfPosition(m_caret);
        const auto [s, t] = m_rows.RowSpan(row);
        return rowEndCaret(row, s, t);
    }
    case Motion::Start:
        return 0;
    case Motion::End:
        return m_store.Length();
    }
    return m_caret;
}

void TranscriptCaret::Move(Motion m, bool extend, qsizetype pageRows)
{
    const bool vertical =
        m == Motion::NextRow || m == Motion::PrevRow || m == Motion::NextPage || m == Motion::PrevPage;
    // Taken before target reads it, and only by the first of a series of vertical moves, so
    // passing through a short row doesn't lose the column.
    if (vertical && m_desiredX < 0)
        m_desiredX = caretX();
    qsizetype to;
    // Without extending, a step sideways only collapses the selection: with 4 to 9 selected,
    // NextChar goes to 9 and PrevChar to 4, whichever end the caret is at.
    if (!extend && m_anchor != m_caret && (m == Motion::NextChar || m == Motion::PrevChar))
        to = m == Motion::NextChar ? std::max(m_anchor, m_caret) : std::min(m_anchor, m_caret);
    else
        to = target(m, pageRows);
    Place(to, extend);
    if (!vertical)
        m_desiredX = -1;
}

} // namespace form
