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
RowMetrics RowMetricsFor(const QFont &font);

// Draws from the face's own hand-tuned bitmap strikes where it has them. The
// bundled Tahoma look-alike's hinted outlines give its bold the same one-pixel
// stems as its regular at the window's size; its strikes have a bold twice as heavy.
// Advances come from the strikes as well (full hinting), and simple text is
// not shaped (no kerning or ligatures, as the form engine draws text).
QFont CrispFont(QFont font);

} // namespace form
