#pragma once
// How the transcript draws its rows: each row straight onto the painter, the
// common plain row as one glyph run from per-font tables (no text layout), any
// other row (selected, or with characters the tables do not hold) through a
// QTextLayout kept for the rows in and near the view. The layouts also answer
// the caret's and the mouse's questions about x positions.
//
// Between Begin and End, a plain row is written straight into the pixels of
// the painter's image when the painter would write exactly those pixels: an
// opaque background and pen on a 32-bit image, whole-pixel positions and
// glyphs of one bit a pixel. Each glyph's inked pixels are taken once from the
// painter's own drawing of it; a row is then a fill and a run of stores.
#include "form/TranscriptStore.h"
#include "form/TranscriptWrap.h"

#include <QFont>
#include <QPalette>
#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;

namespace form {

class RowPainter {
public:
    RowPainter(const TranscriptStore &store, std::function<AdvanceCache &()> advances);
    ~RowPainter();

    // A new font, with the row's height and its baseline from the row's top;
    // `slant`: the text is slanted by hand (see slantShift), the font upright.
    void SetFont(const QFont &font, int baseline, int height, bool slant = false);
    void SetWidth(float width);
    void Forget(); // drops every layout (the text or the rows changed)

    // The row's text, start to end, laid out on one line.
    QTextLayout &Layout(qsizetype row, qsizetype start, qsizetype end) const;
    // Keeps the layouts of the rows in view and a screen either side.
    void Prune(qsizetype top, qsizetype visible) const;

    // Rows drawn between them may be written straight to the painter's image.
    void Begin(QPainter &p, const QPalette &pal);
    void End();

    // Draws the row from start to end with its top-left text corner at at, its
    // background across width; lo..hi of the row selected (lo < 0: none), brk
    // when the line break after it is selected too.
    void Draw(QPainter &p, qsizetype row, qsizetype start, qsizetype end, QPoint at, int width,
        const QPalette &pal, qsizetype lo, qsizetype hi, bool brk) const;

private:
    struct RowLayout;
    struct PlainGlyphs {
        QRawFont raw;
        std::array<quint32, 256> index{}; // 0: not drawn from the table
        bool usable = false;
    };
    // Inked pixels of each table glyph, in runs along a pixel row, from the pen's place.
    struct Ink {
        struct Run {
            qint16 dy, dx, len;
        };
        std::vector<Run> runs;
        std::array<quint32, 257> first{}; // the runs of character c: first[c] to first[c + 1]
        std::array<int, 256> advance{};
        // Bounds of every glyph's runs from its pen place: left, top, right and bottom, inclusive.
        int left = 0, top = 0, right = 0, bottom = 0;
        bool usable = false;
    };
    // Where Begin found the rows may be written: device pixels, painter offset, clip.
    struct Surface {
        uchar *bits = nullptr;
        qsizetype stride = 0;
        QPoint offset;
        std::vector<QRect> clip;
        quint32 base = 0;
        quint32 text = 0;
    };
    const PlainGlyphs &plain() const;
    const Ink &ink() const;
    bool drawPlainRow(QPainter &p, qsizetype start, qsizetype end, QPointF baseline) const;
    // The row's text (no background) upright on a scratch image, then onto p
    // slanted, one pixel row at a time.
    void drawSlanted(QPainter &p, qsizetype row, qsizetype start, qsizetype end, QPoint at, int width,
        const QPalette &pal, qsizetype lo, qsizetype hi) const;
    bool writePlainRow(qsizetype start, qsizetype end, QPoint at, int width) const;

    const TranscriptStore &m_store;
    std::function<AdvanceCache &()> m_advances;
    QFont m_font;
    int m_baseline = 0;
    int m_height = 1;
    bool m_slant = false;
    float m_width = 1;
    mutable std::unique_ptr<PlainGlyphs> m_plain; // built on first use
    mutable std::unique_ptr<Ink> m_ink; // built on first use
    Surface m_surface;
    mutable std::unordered_map<qsizetype, std::unique_ptr<RowLayout>> m_layouts;
};

} // namespace form
