#include "form/GlyphRows.h"

#include "net/AnsiCodec.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace form {

namespace {

// The printable characters of the code page, as the text boxes show them.
QString codePageText()
{
    QByteArray bytes;
    for (int b = 0x20; b <= 0xff; ++b)
        if (b != 0x7f)
            bytes.append(char(b));
    return net::decodeAnsi(bytes);
}

RowMetrics measure(const QFont &font)
{
    const QFontMetrics fm(font);
    const QString text = codePageText();
    // A canvas with room to spare above and below the baseline.
    const int margin = 4 * std::max(fm.height(), font.pixelSize() > 0 ? font.pixelSize() : 16);
    const int base = margin;
    QImage canvas(fm.horizontalAdvance(text) + 2 * margin, 2 * margin, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(margin / 2, base, text);
    }
    int top = canvas.height(), bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
        if (std::any_of(line, line + canvas.width(), [](QRgb c) { return c != 0xffffffffu; })) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    RowMetrics m;
    const int inkAbove = bottom < 0 ? 0 : base - top; // rows above the baseline
    const int inkBelow = bottom < 0 ? 0 : bottom - base + 1; // the baseline's row and below
    const int above = std::max(fm.ascent(), inkAbove);
    const int below = std::max(fm.descent(), inkBelow);
    m.baseline = above;
    m.height = std::max(1, above + below);
    return m;
}

} // namespace

RowMetrics rowMetricsFor(const QFont &font)
{
    static QHash<QString, RowMetrics> cache;
    const QString key = font.key();
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const RowMetrics m = measure(font);
    cache.insert(key, m);
    return m;
}

bool drawsFromStrikes()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return !screen || screen->devicePixelRatio() == 1.0;
}

QFont crispFont(QFont font)
{
    // No shaping for text that needs none: like the form engine's text, no
    // kerning or ligatures, so a row is as wide as its characters' advances
    // (which the transcript wraps by) and is laid out without a shaper.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    if (!drawsFromStrikes())
        return font; // full hinting of scaled outlines would set glyphs into one another
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoAntialias));
    // Full hinting takes the advances from the strikes too; the outlines' wider
    // ones leave gaps after letters such as m.
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

bool slantsByHand(const QFont &font) { return font.italic() && drawsFromStrikes(); }

QFont uprightFont(QFont font)
{
    if (slantsByHand(font))
        font.setItalic(false);
    return font;
}

} // namespace form
