#pragma once
// The chat transcript as one growing UTF-16 text with a compact line index.
//
// The text is kept exactly as appended: nothing is converted, trimmed or dropped.
// It lives in fixed-size chunks, so appending never moves or copies what is
// already stored and the only slack is the unused tail of the last chunk.
//
// Lines: CR LF, a lone LF and a lone CR each end a line. An LF right after a CR
// belongs to the same line break, also when the two arrive in separate appends.
// There is always at least one line: the text after the last line break (maybe
// empty), so "a\r\n" has two lines, "a" and "".
#include <QString>
#include <QStringView>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace form {

// A growable array in fixed pages: no reallocation of what is stored, no copy
// when it grows, and at most one partly used page of slack.
template<typename T, int PageBits = 12> class PagedVector {
public:
    static constexpr qsizetype kPage = qsizetype(1) << PageBits;

    qsizetype size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](qsizetype i) { return pages_[std::size_t(i >> PageBits)][i & (kPage - 1)]; }
    const T &operator[](qsizetype i) const { return pages_[std::size_t(i >> PageBits)][i & (kPage - 1)]; }
    T &back() { return (*this)[size_ - 1]; }
    const T &back() const { return (*this)[size_ - 1]; }
    void push_back(const T &v)
    {
        if ((size_ & (kPage - 1)) == 0 && std::size_t(size_ >> PageBits) == pages_.size())
            pages_.push_back(std::make_unique_for_overwrite<T[]>(std::size_t(kPage)));
        (*this)[size_++] = v;
    }
    void clear()
    {
        pages_.clear();
        pages_.shrink_to_fit();
        size_ = 0;
    }
    std::size_t bytes() const
    {
        return pages_.size() * sizeof(T) * std::size_t(kPage) + pages_.capacity() * sizeof(void *);
    }

    // Index of the last element <= v, or -1; the elements must be ascending.
    qsizetype lastNotAbove(const T &v) const
    {
        qsizetype lo = 0, hi = size_; // answer in [lo - 1, hi)
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            if ((*this)[mid] <= v)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo - 1;
    }

private:
    std::vector<std::unique_ptr<T[]>> pages_;
    qsizetype size_ = 0;
};

class TranscriptStore {
public:
    TranscriptStore();
    TranscriptStore(const TranscriptStore &) = delete;
    TranscriptStore &operator=(const TranscriptStore &) = delete;

    // Cost is proportional to block.size(), never to what is stored already.
    void append(QStringView block);
    void clear();

    qsizetype length() const { return length_; }
    QString text() const;
    QString mid(qsizetype pos, qsizetype n) const; // clamped to the text, like QString::mid
    char16_t at(qsizetype pos) const { return chunks_[std::size_t(pos >> kChunkBits)][pos & kChunkMask]; }

    qsizetype lineCount() const { return starts_.size(); }
    qsizetype lineStart(qsizetype line) const { return starts_[line]; }
    // End of the line's own text, before its line break (length() for the last line).
    qsizetype lineEnd(qsizetype line) const;
    // Start of the next line (length() for the last line): the end of the line break.
    qsizetype lineLimit(qsizetype line) const
    {
        return line + 1 < starts_.size() ? starts_[line + 1] : length_;
    }
    // The line whose text or line break holds pos; pos == length() is on the last line.
    qsizetype lineAt(qsizetype pos) const { return starts_.lastNotAbove(pos); }

    // Calls f(QStringView) for the text of [pos, pos + n), in order, one piece per
    // chunk. If f returns bool, false stops the walk and makes this return false.
    template<typename F> bool forEachPiece(qsizetype pos, qsizetype n, F &&f) const
    {
        while (n > 0) {
            const qsizetype off = pos & kChunkMask;
            const qsizetype take = std::min(n, kChunk - off);
            const QStringView piece(chunks_[std::size_t(pos >> kChunkBits)].get() + off, take);
            if constexpr (std::is_same_v<std::invoke_result_t<F &, QStringView>, bool>) {
                if (!f(piece))
                    return false;
            } else {
                f(piece);
            }
            pos += take;
            n -= take;
        }
        return true;
    }
    // [pos, pos + n) as one view: straight into the store when it lies within one
    // chunk, otherwise copied into scratch. Valid until the next append or clear.
    QStringView view(qsizetype pos, qsizetype n, QString &scratch) const;

    // Bytes held by the text and the index (for diagnostics and the benchmark).
    std::size_t bytesHeld() const;

private:
    static constexpr int kChunkBits = 18; // 256 Ki code units, 512 KiB a chunk
    static constexpr qsizetype kChunk = qsizetype(1) << kChunkBits;
    static constexpr qsizetype kChunkMask = kChunk - 1;

    std::vector<std::unique_ptr<char16_t[]>> chunks_;
    PagedVector<qsizetype> starts_; // start of every line, ascending
    qsizetype length_ = 0;
};

} // namespace form
