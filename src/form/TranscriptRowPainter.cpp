#include "form/TranscriptRowPainter.h"

#include <QGlyphRun>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace form {

struct RowPainter::RowLayout {
    qsizetype start = -1;
    qsizetype end = -1;
    QTextLayout layout;
};

RowPainter::RowPainter(const chat::TranscriptStore &store, std::function<AdvanceCache &()> advances)
    : store_(store), advances_(std::move(advances))
{
}

RowPainter::~RowPainter() = default;

void RowPainter::SetFont(const QFont &font, int baseline, int height)
{
    font_ = font;
    baseline_ = baseline;
    height_ = height;
    plain_.reset();
    layouts_.clear();
}

void RowPainter::SetWidth(float width)
{
    if (width != width_)
        layouts_.clear();
    width_ = width;
}

void RowPainter::Forget() { layouts_.clear(); }

QTextLayout &RowPainter::Layout(qsizetype row, qsizetype start, qsizetype end) const
{
    auto &slot = layouts_[row];
    if (slot && slot->start == start && slot->end == end)
        return slot->layout;
    if (!slot)
        slot = std::make_unique<RowLayout>();
    slot->start = start;
    slot->end = end;
    QString text = store_.mid(start, end - start);
    char16_t *p = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        p[i] = displayChar(p[i]);
    QTextLayout &l = slot->layout;
    l.clearLayout();
    l.setText(text);
    l.setFont(font_);
    QTextOption opt(Qt::AlignLeft | Qt::AlignAbsolute);
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setTabStopDistance(advances_().tabWidth());
    opt.setTextDirection(Qt::LeftToRight);
    l.setTextOption(opt);
    l.setCacheEnabled(true);
    l.beginLayout();
    QTextLine tl = l.createLine();
    if (tl.isValid()) {
        tl.setLineWidth(width_);
        tl.setPosition(QPointF(0, baseline_ - tl.ascent()));
    }
    l.endLayout();
    return slot->layout;
}

void RowPainter::Prune(qsizetype top, qsizetype visible) const
{
    // Layouts for the rows in view and a screen either side.
    if (layouts_.size() <= std::size_t(4 * visible + 16))
        return;
    const qsizetype lo = top - visible;
    const qsizetype hi = top + 2 * visible;
    std::erase_if(layouts_, [&](const auto &kv) { return kv.first < lo || kv.first > hi; });
}

void RowPainter::Draw(QPainter &p, qsizetype row, qsizetype start, qsizetype end, QPoint at, int width,
    const QPalette &pal, qsizetype lo, qsizetype hi, bool brk) const
{
    const int y = at.y();
    p.fillRect(QRect(0, y, width, height_), pal.brush(QPalette::Base));
    const bool selected = lo >= 0 && hi > lo;
    if (!selected && !brk && drawPlainRow(p, start, end, QPointF(at.x(), y + baseline_)))
        return;
    const QTextLayout &layout = Layout(row, start, end);
    QList<QTextLayout::FormatRange> sel;
    if (selected) {
        // The highlight covers the whole row, which is taller than the text line.
        const QTextLine tl = layout.lineAt(0);
        const qreal x0 = tl.cursorToX(int(lo)), x1 = tl.cursorToX(int(hi));
        p.fillRect(
            QRectF(at.x() + std::min(x0, x1), y, std::abs(x1 - x0), height_), pal.brush(QPalette::Highlight));
        QTextLayout::FormatRange fr;
        fr.start = int(lo);
        fr.length = int(hi - lo);
        fr.format.setBackground(pal.brush(QPalette::Highlight));
        fr.format.setForeground(pal.brush(QPalette::HighlightedText));
        sel.append(fr);
    }
    layout.draw(&p, QPointF(at.x(), y), sel);
    if (brk) {
        const qreal x = at.x() + layout.lineAt(0).naturalTextWidth();
        p.fillRect(QRectF(x, y, advances_().advance(u' '), height_), pal.brush(QPalette::Highlight));
    }
}

// The common row, unselected and of Latin-1 characters drawn one glyph each:
// its glyphs and advances come from tables, with no text layout. The same
// glyphs at the same places as a layout draws them, when the font is not shaped.
bool RowPainter::drawPlainRow(QPainter &p, qsizetype start, qsizetype end, QPointF baseline) const
{
    if (!plain_) {
        plain_ = std::make_unique<PlainGlyphs>();
        const QFont &f = font_;
        plain_->raw = QRawFont::fromFont(f);
        plain_->usable = (f.styleStrategy() & QFont::PreferNoShaping) && plain_->raw.isValid();
        if (plain_->usable) {
            QString latin1;
            for (int c = 0; c < 256; ++c)
                latin1.append(QChar(c));
            const QList<quint32> g = plain_->raw.glyphIndexesForString(latin1);
            for (int c = 0; c < 256 && c < g.size(); ++c) {
                // Printable, drawn as one glyph of its own and not marks the
                // engine treats differently (the soft hyphen, the macron).
                const bool drawn = (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c != 0xad && c != 0xaf);
                plain_->index[std::size_t(c)] = drawn ? g[c] : 0;
            }
        }
    }
    // A glyph run's own underline falls outside the row on this face, so
    // underlined rows take the layout's road, which draws it within the row.
    if (!plain_->usable || font_.underline() || end - start > 512)
        return false;
    QVarLengthArray<quint32, 128> glyphs;
    QVarLengthArray<QPointF, 128> positions;
    AdvanceCache &adv = advances_();
    float x = 0;
    const bool ok = store_.forEachPiece(start, end - start, [&](QStringView piece) {
        for (const QChar ch : piece) {
            const char16_t c = ch.unicode();
            const quint32 g = c < 256 ? plain_->index[c] : 0;
            if (g == 0)
                return false;
            glyphs.append(g);
            positions.append(QPointF(x, 0));
            x += adv.advance(c);
        }
        return true;
    });
    if (!ok)
        return false;
    if (glyphs.isEmpty())
        return true;
    QGlyphRun run;
    run.setRawFont(plain_->raw);
    run.setRawData(glyphs.constData(), positions.constData(), int(glyphs.size()));
    run.setUnderline(font_.underline());
    p.drawGlyphRun(baseline, run);
    return true;
}

} // namespace form
