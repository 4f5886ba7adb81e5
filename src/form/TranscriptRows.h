#pragma once
// The transcript's row index: where each line's rows begin when the text is
// wrapped at a width, kept up to date as text is appended. Appending costs the
// size of the new text; everything is wrapped again only when the font or the
// width changes (RewrapAll).
#include "form/TranscriptStore.h"
#include "form/TranscriptWrap.h"

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace form {

class RowIndex {
public:
    // The advances are the box's, fetched when needed (they are measured lazily).
    RowIndex(const TranscriptStore &store, std::function<AdvanceCache &()> advances);

    void SetWidth(float width) { m_width = width > 1 ? width : 1; }
    void Reset(); // for an empty text
    void WrapFrom(qsizetype line); // after an append: the rest of that line and every line after it
    void RewrapAll();

    qsizetype Total() const { return m_totalRows; }
    qsizetype RowsOfLine(qsizetype line) const;
    qsizetype LineOfRow(qsizetype row) const { return m_rowStart.LastNotAbove(row); }
    qsizetype FirstRowOf(qsizetype line) const { return m_rowStart[line]; }
    // Starts of rows first .. first + count - 1 of a line, then the end of the last of them.
    void RowBounds(qsizetype line, qsizetype first, qsizetype count, std::vector<qsizetype> &out) const;
    std::pair<qsizetype, qsizetype> RowSpan(qsizetype row) const;
    qsizetype RowOfPosition(qsizetype pos) const;

private:
    template<typename F>
    bool feedLine(WrapState &st, Wrapper &w, qsizetype from, qsizetype to, F &&onRow) const;

    const TranscriptStore &m_store;
    std::function<AdvanceCache &()> m_advances;
    float m_width = 1;
    PagedVector<qsizetype> m_rowStart; // first row of every line
    qsizetype m_totalRows = 1;
    WrapState m_open; // wrap state of the last line, which may still grow
    qsizetype m_wrappedTo = 0; // how far the last line has been wrapped
    // Every 64th row start of lines with that many rows, so that any row of a
    // huge line is found by wrapping at most that many rows.
    std::unordered_map<qsizetype, std::vector<qsizetype>> m_checkpoints;
};

} // namespace form
