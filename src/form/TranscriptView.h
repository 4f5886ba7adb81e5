#pragma once
// The chat transcript box: read-only, multi-line, word-wrapped, always with a
// vertical scroll bar. It keeps the whole text (TranscriptStore) and lays
// out and paints only the rows in view.
//
// What is drawn never alters Text():
// - CR LF, a lone LF and a lone CR each end a line (see TranscriptStore);
// - a tab advances to the next tab stop (every eight average characters);
// - the other C0 controls, NUL and DEL are drawn as their control pictures
//   (U+2400..U+2421), U+2028 and U+2029 as U+2424;
// - the text is plain text: nothing is ever read as markup.
// Lines wrap at the box's width, after a blank where possible and inside a word
// only when the word is longer than a row (see TranscriptWrap.h).
//
// Appending costs the size of the new text: its rows are counted with cached
// per-character advances, and repainting is paced to the screen's refresh rate,
// so a burst of arrivals costs one paint a frame. Everything is re-wrapped only
// when the font or the width changes.
//
// The user scrolls, selects and copies (mouse, keyboard, context menu) but can
// never change the text. A disabled box draws exactly like an enabled one (the
// colour group it would have if enabled) but, being disabled, takes no input.
// Scroll positions are whole rows; the scroll bar holds at most INT_MAX rows.
#include "form/TranscriptCaret.h"
#include "form/TranscriptRowPainter.h"
#include "form/TranscriptRows.h"
#include "form/TranscriptStore.h"
#include "form/TranscriptWrap.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPalette>
#include <QRawFont>

#include <array>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;
class QTextLayout;

namespace form {

class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TranscriptView(QWidget *parent = nullptr);
    ~TranscriptView() override;

    QString Text() const; // the whole text exactly as appended
    void SetText(const QString &text); // replaces the text; caret and view go to the start; emits Change
    void Append(QStringView block); // emits Change (an empty block changes nothing and emits nothing)
    qsizetype Length() const;

    // Start of the selection, which is the caret when nothing is selected.
    // Setting it moves the caret there, collapses the selection and scrolls the
    // caret into view.
    qsizetype SelStart() const;
    void SetSelStart(qsizetype pos);
    qsizetype SelLength() const;
    // Selects from anchor to caret (either order); the caret is scrolled into view.
    void Select(qsizetype anchor, qsizetype caret);

    bool FontBold() const;
    void SetFontBold(bool on);
    bool FontItalic() const;
    void SetFontItalic(bool on);
    bool FontUnderline() const;
    void SetFontUnderline(bool on);

    QString SelectedText() const;
    QString ClipboardText() const; // the selection with the platform's line ends
    void Copy();
    void SelectAll();

    const TranscriptStore &Store() const;

    // Rows as laid out at the present width and font.
    qsizetype RowCount() const { return m_rows.Total(); }
    qsizetype TopRow() const { return m_topRow; }
    qsizetype VisibleRows() const { return m_visibleRows; }
    qsizetype RowOfPosition(qsizetype pos) const;
    // Text position under a point of the viewport, and the caret rectangle of a
    // position in viewport coordinates (empty when its row is out of view).
    qsizetype PositionAt(QPointF viewportPos) const;
    QRect CursorRect(qsizetype pos) const;
    void EnsureVisible(qsizetype pos);

signals:
    void Change(); // after every change of the text, including the program's own

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    // Wrapping (the rows themselves are m_rows's).
    void rewrapAll();
    void fontChanged();
    AdvanceCache &advances() const;

    // Caret, selection and scrolling.
    void setCaret(qsizetype pos, bool extend);
    void moveCaret(TranscriptCaret::Motion m, bool extend);
    void caretMoved(qsizetype oldAnchor, qsizetype oldCaret);
    void setTopRow(qsizetype row);
    qsizetype maxTopRow() const;
    void syncScrollBar();
    void updateMetrics();
    void relayout(bool rewrap);
    void selectionChanged(qsizetype oldA, qsizetype oldC);
    void updateRows(qsizetype firstRow, qsizetype lastRow);
    void updatePositions(qsizetype from, qsizetype to);
    void dirtyCaret();
    void scheduleFrame();
    void frame();
    void restartBlink();
    void copyToSelectionClipboard();
    void notifyCaret();
    QPalette drawPalette() const;

    TranscriptStore m_store;

    mutable std::unique_ptr<AdvanceCache> m_adv; // built on first use
    int m_lineHeight = 1;
    float m_wrapWidth = 1;

    RowIndex m_rows{m_store, [this]() -> AdvanceCache & { return advances(); }};

    qsizetype m_topRow = 0;
    qsizetype m_visibleRows = 1;

    RowPainter m_painter{m_store, [this]() -> AdvanceCache & { return advances(); }};
    TranscriptCaret m_caret{m_store, m_rows, m_painter};

    QBasicTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    bool m_fullDirty = false;
    // Rows to repaint at the next frame, and the top row that is on screen.
    qsizetype m_dirtyLo = std::numeric_limits<qsizetype>::max();
    qsizetype m_dirtyHi = -1;
    qsizetype m_shownTop = 0;
    QBasicTimer m_blinkTimer;
    bool m_caretOn = false;
    bool m_caretMoved = false;
    QBasicTimer m_autoScrollTimer;
    QPointF m_lastMouse;
    bool m_selecting = false;
    bool m_syncing = false;

    friend class TranscriptAccessible;
};

} // namespace form
