#include "form/TranscriptRows.h"

#include <algorithm>

namespace form {

namespace {
constexpr qsizetype kCheckpointRows = 64;
} // namespace

RowIndex::RowIndex(const TranscriptStore &store, std::function<AdvanceCache &()> advances)
    : store_(store), advances_(std::move(advances))
{
    Reset();
}

void RowIndex::Reset()
{
    rowStart_.clear();
    rowStart_.push_back(0);
    checkpoints_.clear();
    open_ = WrapState::at(0);
    wrappedTo_ = 0;
    totalRows_ = 1;
}

template<typename F>
bool RowIndex::feedLine(WrapState &st, Wrapper &w, qsizetype from, qsizetype to, F &&onRow) const
{
    return store_.forEachPiece(from, to - from, [&](QStringView piece) {
        const bool go = w.feed(st, from, piece, onRow);
        from += piece.size();
        return go;
    });
}

// Wraps what was appended: the rest of the line that was last, and every line after it.
void RowIndex::WrapFrom(qsizetype line)
{
    Wrapper w(advances_(), width_);
    const qsizetype lines = store_.lineCount();
    for (qsizetype l = line; l < lines; ++l) {
        const qsizetype start = store_.lineStart(l);
        if (l > line) {
            rowStart_.push_back(rowStart_[l - 1] + open_.rows);
            open_ = WrapState::at(start);
            wrappedTo_ = start;
        } else if (wrappedTo_ < start) {
            // An LF joined the CR before it: the empty last line now starts after the LF.
            open_ = WrapState::at(start);
            wrappedTo_ = start;
        }
        const bool last = l == lines - 1;
        const qsizetype end = last ? store_.length() : store_.lineEnd(l);
        auto onRow = [this, l](qsizetype rowStart, qsizetype row) {
            if (row % kCheckpointRows == 0)
                checkpoints_[l].push_back(rowStart);
            return true;
        };
        feedLine(open_, w, wrappedTo_, end, onRow);
        wrappedTo_ = end;
        if (!last)
            w.finish(open_, onRow);
    }
    totalRows_ = rowStart_.back() + open_.rows;
}

void RowIndex::RewrapAll()
{
    rowStart_.clear();
    checkpoints_.clear();
    Wrapper w(advances_(), width_);
    const qsizetype lines = store_.lineCount();
    qsizetype total = 0;
    for (qsizetype l = 0; l < lines; ++l) {
        rowStart_.push_back(total);
        const qsizetype start = store_.lineStart(l);
        const bool last = l == lines - 1;
        const qsizetype end = last ? store_.length() : store_.lineEnd(l);
        WrapState st = WrapState::at(start);
        auto onRow = [this, l](qsizetype rowStart, qsizetype row) {
            if (row % kCheckpointRows == 0)
                checkpoints_[l].push_back(rowStart);
            return true;
        };
        feedLine(st, w, start, end, onRow);
        if (last) {
            open_ = st;
            wrappedTo_ = end;
        } else {
            w.finish(st, onRow);
            total += st.rows;
        }
    }
    totalRows_ = rowStart_.back() + open_.rows;
}

qsizetype RowIndex::RowsOfLine(qsizetype line) const
{
    return (line + 1 < rowStart_.size() ? rowStart_[line + 1] : totalRows_) - rowStart_[line];
}

void RowIndex::RowBounds(qsizetype line, qsizetype first, qsizetype count, std::vector<qsizetype> &out) const
{
    out.clear();
    const qsizetype rows = RowsOfLine(line);
    first = std::clamp<qsizetype>(first, 0, rows - 1);
    const qsizetype last = std::min(rows, first + std::max<qsizetype>(count, 1)); // exclusive
    const qsizetype start = store_.lineStart(line);
    const qsizetype end = store_.lineEnd(line);
    if (rows == 1) {
        out.push_back(start);
        out.push_back(end);
        return;
    }
    // Resume at the nearest checkpoint at or before the first row wanted.
    qsizetype row = 0;
    qsizetype from = start;
    if (first >= kCheckpointRows) {
        auto it = checkpoints_.find(line);
        if (it != checkpoints_.end() && !it->second.empty()) {
            const qsizetype idx = std::min<qsizetype>(first / kCheckpointRows, qsizetype(it->second.size()));
            row = idx * kCheckpointRows;
            from = it->second[std::size_t(idx - 1)];
        }
    }
    if (row >= first)
        out.push_back(from);
    WrapState st = WrapState::at(from);
    Wrapper w(advances_(), width_);
    auto onRow = [&](qsizetype rowStart, qsizetype) {
        ++row;
        if (row >= first)
            out.push_back(rowStart);
        return row < last;
    };
    if (feedLine(st, w, from, end, onRow) && w.finish(st, onRow))
        out.push_back(end);
    const std::size_t want = std::size_t(last - first + 1);
    if (out.size() > want)
        out.resize(want);
    while (out.size() < want)
        out.push_back(end);
    out.back() = std::min(out.back(), end);
}

std::pair<qsizetype, qsizetype> RowIndex::RowSpan(qsizetype row) const
{
    row = std::clamp<qsizetype>(row, 0, totalRows_ - 1);
    const qsizetype line = LineOfRow(row);
    if (RowsOfLine(line) == 1)
        return {store_.lineStart(line), store_.lineEnd(line)};
    std::vector<qsizetype> b;
    RowBounds(line, row - rowStart_[line], 1, b);
    return {b[0], b[1]};
}

qsizetype RowIndex::RowOfPosition(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, store_.length());
    if (pos == store_.length())
        return totalRows_ - 1;
    const qsizetype line = store_.lineAt(pos);
    const qsizetype rows = RowsOfLine(line);
    const qsizetype base = rowStart_[line];
    if (rows == 1)
        return base;
    const qsizetype end = store_.lineEnd(line);
    if (pos >= end)
        return base + rows - 1;
    qsizetype row = 0;
    qsizetype from = store_.lineStart(line);
    auto it = checkpoints_.find(line);
    if (it != checkpoints_.end()) {
        const auto &cp = it->second;
        const auto idx = std::upper_bound(cp.begin(), cp.end(), pos) - cp.begin();
        if (idx > 0) {
            row = idx * kCheckpointRows;
            from = cp[std::size_t(idx - 1)];
        }
    }
    WrapState st = WrapState::at(from);
    Wrapper w(advances_(), width_);
    auto onRow = [&](qsizetype rowStart, qsizetype) {
        if (rowStart > pos)
            return false;
        ++row;
        return true;
    };
    if (feedLine(st, w, from, end, onRow))
        w.finish(st, onRow);
    return base + std::min(row, rows - 1);
}

} // namespace form
