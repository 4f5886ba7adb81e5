/*
 * Maps between text positions and the rows that wrapped lines take up. For each line it stores the
 * number of its first row and, for long lines, the position where every 64th row starts; the
 * queries wrap the line again from the nearest of these to find the rows between. RewrapAll builds
 * the tables anew, while WrapFrom extends them after an append from the wrap state kept for the
 * last line. Queries wrap with the current width and advances, so the tables must have been built
 * with the same ones.
 */
#include "form/TranscriptRows.h"

#include <algorithm>

namespace form {

namespace {
// A line's checkpoint i holds the start of row (i + 1) * 64, so row 0 has none. The lookups in
// RowBounds and RowOfPosition depend on this numbering.
constexpr qsizetype kCheckpointRows = 64;
} // namespace

RowIndex::RowIndex(const TranscriptStore &store, std::function<AdvanceCache &()> advances)
    : m_store(store), m_advances(std::move(advances))
{
    Reset();
}

void RowIndex::Reset()
{
    // An empty text still has one line of one row, starting at 0.
    m_rowStart.Clear();
    m_rowStart.PushBack(0);
    m_checkpoints.clear();
    m_open = WrapState::At(0);
    m_wrappedTo = 0;
    m_totalRows = 1;
}

// The store hands out the text in pieces, so from moves on with each one to give the wrapper
// absolute positions, while st carries the wrap across them. Returns false when onRow stopped it
// early.
template<typename F>
bool RowIndex::feedLine(WrapState &st, Wrapper &w, qsizetype from, qsizetype to, F &&onRow) const
{
    return m_store.ForEachPiece(from, to - from, [&](QStringView piece) {
        const bool go = w.Feed(st, from, piece, onRow);
        from += piece.size();
        return go;
    });
}

// Wraps what was appended: the rest of the line that was last, and every line after it.
void RowIndex::WrapFrom(qsizetype line)
{
    // The line passed must be the one that was last at the previous wrap, as m_open and
    // m_wrappedTo describe that line only.
    Wrapper w(m_advances(), m_width);
    const qsizetype lines = m_store.LineCount();
    for (qsizetype l = line; l < lines; ++l) {
        const qsizetype start = m_store.LineStart(l);
        if (l > line) {
            // Here m_open still holds the finished state of line l - 1, so its rows must be added
            // before the state is replaced. If that line starts at row 3 and has 2 rows, this one
            // starts at row 5.
            m_rowStart.PushBack(m_rowStart[l - 1] + m_open.rows);
            m_open = WrapState::At(start);
            m_wrappedTo = start;
        } else if (m_wrappedTo < start) {
            // An LF joined the CR before it: the empty last line now starts after the LF.
            m_open = WrapState::At(start);
            m_wrappedTo = start;
        }
        const bool last = l == lines - 1;
        const qsizetype end = last ? m_store.Length() : m_store.LineEnd(l);
        auto onRow = [this, l](qsizetype rowStart, qsizetype row) {
            if (row % kCheckpointRows == 0)
                m_checkpoints[l].push_back(rowStart);
            return true;
        };
        feedLine(m_open, w, m_wrappedTo, end, onRow);
        m_wrappedTo = end;
        // The last line stays unfinished because more text may be appended to it; the next call
        // goes on from m_open.
        if (!last)
            w.Finish(m_open, onRow);
    }
    m_totalRows = m_rowStart.Back() + m_open.rows;
}

void RowIndex::RewrapAll()
{
    m_rowStart.Clear();
    m_checkpoints.clear();
    Wrapper w(m_advances(), m_width);
    const qsizetype lines = m_store.LineCount();
    qsizetype total = 0;
    for (qsizetype l = 0; l < lines; ++l) {
        m_rowStart.PushBack(total);
        const qsizetype start = m_store.LineStart(l);
        const bool last = l == lines - 1;
        const qsizetype end = last ? m_store.Length() : m_store.LineEnd(l);
        WrapState st = WrapState::At(start);
        auto onRow = [this, l](qsizetype rowStart, qsizetype row) {
            if (row % kCheckpointRows == 0)
                m_checkpoints[l].push_back(rowStart);
            return true;
        };
        feedLine(st, w, start, end, onRow);
        // Only the last line's state is kept, for WrapFrom to continue. Other lines add their rows
        // to total after Finish, which can still report rows.
        if (last) {
            m_open = st;
            m_wrappedTo = end;
        } else {
            w.Finish(st, onRow);
            total += st.rows;
        }
    }
    m_totalRows = m_rowStart.Back() + m_open.rows;
}

qsizetype RowIndex::RowsOfLine(qsizetype line) const
{
    // The last line has no successor in the table, so its rows run up to the total.
    return (line + 1 < m_rowStart.Size() ? m_rowStart[line + 1] : m_totalRows) - m_rowStart[line];
}

// Fills out with the starts of the rows wanted, then the end of the last one: n rows give n + 1
// bounds.
void RowIndex::RowBounds(qsizetype line, qsizetype first, qsizetype count, std::vector<qsizetype> &out) const
{
    out.clear();
    const qsizetype rows = RowsOfLine(line);
    first = std::clamp<qsizetype>(first, 0, rows - 1);
    const qsizetype last = std::min(rows, first + std::max<qsizetype>(count, 1)); // exclusive
    const qsizetype start = m_store.LineStart(line);
    const qsizetype end = m_store.LineEnd(line);
    if (rows == 1) {
        out.push_back(start);
        out.push_back(end);
        return;
    }
    // Resume at the nearest checkpoint at or before the first row wanted.
    qsizetype row = 0;
    qsizetype from = start;
    if (first >= kCheckpointRows) {
        auto it = m_checkpoints.find(line);
        if (it != m_checkpoints.end() && !it->second.empty()) {
            // For first = 130 and two checkpoints, idx is 2: wrapping resumes at row 128, from the
            // second entry.
            const qsizetype idx = std::min<qsizetype>(first / kCheckpointRows, qsizetype(it->second.size()));
            row = idx * kCheckpointRows;
            from = it->second[std::size_t(idx - 1)];
        }
    }
    // onRow reports only rows after the one resumed at, so when that row is itself wanted its
    // start is added here.
    if (row >= first)
        out.push_back(from);
    WrapState st = WrapState::At(from);
    Wrapper w(m_advances(), m_width);
    auto onRow = [&](qsizetype rowStart, qsizetype) {
        // The rows are counted here because the wrap restarts at from and its own row number
        // doesn't count from the line's start.
        ++row;
        if (row >= first)
            out.push_back(rowStart);
        return row < last;
    };
    // When onRow has stopped the wrap, the bound after the last wanted row is already in out; the
    // line's end is added only if the text ran out first.
    if (feedLine(st, w, from, end, onRow) && w.Finish(st, onRow))
        out.push_back(end);
    // Callers index the bounds directly, so out is made exactly this long whatever the wrap
    // reported.
    const std::size_t want = std::size_t(last - first + 1);
    if (out.size() > want)
        out.resize(want);
    while (out.size() < want)
        out.push_back(end);
    out.back() = std::min(out.back(), end);
}

std::pair<qsizetype, qsizetype> RowIndex::RowSpan(qsizetype row) const
{
    row = std::clamp<qsizetype>(row, 0, m_totalRows - 1);
    const qsizetype line = LineOfRow(row);
    if (RowsOfLine(line) == 1)
        return {m_store.LineStart(line), m_store.LineEnd(line)};
    std::vector<qsizetype> b;
    RowBounds(line, row - m_rowStart[line], 1, b);
    return {b[0], b[1]};
}

qsizetype RowIndex::RowOfPosition(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, m_store.Length());
    // The end of the text belongs to the last row, with no need to wrap.
    if (pos == m_store.Length())
        return m_totalRows - 1;
    const qsizetype line = m_store.LineAt(pos);
    const qsizetype rows = RowsOfLine(line);
    const qsizetype base = m_rowStart[line];
    if (rows == 1)
        return base;
    const qsizetype end = m_store.LineEnd(line);
    // A position within the line break counts as the line's last row.
    if (pos >= end)
        return base + rows - 1;
    qsizetype row = 0;
    qsizetype from = m_store.LineStart(line);
    auto it = m_checkpoints.find(line);
    if (it != m_checkpoints.end()) {
        const auto &cp = it->second;
        // Counts the checkpoints at or before pos: with 500 and 1010 stored, pos 1010 gives 2,
        // hence row 128 starting at 1010.
        const auto idx = std::upper_bound(cp.begin(), cp.end(), pos) - cp.begin();
        if (idx > 0) {
            row = idx * kCheckpointRows;
            from = cp[std::size_t(idx - 1)];
        }
    }
    WrapState st = WrapState::At(from);
    Wrapper w(m_advances(), m_width);
    auto onRow = [&](qsizetype rowStart, qsizetype) {
        // A row starting exactly at pos contains it, so only a later start ends the search.
        if (rowStart > pos)
            return false;
        ++row;
        return true;
    };
    if (feedLine(st, w, from, end, onRow))
        w.Finish(st, onRow);
    return base + std::min(row, rows - 1);
}

} // namespace form
