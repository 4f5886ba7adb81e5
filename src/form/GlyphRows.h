#pragma once
// Row metrics for the text the program paints itself (the transcript's rows, the
// roster's entries), taken from the glyphs actually drawn rather than from the
// font's line spacing, which at small sizes can be shorter than the ink.
#include <QFont>

namespace form {

struct RowMetrics {
    int height = 1; // from one row's top to the next
    int baseline = 0; // from the row's top down to the baseline
};

// The row that holds every glyph of the code page's 256 characters whole in
// this font and style, the underline included when the font has one: at least
// the font's ascent plus descent, and never shorter than the inked extent.
// Measured once per font and cached.
RowMetrics rowMetricsFor(const QFont &font);

// Whether the program's text is drawn from the face's bitmap strikes: where
// the screen the window opens on maps a pixel to a device pixel. On a scaled
// screen (1.25, 1.5, 2, ...) there are no strikes of the scaled sizes, and
// text is antialiased from the outlines with the usual hinting instead.
bool drawsFromStrikes();

// Draws from the face's own hand-tuned bitmap strikes where it has them (see
// drawsFromStrikes). The bundled Tahoma look-alike's hinted outlines give its
// bold the same one-pixel stems as its regular at the window's size; its
// strikes have a bold twice as heavy. Advances come from the strikes as well
// (full hinting). Simple text is never shaped (no kerning or ligatures, as the
// form engine draws text), at any scale.
QFont crispFont(QFont font);

// Italic as the program draws it from strikes: the face has no italic, and an
// oblique made from its outlines loses the strikes' weight (a bold italic as
// thin as the italic, on the bold's wider advances). So text is drawn upright
// from the strikes and each device pixel row is moved right by slantShift of
// its height above the baseline: stems keep their weight and letters keep
// the upright spacing. `dy` is the row's offset from the baseline row (< 0
// above it).
constexpr int slantShift(int dy)
{
    const int h = -dy + 2;
    return h >= 0 ? h / 4 : -((3 - h) / 4);
}
// The font to draw `font` with: where italic is slanted by hand, upright.
QFont uprightFont(QFont font);
bool slantsByHand(const QFont &font);

} // namespace form
