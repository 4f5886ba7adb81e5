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

    void SetWidth(float width) { width_ = width > 1 ? width : 1; }
    void Reset(); // for an empty text
    void WrapFrom(qsizetype line); // after an append: the rest of that line and every line after it
    void RewrapAll();

    qsizetype Total() const { return totalRows_; }
    qsizetype RowsOfLine(qsizetype line) const;
    qsizetype LineOfRow(qsizetype row) const { return rowStart_.lastNotAbove(row); }
    qsizetype FirstRowOf(qsizetype line) const { return rowStart_[line]; }
    // Starts of rows first .. first + count - 1 of a line, then the end of the last of them.
    void RowBounds(qsizetype line, qsizetype first, qsizetype count, std::vector<qsizetype> &out) const;
    std::pair<qsizetype, qsizetype> RowSpan(qsizetype row) const;
    qsizetype RowOfPosition(qsizetype pos) const;

private:
    template<typename F>
    bool feedLine(WrapState &st, Wrapper &w, qsizetype from, qsizetype to, F &&onRow) const;

    const TranscriptStore &store_;
    std::function<AdvanceCache &()> advances_;
    float width_ = 1;
    PagedVector<qsizetype> rowStart_; // first row of every line
    qsizetype totalRows_ = 1;
    WrapState open_; // wrap state of the last line, which may still grow
    qsizetype wrappedTo_ = 0; // how far the last line has been wrapped
    // Every 64th row start of lines with that many rows, so that any row of a
    // huge line is found by wrapping at most that many rows.
    std::unordered_map<qsizetype, std::vector<qsizetype>> checkpoints_;
};

} // namespace form
