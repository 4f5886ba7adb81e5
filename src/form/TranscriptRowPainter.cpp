#include "form/TranscriptRowPainter.h"

#include "form/GlyphRows.h"

#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <optional>

namespace form {

struct RowPainter::RowLayout {
    qsizetype start = -1;
    qsizetype end = -1;
    QTextLayout layout;
};

RowPainter::RowPainter(const TranscriptStore &store, std::function<AdvanceCache &()> advances)
    : m_store(store), m_advances(std::move(advances))
{
}

RowPainter::~RowPainter() = default;

void RowPainter::SetFont(const QFont &font, int baseline, int height, bool slant)
{
    m_font = font;
    m_baseline = baseline;
    m_height = height;
    m_slant = slant;
    m_plain.reset();
    m_ink.reset();
    m_layouts.clear();
}

void RowPainter::SetWidth(float width)
{
    if (width != m_width)
        m_layouts.clear();
    m_width = width;
}

void RowPainter::Forget() { m_layouts.clear(); }

QTextLayout &RowPainter::Layout(qsizetype row, qsizetype start, qsizetype end) const
{
    auto &slot = m_layouts[row];
    if (slot && slot->start == start && slot->end == end)
        return slot->layout;
    if (!slot)
        slot = std::make_unique<RowLayout>();
    slot->start = start;
    slot->end = end;
    QString text = m_store.Mid(start, end - start);
    char16_t *p = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        p[i] = displayChar(p[i]);
    QTextLayout &l = slot->layout;
    l.clearLayout();
    l.setText(text);
    l.setFont(m_font);
    QTextOption opt(Qt::AlignLeft | Qt::AlignAbsolute);
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setTabStopDistance(m_advances().TabWidth());
    opt.setTextDirection(Qt::LeftToRight);
    l.setTextOption(opt);
    l.setCacheEnabled(true);
    l.beginLayout();
    QTextLine tl = l.createLine();
    if (tl.isValid()) {
        tl.setLineWidth(m_width);
        tl.setPosition(QPointF(0, m_baseline - tl.ascent()));
    }
    l.endLayout();
    return slot->layout;
}

void RowPainter::Prune(qsizetype top, qsizetype visible) const
{
    // Layouts for the rows in view and a screen either side.
    if (m_layouts.size() <= std::size_t(4 * visible + 16))
        return;
    const qsizetype lo = top - visible;
    const qsizetype hi = top + 2 * visible;
    std::erase_if(m_layouts, [&](const auto &kv) { return kv.first < lo || kv.first > hi; });
}

void RowPainter::Draw(QPainter &p, qsizetype row, qsizetype start, qsizetype end, QPoint at, int width,
    const QPalette &pal, qsizetype lo, qsizetype hi, bool brk) const
{
    const int y = at.y();
    const bool selected = lo >= 0 && hi > lo;
    if (!selected && !brk && m_surface.bits && writePlainRow(start, end, at, width))
        return;
    p.fillRect(QRect(0, y, width, m_height), pal.brush(QPalette::Base));
    if (!m_slant && !selected && !brk && drawPlainRow(p, start, end, QPointF(at.x(), y + m_baseline)))
        return;
    const QTextLayout &layout = Layout(row, start, end);
    QList<QTextLayout::FormatRange> sel;
    if (selected) {
        // The highlight covers the whole row, which is taller than the text line.
        const QTextLine tl = layout.lineAt(0);
        const qreal x0 = tl.cursorToX(int(lo)), x1 = tl.cursorToX(int(hi));
        p.fillRect(QRectF(at.x() + std::min(x0, x1), y, std::abs(x1 - x0), m_height),
            pal.brush(QPalette::Highlight));
        QTextLayout::FormatRange fr;
        fr.start = int(lo);
        fr.length = int(hi - lo);
        fr.format.setBackground(pal.brush(QPalette::Highlight));
        fr.format.setForeground(pal.brush(QPalette::HighlightedText));
        sel.append(fr);
    }
    if (m_slant)
        drawSlanted(p, row, start, end, at, width, pal, lo, hi);
    else
        layout.draw(&p, QPointF(at.x(), y), sel);
    if (brk) {
        const qreal x = at.x() + layout.lineAt(0).naturalTextWidth();
        p.fillRect(QRectF(x, y, m_advances().Advance(u' '), m_height), pal.brush(QPalette::Highlight));
    }
}

void RowPainter::drawSlanted(QPainter &p, qsizetype row, qsizetype start, qsizetype end, QPoint at, int width,
    const QPalette &pal, qsizetype lo, qsizetype hi) const
{
    QImage text(width, m_height, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    {
        QPainter q(&text);
        q.setPen(p.pen());
        const bool selected = lo >= 0 && hi > lo;
        if (selected || !drawPlainRow(q, start, end, QPointF(at.x(), m_baseline))) {
            // Only the selection's text colour: its highlight is on p already, upright.
            QList<QTextLayout::FormatRange> sel;
            if (selected) {
                QTextLayout::FormatRange fr;
                fr.start = int(lo);
                fr.length = int(hi - lo);
                fr.format.setForeground(pal.brush(QPalette::HighlightedText));
                sel.append(fr);
            }
            Layout(row, start, end).draw(&q, QPointF(at.x(), 0), sel);
        }
    }
    for (int r = 0; r < m_height; ++r)
        p.drawImage(QPoint(slantShift(r - m_baseline), at.y() + r), text, QRect(0, r, width, 1));
}

const RowPainter::PlainGlyphs &RowPainter::plain() const
{
    if (!m_plain) {
        m_plain = std::make_unique<PlainGlyphs>();
        const QFont &f = m_font;
        m_plain->raw = QRawFont::fromFont(f);
        m_plain->usable = (f.styleStrategy() & QFont::PreferNoShaping) && m_plain->raw.isValid();
        if (m_plain->usable) {
            QString latin1;
            for (int c = 0; c < 256; ++c)
                latin1.append(QChar(c));
            const QList<quint32> g = m_plain->raw.glyphIndexesForString(latin1);
            for (int c = 0; c < 256 && c < g.size(); ++c) {
                // Printable, drawn as one glyph of its own and not marks the
                // engine treats differently (the soft hyphen, the macron).
                const bool drawn = (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c != 0xad && c != 0xaf);
                m_plain->index[std::size_t(c)] = drawn ? g[c] : 0;
            }
        }
    }
    return *m_plain;
}

// The common row, unselected and of Latin-1 characters drawn one glyph each:
// its glyphs and advances come from tables, with no text layout. The same
// glyphs at the same places as a layout draws them, when the font is not shaped.
bool RowPainter::drawPlainRow(QPainter &p, qsizetype start, qsizetype end, QPointF baseline) const
{
    const PlainGlyphs &glyphTable = plain();
    // A glyph run's own underline falls outside the row on this face, so
    // underlined rows take the layout's road, which draws it within the row.
    if (!glyphTable.usable || m_font.underline() || end - start > 512)
        return false;
    QVarLengthArray<quint32, 128> glyphs;
    QVarLengthArray<QPointF, 128> positions;
    AdvanceCache &adv = m_advances();
    float x = 0;
    const bool ok = m_store.ForEachPiece(start, end - start, [&](QStringView piece) {
        for (const QChar ch : piece) {
            const char16_t c = ch.unicode();
            const quint32 g = c < 256 ? glyphTable.index[c] : 0;
            if (g == 0)
                return false;
            glyphs.append(g);
            positions.append(QPointF(x, 0));
            x += adv.Advance(c);
        }
        return true;
    });
    if (!ok)
        return false;
    if (glyphs.isEmpty())
        return true;
    QGlyphRun run;
    run.setRawFont(glyphTable.raw);
    run.setRawData(glyphs.constData(), positions.constData(), int(glyphs.size()));
    run.setUnderline(m_font.underline());
    p.drawGlyphRun(baseline, run);
    return true;
}

namespace {

// The pixel a 32-bit image holds for an opaque colour, or nothing when the
// painter would not store exactly that (a colour finer than 8 bits a channel).
std::optional<quint32> opaquePixel(const QBrush &brush)
{
    if (brush.style() != Qt::SolidPattern)
        return std::nullopt;
    const QColor c = brush.color().toRgb();
    if (c.alpha() != 255 || QColor(c.rgba()) != c)
        return std::nullopt;
    return c.rgba();
}

void fillPixels(uchar *line, int from, int to, quint32 pixel)
{
    auto *px = reinterpret_cast<quint32 *>(line);
    std::fill(px + from, px + to, pixel);
}

// A row's background: the C library's wide fill, where a wide character is
// 32 bits, is several times quicker at such lengths than a plain loop.
void fillBackground(uchar *line, int from, int to, quint32 pixel)
{
    if constexpr (sizeof(wchar_t) == sizeof(quint32)) {
        if (to > from)
            std::wmemset(reinterpret_cast<wchar_t *>(line) + from, wchar_t(pixel), std::size_t(to - from));
    } else {
        fillPixels(line, from, to, pixel);
    }
}

} // namespace

// Each glyph drawn alone by the painter onto a canvas, its inked pixels kept.
// Usable only when every glyph inks whole pixels in the pen's colour and every
// advance is whole, so that rows place glyphs as the painter does.
const RowPainter::Ink &RowPainter::ink() const
{
    if (m_ink)
        return *m_ink;
    m_ink = std::make_unique<Ink>();
    Ink &ink = *m_ink;
    const PlainGlyphs &glyphTable = plain();
    if (!glyphTable.usable)
        return ink;
    AdvanceCache &adv = m_advances();
    const int margin = 2 * m_height + 8;
    const int side = 2 * margin;
    QImage canvas(side, side, QImage::Format_RGB32);
    constexpr QRgb kPaper = 0xffffffffu, kInk = 0xff000000u;
    for (int c = 0; c < 256; ++c) {
        ink.first[std::size_t(c)] = quint32(ink.runs.size());
        const quint32 glyph = glyphTable.index[std::size_t(c)];
        if (glyph == 0)
            continue;
        const float a = adv.Advance(char16_t(c));
        if (a != std::floor(a) || a < 0 || a > margin)
            return ink;
        ink.advance[std::size_t(c)] = int(a);
        canvas.fill(kPaper);
        {
            QPainter q(&canvas);
            q.setPen(Qt::black);
            const QPointF origin(0, 0);
            QGlyphRun run;
            run.setRawFont(glyphTable.raw);
            run.setRawData(&glyph, &origin, 1);
            q.drawGlyphRun(QPointF(margin, margin), run);
        }
        for (int y = 0; y < side; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            for (int x = 0; x < side;) {
                if (line[x] == kPaper) {
                    ++x;
                    continue;
                }
                const int from = x;
                while (x < side && line[x] == kInk)
                    ++x;
                // Shades (an antialiased glyph) or ink reaching the edge: not for this road.
                if (x == from || from == 0 || x == side || y == 0 || y == side - 1)
                    return ink;
                const int dy = y - margin, dx = from - margin + (m_slant ? slantShift(dy) : 0);
                ink.runs.push_back({qint16(dy), qint16(dx), qint16(x - from)});
                ink.left = std::min(ink.left, dx);
                ink.right = std::max(ink.right, dx + (x - from) - 1);
                ink.top = std::min(ink.top, y - margin);
                ink.bottom = std::max(ink.bottom, y - margin);
            }
        }
    }
    ink.first[256] = quint32(ink.runs.size());
    ink.usable = true;
    return ink;
}

void RowPainter::Begin(QPainter &p, const QPalette &pal)
{
    End();
    // Underlined rows take the layout's road (see drawPlainRow).
    if (m_font.underline())
        return;
    QPaintEngine *engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return;
    auto *image = static_cast<QImage *>(engine->paintDevice());
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) ||
        !image->isDetached())
        return;
    const QTransform &t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
        return;
    if (p.hasClipping() || p.opacity() != 1.0 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || p.pen().style() != Qt::SolidLine)
        return;
    const std::optional<quint32> base = opaquePixel(pal.brush(QPalette::Base));
    const std::optional<quint32> text = opaquePixel(p.pen().brush());
    if (!base || !text || !ink().usable)
        return;
    // The painter draws within its system clip, which is in the image's pixels.
    const QRect all = image->rect();
    const QRegion clip = engine->systemClip().isEmpty() ? QRegion(all) : engine->systemClip() & all;
    for (const QRect &r : clip)
        m_surface.clip.push_back(r);
    m_surface.offset = QPoint(int(t.dx()), int(t.dy()));
    m_surface.stride = image->bytesPerLine();
    m_surface.base = *base;
    m_surface.text = *text;
    m_surface.bits = image->bits();
}

