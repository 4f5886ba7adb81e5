#include "form/TranscriptStore.h"

namespace form {

TranscriptStore::TranscriptStore() { starts_.push_back(0); }

void TranscriptStore::append(QStringView block)
{
    const char16_t *src = block.utf16();
    qsizetype n = block.size();
    if (n == 0)
        return;
    const qsizetype base = length_;

    // Line breaks first, while the previous last character is still easy to read.
    bool afterCr = base > 0 && at(base - 1) == u'\r';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = src[i];
        if (c > u'\r')
            afterCr = false;
        else if (c == u'\r') {
            starts_.push_back(base + i + 1);
            afterCr = true;
        } else if (c == u'\n') {
            if (afterCr)
                starts_.back() = base + i + 1; // CR LF: one break, the line starts after the LF
            else
                starts_.push_back(base + i + 1);
            afterCr = false;
        } else {
            afterCr = false;
        }
    }

    while (n > 0) {
        const qsizetype off = length_ & kChunkMask;
        if (off == 0 && std::size_t(length_ >> kChunkBits) == chunks_.size())
            chunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(std::size_t(kChunk)));
        const qsizetype take = std::min(n, kChunk - off);
        std::memcpy(chunks_[std::size_t(length_ >> kChunkBits)].get() + off, src,
            std::size_t(take) * sizeof(char16_t));
        src += take;
        n -= take;
        length_ += take;
    }
}

void TranscriptStore::clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    starts_.clear();
    starts_.push_back(0);
    length_ = 0;
}

qsizetype TranscriptStore::lineEnd(qsizetype line) const
{
    if (line + 1 >= starts_.size())
        return length_;
    const qsizetype start = starts_[line];
    qsizetype end = starts_[line + 1] - 1; // the break's last character
    if (at(end) == u'\n' && end > start && at(end - 1) == u'\r')
        --end;
    return end;
}

QString TranscriptStore::text() const { return mid(0, length_); }

QString TranscriptStore::mid(qsizetype pos, qsizetype n) const
{
    // Clamped like QString::mid, a negative count meaning "to the end", and
    // without overflowing for any pair of arguments.
    qsizetype end = n < 0 ? length_ : pos < 0 ? n + pos : (n > length_ - pos ? length_ : pos + n);
    end = std::min(end, length_);
    pos = std::max<qsizetype>(pos, 0);
    if (pos >= end)
        return QString();
    n = end - pos;
    QString out(n, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    forEachPiece(pos, n, [&](QStringView piece) {
        std::memcpy(dst, piece.utf16(), std::size_t(piece.size()) * sizeof(char16_t));
        dst += piece.size();
    });
    return out;
}

QStringView TranscriptStore::view(qsizetype pos, qsizetype n, QString &scratch) const
{
    if (n <= 0)
        return QStringView();
    if ((pos >> kChunkBits) == ((pos + n - 1) >> kChunkBits))
        return QStringView(chunks_[std::size_t(pos >> kChunkBits)].get() + (pos & kChunkMask), n);
    scratch = mid(pos, n);
    return scratch;
}

std::size_t TranscriptStore::bytesHeld() const
{
    return chunks_.size() * std::size_t(kChunk) * sizeof(char16_t) + chunks_.capacity() * sizeof(void *) +
        starts_.bytes();
}

} // namespace form
