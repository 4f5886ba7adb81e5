/*
 * Supplies character advances for row wrapping: Latin-1 is measured up front, other BMP characters
 * go into pages of 256 and astral ones into a hash, each measured once when first requested.
 */
#include "form/TranscriptWrap.h"

#include <QFontMetricsF>

namespace form {

AdvanceCache::AdvanceCache(const QFont &font) : m_font(font)
{
    const QFontMetricsF fm(m_font);
    for (int c = 0; c < 256; ++c)
        m_latin1[std::size_t(c)] = float(fm.horizontalAdvance(QChar(displayChar(char16_t(c)))));
    // Tab stops every eight average characters, as a classic edit box has them.
    m_tab = std::max(1.0f, float(8 * fm.averageCharWidth()));
}

float AdvanceCache::measure(char32_t ucs4) const
{
    const QFontMetricsF fm(m_font);
    if (ucs4 < 0x10000)
        return float(fm.horizontalAdvance(QChar(char16_t(ucs4))));
    return float(fm.horizontalAdvance(QString::fromUcs4(&ucs4, 1)));
}

float AdvanceCache::pagedAdvance(char16_t c)
{
    auto &page = m_pages[c >> 8];
    if (!page) {
        page = std::make_unique<float[]>(256);
        // Zero is a real advance for combining marks, so a negative value marks slots not yet
        // measured.
        std::fill_n(page.get(), 256, -1.0f);
    }
    // U+2421, for example, is slot 0x21 of page 0x24.
    float &w = page[c & 0xff];
    if (w < 0)
        w = measure(c);
    return w;
}

float AdvanceCache::Advance(char32_t ucs4)
{
    if (ucs4 < 0x10000)
        return Advance(char16_t(ucs4));
    auto it = m_astral.constFind(ucs4);
    if (it != m_astral.constEnd())
        return *it;
    const float w = measure(ucs4);
    m_astral.insert(ucs4, w);
    return w;
}

} // namespace form
