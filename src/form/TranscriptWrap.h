#pragma once
// Row breaking for the transcript view: greedy word wrap measured with cached
// per-character advances, so wrapping a 60-character line costs 60 table
// look-ups and no text layout.
//
// A row breaks after the last blank (space or tab) that still fits; a word
// longer than a row is broken before the character that would overflow.
// Blanks at the end of a row hang past the edge and never wrap on their own.
// No row holds more than kMaxRowUnits code units, so laying out one row stays
// cheap even for a huge line of zero-width characters or blanks. Breaks never
// split a surrogate pair. The state at the start of a row is fully given by the
// row's start, so any row start is a point to resume wrapping from.
#include <QFont>
#include <QHash>
#include <QStringView>
#include <array>
#include <memory>

namespace form {

// How a character of the text is drawn. Display never changes the text itself.
// C0 controls (NUL included, tab excepted) and DEL show as their control
// pictures U+2400..U+2421; U+2028 and U+2029 as U+2424, so that a row never
// breaks inside the text layout. CR and LF end lines and are never drawn.
constexpr char16_t displayChar(char16_t c)
{
    if (c < 0x20)
        return c == u'\t' ? c : char16_t(0x2400 + c);
    if (c == 0x7f)
        return 0x2421;
    if (c == 0x2028 || c == 0x2029)
        return 0x2424;
    return c;
}

class AdvanceCache {
public:
    explicit AdvanceCache(const QFont &font);
    float Advance(char16_t c) // c as displayed, not a surrogate
    {
        if (c < 256)
            return m_latin1[c];
        return pagedAdvance(c);
    }
    float Advance(char32_t ucs4);
    float TabWidth() const { return m_tab; }

private:
    float pagedAdvance(char16_t c);
    float measure(char32_t ucs4) const;

    QFont m_font;
    std::array<float, 256> m_latin1{};
    std::array<std::unique_ptr<float[]>, 256> m_pages; // the rest of the BMP, filled on demand
    QHash<char32_t, float> m_astral;
    float m_tab = 0;
};

struct WrapState {
    qsizetype rowStart = 0; // where the current row starts
    qsizetype lastBlank = -1; // just after the last blank in the current row, or -1
    float x = 0; // width of the current row so far
    float xAtBlank = 0; // width up to lastBlank
    qsizetype rows = 1; // rows of the line so far, the current one included
    qsizetype highPos = -1; // position of a high surrogate waiting for its low half
    char16_t high = 0;

    static WrapState At(qsizetype rowStart)
    {
        WrapState s;
        s.rowStart = rowStart;
        return s;
    }
};

class Wrapper {
public:
    static constexpr qsizetype kMaxRowUnits = 2048;

    Wrapper(AdvanceCache &adv, float width) : m_adv(adv), m_width(width > 1 ? width : 1) { }

    // Feeds the line text s, which starts at position pos, into state. Calls
    // onRow(qsizetype start, qsizetype row) for each new row (row counted from 0
    // at the line's start); when onRow returns false, stops and returns false.
    template<typename OnRow> bool Feed(WrapState &state, qsizetype pos, QStringView s, OnRow &&onRow)
    {
        WrapState st = state; // a local copy keeps the hot fields in registers
        const char16_t *p = s.utf16();
        const qsizetype n = s.size();
        bool go = true;
        for (qsizetype i = 0; i < n && go; ++i) {
            const char16_t c = p[i];
            if (st.highPos >= 0) [[unlikely]] {
                const qsizetype hp = st.highPos;
                st.highPos = -1;
                if (QChar::isLowSurrogate(c)) {
                    go = place(st, hp, m_adv.Advance(QChar::surrogateToUcs4(st.high, c)), onRow);
                    continue;
                }
                if (!place(st, hp, m_adv.Advance(char16_t(0xfffd)), onRow)) {
                    go = false;
                    break;
                }
            }
            if (c > u' ' && c < 0x7f) [[likely]] {
                const float w = m_adv.Advance(c);
                const qsizetype at = pos + i;
                if (at > st.rowStart && (st.x + w > m_width || at - st.rowStart >= kMaxRowUnits)) [[unlikely]]
                    go = place(st, at, w, onRow);
                else
                    st.x += w;
            } else if (c == u' ' || c == u'\t') {
                go = blank(st, pos + i, c, onRow);
            } else if (QChar::isSurrogate(c)) [[unlikely]] {
                if (QChar::isHighSurrogate(c)) {
                    st.high = c;
                    st.highPos = pos + i;
                } else {
                    go = place(st, pos + i, m_adv.Advance(char16_t(0xfffd)), onRow);
                }
            } else {
                go = place(st, pos + i, m_adv.Advance(displayChar(c)), onRow);
            }
        }
        state = st;
        return go;
    }
    // The line ended: settles a lone high surrogate left at its end.
    template<typename OnRow> bool Finish(WrapState &st, OnRow &&onRow)
    {
        if (st.highPos < 0)
            return true;
        const qsizetype hp = st.highPos;
        st.highPos = -1;
        return place(st, hp, m_adv.Advance(char16_t(0xfffd)), onRow);
    }

private:
    template<typename OnRow> bool newRow(WrapState &st, qsizetype start, OnRow &onRow)
    {
        st.rowStart = start;
        st.lastBlank = -1;
        return onRow(start, st.rows++);
    }
    template<typename OnRow> bool place(WrapState &st, qsizetype p, float w, OnRow &onRow)
    {
        while (p > st.rowStart && (st.x + w > m_width || p - st.rowStart >= kMaxRowUnits)) {
            if (st.lastBlank > st.rowStart && p - st.lastBlank < kMaxRowUnits) {
                st.x -= st.xAtBlank;
                if (!newRow(st, st.lastBlank, onRow))
                    return false;
            } else {
                st.x = 0;
                if (!newRow(st, p, onRow))
                    return false;
            }
        }
        st.x += w;
        return true;
    }
    template<typename OnRow> bool blank(WrapState &st, qsizetype p, char16_t c, OnRow &onRow)
    {
        if (p - st.rowStart >= kMaxRowUnits) {
            st.x = 0;
            if (!newRow(st, p, onRow))
                return false;
        }
        if (c == u'\t') {
            const float tab = m_adv.TabWidth();
            st.x = (float(int(st.x / tab)) + 1) * tab;
        } else {
            st.x += m_adv.Advance(c);
        }
        st.lastBlank = p + 1;
        st.xAtBlank = st.x;
        return true;
    }

    AdvanceCache &m_adv;
    float m_width;
};

} // namespace form
