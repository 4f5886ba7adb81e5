#include "form/TranscriptCaret.h"

#include "form/TextBoundaries.h"

#include <QTextLayout>

namespace form {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

} // namespace

TranscriptCaret::TranscriptCaret(
    const TranscriptStore &store, const RowIndex &rows, const RowPainter &layouts)
    : store_(store), rows_(rows), layouts_(layouts)
{
}

void TranscriptCaret::Reset()
{
    anchor_ = caret_ = 0;
    desiredX_ = -1;
}

void TranscriptCaret::Place(qsizetype pos, bool extend)
{
    caret_ = pos;
    if (!extend)
        anchor_ = pos;
}

void TranscriptCaret::Select(qsizetype anchor, qsizetype caret)
{
    anchor_ = std::clamp<qsizetype>(anchor, 0, store_.length());
    caret_ = std::clamp<qsizetype>(caret, 0, store_.length());
    desiredX_ = -1;
}

float TranscriptCaret::caretX() const
{
    const qsizetype row = rows_.RowOfPosition(caret_);
    const auto [s, t] = rows_.RowSpan(row);
    const QTextLine tl = layouts_.Layout(row, s, t).lineAt(0);
    return tl.isValid() ? float(tl.cursorToX(int(std::clamp(caret_, s, t) - s))) : 0.0f;
}

// Where the caret goes for the end of a row: after the line's text on its last
// row, else before the blank it was broken at (after it, the caret would show
// at the start of the next row).
qsizetype TranscriptCaret::rowEndCaret(qsizetype row, qsizetype start, qsizetype end) const
{
    const qsizetype line = rows_.LineOfRow(row);
    if (row == rows_.FirstRowOf(line) + rows_.RowsOfLine(line) - 1)
        return end;
    if (end > start && isBlank(store_.at(end - 1)))
        return end - 1;
    return end;
}

qsizetype TranscriptCaret::PositionInRow(qsizetype row, float x) const
{
    row = std::clamp<qsizetype>(row, 0, rows_.Total() - 1);
    const auto [s, t] = rows_.RowSpan(row);
    const QTextLine tl = layouts_.Layout(row, s, t).lineAt(0);
    const qsizetype pos = s + (tl.isValid() ? tl.xToCursor(x, QTextLine::CursorBetweenCharacters) : 0);
    return pos >= t ? rowEndCaret(row, s, t) : pos;
}

qsizetype TranscriptCaret::target(Motion m, qsizetype pageRows) const
{
    switch (m) {
    case Motion::NextChar:
        return NextBoundary(store_, caret_, false);
    case Motion::PrevChar:
        return PreviousBoundary(store_, caret_, false);
    case Motion::NextWord:
        return NextBoundary(store_, caret_, true);
    case Motion::PrevWord:
        return PreviousBoundary(store_, caret_, true);
    case Motion::NextRow:
    case Motion::PrevRow:
    case Motion::NextPage:
    case Motion::PrevPage: {
        const qsizetype step = (m == Motion::NextRow || m == Motion::PrevRow) ? 1 : pageRows;
        const bool down = m == Motion::NextRow || m == Motion::NextPage;
        const qsizetype row = rows_.RowOfPosition(caret_) + (down ? step : -step);
        if (row < 0)
            return 0;
        if (row >= rows_.Total())
            return store_.length();
        return PositionInRow(row, desiredX_);
    }
    case Motion::RowStart:
        return rows_.RowSpan(rows_.RowOfPosition(caret_)).first;
    case Motion::RowEnd: {
        const qsizetype row = rows_.RowOfPosition(caret_);
        const auto [s, t] = rows_.RowSpan(row);
        return rowEndCaret(row, s, t);
    }
    case Motion::Start:
        return 0;
    case Motion::End:
        return store_.length();
    }
    return caret_;
}

void TranscriptCaret::Move(Motion m, bool extend, qsizetype pageRows)
{
    const bool vertical =
        m == Motion::NextRow || m == Motion::PrevRow || m == Motion::NextPage || m == Motion::PrevPage;
    if (vertical && desiredX_ < 0)
        desiredX_ = caretX();
    qsizetype to;
    if (!extend && anchor_ != caret_ && (m == Motion::NextChar || m == Motion::PrevChar))
        to = m == Motion::NextChar ? std::max(anchor_, caret_) : std::min(anchor_, caret_);
    else
        to = target(m, pageRows);
    Place(to, extend);
    if (!vertical)
        desiredX_ = -1;
}

} // namespace form
