#pragma once
// The transcript box's caret and selection, and where each caret motion takes
// them, over the text and its rows as the box has wrapped them. No widget:
// the box scrolls, repaints and tells screen readers; this keeps the two ends
// and the column that moves up and down hold to.
#include "form/TranscriptRowPainter.h"
#include "form/TranscriptRows.h"
#include "form/TranscriptStore.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

namespace form {

class TranscriptCaret {
public:
    enum class Motion {
        NextChar,
        PrevChar,
        NextWord,
        PrevWord,
        NextRow,
        PrevRow,
        NextPage,
        PrevPage,
        RowStart,
        RowEnd,
        Start,
        End
    };

    // The rows' layouts tell where a position lies across its row.
    TranscriptCaret(const TranscriptStore &store, const RowIndex &rows, const RowPainter &layouts);

    qsizetype Anchor() const { return m_anchor; }
    qsizetype Position() const { return m_caret; }
    // The selection runs between the anchor and the caret, in either order.
    qsizetype SelStart() const { return std::min(m_anchor, m_caret); }
    qsizetype SelLength() const { return std::abs(m_caret - m_anchor); }
    bool HasSelection() const { return m_anchor != m_caret; }

    // Both ends at the start, for a new text.
    void Reset();
    // The caret to pos, the anchor with it unless the selection is extended.
    void Place(qsizetype pos, bool extend);
    // Selects from anchor to caret, each clamped to the text.
    void Select(qsizetype anchor, qsizetype caret);
    // The next move up or down starts from the caret's own column again.
    void ForgetColumn() { m_desiredX = -1; }

    // Moves the caret by m, a page being pageRows rows; moves up and down keep
    // to the column the first of them started from.
    void Move(Motion m, bool extend, qsizetype pageRows);

    // The position nearest x (from the text's left edge) in a row; past the
    // row's text, the place a caret takes at the row's end.
    qsizetype PositionInRow(qsizetype row, float x) const;

private:
    qsizetype target(Motion m, qsizetype pageRows) const;
    qsizetype rowEndCaret(qsizetype row, qsizetype start, qsizetype end) const;
    float caretX() const;

    const TranscriptStore &m_store;
    const RowIndex &m_rows;
    const RowPainter &m_layouts;
    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    float m_desiredX = -1;
};

} // namespace form
