#pragma once
// How the transcript draws its rows: each row straight onto the painter, the
// common plain row as one glyph run from per-font tables (no text layout), any
// other row (selected, or with characters the tables do not hold) through a
// QTextLayout kept for the rows in and near the view. The layouts also answer
// the caret's and the mouse's questions about x positions.
#include "chat/TranscriptStore.h"
#include "form/TranscriptWrap.h"

#include <QFont>
#include <QPalette>
#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>

class QPainter;

namespace form {

class RowPainter {
public:
    RowPainter(const chat::TranscriptStore &store, std::function<AdvanceCache &()> advances);
    ~RowPainter();

    // A new font, with the row's height and its baseline from the row's top.
    void SetFont(const QFont &font, int baseline, int height);
    void SetWidth(float width);
    void Forget(); // drops every layout (the text or the rows changed)

    // The row's text, start to end, laid out on one line.
    QTextLayout &Layout(qsizetype row, qsizetype start, qsizetype end) const;
    // Keeps the layouts of the rows in view and a screen either side.
    void Prune(qsizetype top, qsizetype visible) const;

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
    bool drawPlainRow(QPainter &p, qsizetype start, qsizetype end, QPointF baseline) const;

    const chat::TranscriptStore &store_;
    std::function<AdvanceCache &()> advances_;
    QFont font_;
    int baseline_ = 0;
    int height_ = 1;
    float width_ = 1;
    mutable std::unique_ptr<PlainGlyphs> plain_; // built on first use
    mutable std::unordered_map<qsizetype, std::unique_ptr<RowLayout>> layouts_;
};

} // namespace form
