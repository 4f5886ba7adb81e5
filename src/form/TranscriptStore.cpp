/*
 * Copies appended text into fixed-size chunks and records where each line begins, so later reads
 * need only index arithmetic. Append and Clear keep two things in step: m_length counts the units
 * stored, and m_starts holds at least the entry 0. Mid gathers a range across chunks; Text and
 * View build on it.
 */
#include "form/TranscriptStore.h"

namespace form {

TranscriptStore::TranscriptStore() { m_starts.PushBack(0); }

void TranscriptStore::Append(QStringView block)
{
    const char16_t *src = block.utf16();
    qsizetype n = block.size();
    if (n == 0)
        return;
    const qsizetype base = m_length;

    // Line breaks first, while the previous last character is still easy to read.
    bool afterCr = base > 0 && At(base - 1) == u'\r';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (c > u'\r')
            afterCr = false;
        else if (c == u'\r') {
            m_starts.PushBack(base + i + 1);
            afterCr = true;
        } else if (c == u'\n') {
            // Appending "a\r" records starts 0 and 2; a following "\nb" has base 2, so the 2
            // becomes 3 and no empty line appears.
            if (afterCr)
                m_starts.Back() = base + i + 1; // CR LF: one break, the line starts after the LF
            else
                m_starts.PushBack(base + i + 1);
            afterCr = false;
        } else {
            afterCr = false;
        }
    }

    while (n > 0) {
        const qsizetype off = m_length & kChunkMask;
        // A chunk is added only once there is a unit to put in it, so a text that exactly fills
        // its chunks has no spare one.
        if (off == 0 && std::size_t(m_length >> kChunkBits) == m_chunks.size())
            m_chunks.push_back(std::make_unique_for_overwrite<char16_t[]>(std::size_t(kChunk)));
        const qsizetype take = std::min(n, kChunk - off);
        std::memcpy(m_chunks[std::size_t(m_length >> kChunkBits)].get() + off, src,
            std::size_t(take) * sizeof(char16_t));
        src += take;
        n -= take;
        m_length += take;
    }
}

void TranscriptStore::Clear()
{
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_starts.Clear();
    m_starts.PushBack(0);
    m_length = 0;
}

qsizetype TranscriptStore::LineEnd(qsizetype line) const
{
    if (line + 1 >= m_starts.Size())
        return m_length;
    const qsizetype start = m_starts[line];
    qsizetype end = m_starts[line + 1] - 1; // the break's last character
    // Without end > start, a line holding just an LF would look at the unit before its own start,
    // which is index -1 at the top of the text.
    if (At(end) == u'\n' && end > start && At(end - 1) == u'\r')
        --end;
    return end;
}

QString TranscriptStore::Text() const { return Mid(0, m_length); }

QString TranscriptStore::Mid(qsizetype pos, qsizetype n) const
{
    // Clamped like QString::mid, a negative count meaning "to the end", and
    // without overflowing for any pair of arguments.
    qsizetype end = n < 0 ? m_length : pos < 0 ? n + pos : (n > m_length - pos ? m_length : pos + n);
    // With pos -2 and n 5, end is 3 and pos becomes 0, giving the first three units.
    end = std::min(end, m_length);
    pos = std::max<qsizetype>(pos, 0);
    if (pos >= end)
        return QString();
    n = end - pos;
    QString out(n, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    ForEachPiece(pos, n, [&](QStringView piece) {
        std::memcpy(dst, piece.utf16(), std::size_t(piece.size()) * sizeof(char16_t));
        dst += piece.size();
    });
    return out;
}

QStringView TranscriptStore::View(qsizetype pos, qsizetype n, QString &scratch) const
{
    if (n <= 0)
        return QStringView();
    // Unlike Mid, the range is not clamped here, so it must lie within the text. Testing the last
    // unit, not the end, keeps a range that stops exactly at a chunk boundary in place.
    if ((pos >> kChunkBits) == ((pos + n - 1) >> kChunkBits))
        return QStringView(m_chunks[std::size_t(pos >> kChunkBits)].get() + (pos & kChunkMask), n);
    scratch = Mid(pos, n);
    return scratch;
}

std::size_t TranscriptStore::BytesHeld() const
{
    return m_chunks.size() * std::size_t(kChunk) * sizeof(char16_t) + m_chunks.capacity() * sizeof(void *) +
        m_starts.Bytes();
}

} // namespace form
