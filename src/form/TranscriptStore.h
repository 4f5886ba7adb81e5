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

    qsizetype Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    T &operator[](qsizetype i) { return m_pages[std::size_t(i >> PageBits)][i & (kPage - 1)]; }
    const T &operator[](qsizetype i) const { return m_pages[std::size_t(i >> PageBits)][i & (kPage - 1)]; }
    T &Back() { return (*this)[m_size - 1]; }
    const T &Back() const { return (*this)[m_size - 1]; }
    void PushBack(const T &v)
    {
        if ((m_size & (kPage - 1)) == 0 && std::size_t(m_size >> PageBits) == m_pages.size())
            m_pages.push_back(std::make_unique_for_overwrite<T[]>(std::size_t(kPage)));
        (*this)[m_size++] = v;
    }
    void Clear()
    {
        m_pages.clear();
        m_pages.shrink_to_fit();
        m_size = 0;
    }
    std::size_t Bytes() const
    {
        return m_pages.size() * sizeof(T) * std::size_t(kPage) + m_pages.capacity() * sizeof(void *);
    }

    // Index of the last element <= v, or -1; the elements must be ascending.
    qsizetype LastNotAbove(const T &v) const
    {
        qsizetype lo = 0, hi = m_size; // answer in [lo - 1, hi)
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
    std::vector<std::unique_ptr<T[]>> m_pages;
    qsizetype m_size = 0;
};

class TranscriptStore {
public:
    TranscriptStore();
    TranscriptStore(const TranscriptStore &) = delete;
    TranscriptStore &operator=(const TranscriptStore &) = delete;

    // Cost is proportional to block.size(), never to what is stored already.
    void Append(QStringView block);
    void Clear();

    qsizetype Length() const { return m_length; }
    QString Text() const;
    QString Mid(qsizetype pos, qsizetype n) const; // clamped to the text, like QString::mid
    char16_t At(qsizetype pos) const { return m_chunks[std::size_t(pos >> kChunkBits)][pos & kChunkMask]; }

    qsizetype LineCount() const { return m_starts.Size(); }
    qsizetype LineStart(qsizetype line) const { return m_starts[line]; }
    // End of the line's own text, before its line break (Length() for the last line).
    qsizetype LineEnd(qsizetype line) const;
    // Start of the next line (Length() for the last line): the end of the line break.
    qsizetype LineLimit(qsizetype line) const
    {
        return line + 1 < m_starts.Size() ? m_starts[line + 1] : m_length;
    }
    // The line whose text or line break holds pos; pos == Length() is on the last line.
    qsizetype LineAt(qsizetype pos) const { return m_starts.LastNotAbove(pos); }

    // Calls f(QStringView) for the text of [pos, pos + n), in order, one piece per
    // chunk. If f returns bool, false stops the walk and makes this return false.
    template<typename F> bool ForEachPiece(qsizetype pos, qsizetype n, F &&f) const
    {
        while (n > 0) {
            const qsizetype off = pos & kChunkMask;
            const qsizetype take = std::min(n, kChunk - off);
            const QStringView piece(m_chunks[std::size_t(pos >> kChunkBits)].get() + off, take);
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
    QStringView View(qsizetype pos, qsizetype n, QString &scratch) const;

    // Bytes held by the text and the index (for diagnostics and the benchmark).
    std::size_t BytesHeld() const;

private:
    static constexpr int kChunkBits = 18; // 256 Ki code units, 512 KiB a chunk
    static constexpr qsizetype kChunk = qsizetype(1) << kChunkBits;
    static constexpr qsizetype kChunkMask = kChunk - 1;

    std::vector<std::unique_ptr<char16_t[]>> m_chunks;
    PagedVector<qsizetype> m_starts; // start of every line, ascending
    qsizetype m_length = 0;
};

} // namespace form