void RowPainter::End() { m_surface = Surface(); }

// A plain row as drawPlainRow draws it (with its background across width),
// written straight into the pixels: the background, then every glyph's ink.
bool RowPainter::writePlainRow(qsizetype start, qsizetype end, QPoint at, int width) const
{
    if (end - start > 512)
        return false;
    const PlainGlyphs &glyphTable = plain();
    const Ink &glyphInk = ink();
    QVarLengthArray<uchar, 256> chars;
    int advance = 0;
    const bool ok = m_store.ForEachPiece(start, end - start, [&](QStringView piece) {
        for (const QChar ch : piece) {
            const char16_t c = ch.unicode();
            if (c >= 256 || glyphTable.index[c] == 0)
                return false;
            chars.append(uchar(c));
            advance += glyphInk.advance[c];
        }
        return true;
    });
    if (!ok)
        return false;
    const Surface &s = m_surface;
    const QRect row(s.offset.x(), s.offset.y() + at.y(), width, m_height);
    const int baseline = row.top() + m_baseline;
    const int x0 = s.offset.x() + at.x();
    const QRect reach(QPoint(x0 + glyphInk.left, baseline + glyphInk.top),
        QPoint(x0 + advance + glyphInk.right, baseline + glyphInk.bottom));
    for (const QRect &clip : s.clip) {
        const QRect band = row & clip;
        for (int y = band.top(); y <= band.bottom(); ++y)
            fillBackground(s.bits + y * s.stride, band.left(), band.right() + 1, s.base);
        if (clip.contains(reach)) {
            // Every glyph whole inside the clip, the common case: no edges to cut at.
            uchar *origin = s.bits + baseline * s.stride;
            int x = x0;
            for (const uchar c : chars) {
                const auto *run = glyphInk.runs.data() + glyphInk.first[c];
                const auto *last = glyphInk.runs.data() + glyphInk.first[c + 1];
                for (; run != last; ++run) {
                    auto *px = reinterpret_cast<quint32 *>(origin + run->dy * s.stride) + x + run->dx;
                    std::fill(px, px + run->len, s.text);
                }
                x += glyphInk.advance[c];
            }
            continue;
        }
        int x = x0;
        for (const uchar c : chars) {
            const auto *run = glyphInk.runs.data() + glyphInk.first[c];
            const auto *last = glyphInk.runs.data() + glyphInk.first[c + 1];
            for (; run != last; ++run) {
                const int y = baseline + run->dy;
                const int from = std::max(x + run->dx, clip.left());
                const int to = std::min(x + run->dx + run->len, clip.right() + 1);
                if (y >= clip.top() && y <= clip.bottom() && from < to)
                    fillPixels(s.bits + y * s.stride, from, to, s.text);
            }
            x += glyphInk.advance[c];
        }
    }
    return true;
}

} // namespace form
