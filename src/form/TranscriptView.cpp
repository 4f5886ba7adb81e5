#include "form/TranscriptView.h"

#include "form/GlyphRows.h"
#include "form/TextBoundaries.h"
#include "form/TranscriptAccessible.h"
#include "form/TranscriptRowPainter.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace form {

namespace {

constexpr int kMarginLeft = 2;
constexpr int kMarginRight = 2;
constexpr int kMarginTop = 1;

// The colour group an enabled widget would draw with.
QPalette::ColorGroup enabledGroup(const QWidget *w)
{
    // A hidden widget counts as active, so its colours do not depend on a window that is not
    // showing it.
    return (!w->isVisible() || w->isActiveWindow()) ? QPalette::Active : QPalette::Inactive;
}

// Draws like an enabled scroll bar while its box is disabled (it takes no input then anyway).
class TranscriptScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // What a paint shows of the value: where the handle is, and whether an end is reached.
    struct Look {
        QRect slider;
        bool atMin = false;
        bool atMax = false;
        bool operator==(const Look &) const = default;
    };
    Look CurrentLook() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
    }
    // A new range or value repaints the bar at the box's next frame, and only
    // when the handle has moved or an end is reached or left: while lines
    // stream in, it mostly has not.
    void Flush()
    {
        if (std::exchange(m_changed, false) && (m_touched || CurrentLook() != m_painted))
            update();
    }

protected:
    void sliderChange(SliderChange) override { m_changed = true; }
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Resize:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::EnabledChange:
            m_touched = true; // its look changes in ways CurrentLook() does not see
            break;
        default:
            break;
        }
        return QScrollBar::event(e);
    }
    void paintEvent(QPaintEvent *e) override
    {
        m_painted = CurrentLook();
        m_touched = false;
        if (isEnabled()) {
            QScrollBar::paintEvent(e);
            return;
        }
        QPainter p(this);
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.state |= QStyle::State_Enabled;
        opt.palette.setCurrentColorGroup(enabledGroup(this));
        opt.subControls = QStyle::SC_All;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    }

private:
    Look m_painted;
    bool m_touched = true;
    bool m_changed = false;
};

} // namespace

TranscriptView::TranscriptView(QWidget *parent) : QAbstractScrollArea(parent)
{
    TranscriptAccessible::Install();
    setVerticalScrollBar(new TranscriptScrollBar(Qt::Vertical));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_rows.Reset();
    fontChanged();
}

TranscriptView::~TranscriptView() = default;

// ---- text ----------------------------------------------------------------

QString TranscriptView::Text() const { return m_store.Text(); }
qsizetype TranscriptView::Length() const { return m_store.Length(); }
const TranscriptStore &TranscriptView::Store() const { return m_store; }

void TranscriptView::SetText(const QString &text)
{
    QString old;
    const bool a11y = QAccessible::isActive();
    if (a11y)
        old = m_store.Text();
    m_store.Clear();
    m_rows.Reset();
    m_painter.Forget();
    m_caret.Reset();
    m_topRow = 0;
    if (!text.isEmpty()) {
        m_store.Append(text);
        m_rows.WrapFrom(0);
    }
    syncScrollBar();
    m_fullDirty = true;
    scheduleFrame();
    restartBlink();
    if (a11y) {
        QAccessibleTextUpdateEvent ev(this, 0, old, text);
        QAccessible::updateAccessibility(&ev);
    }
    emit Change();
}

void TranscriptView::Append(QStringView block)
{
    if (block.isEmpty())
        return;
    const qsizetype oldLength = m_store.Length();
    const qsizetype oldRows = m_rows.Total();
    const qsizetype lastLine = m_store.LineCount() - 1;
    m_store.Append(block);
    m_rows.WrapFrom(lastLine);
    syncScrollBar();
    updateRows(oldRows - 1, m_rows.Total() - 1);
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent ev(this, int(std::min<qsizetype>(oldLength, INT_MAX)), block.toString());
        QAccessible::updateAccessibility(&ev);
    }
    emit Change();
}

qsizetype TranscriptView::RowOfPosition(qsizetype pos) const { return m_rows.RowOfPosition(pos); }

void TranscriptView::rewrapAll()
{
    m_rows.RewrapAll();
    m_painter.Forget();
}

AdvanceCache &TranscriptView::advances() const
{
    // Measured when first needed: the box gets its real font before any text.
    if (!m_adv)
        m_adv = std::make_unique<AdvanceCache>(uprightFont(font()));
    return *m_adv;
}

void TranscriptView::fontChanged()
{
    m_adv.reset();
    // A slanted row is as tall as the upright one it is made from.
    const QFont drawn = uprightFont(font());
    const RowMetrics m = rowMetricsFor(drawn);
    m_lineHeight = m.height;
    m_painter.SetFont(drawn, m.baseline, m.height, slantsByHand(font()));
    relayout(true);
}

void TranscriptView::updateMetrics()
{
    m_wrapWidth = float(std::max(1, viewport()->width() - kMarginLeft - kMarginRight));
    m_rows.SetWidth(m_wrapWidth);
    m_painter.SetWidth(m_wrapWidth);
    m_visibleRows = std::max(1, (viewport()->height() - kMarginTop) / m_lineHeight);
}

// Re-wraps (when asked or when the width changed) and keeps the view where it
// was: at the end if it was there, else on the text that was at its top.
void TranscriptView::relayout(bool rewrap)
{
    const bool atEnd = m_topRow >= maxTopRow();
    const qsizetype topPos = m_rows.RowSpan(m_topRow).first;
    const float oldWidth = m_wrapWidth;
    updateMetrics();
    if (rewrap || oldWidth != m_wrapWidth) {
        rewrapAll();
        m_topRow = RowOfPosition(topPos);
    }
    m_topRow = std::clamp<qsizetype>(atEnd ? maxTopRow() : m_topRow, 0, maxTopRow());
    syncScrollBar();
    m_fullDirty = true;
    scheduleFrame();
}

// ---- painting ------------------------------------------------------------

QPalette TranscriptView::drawPalette() const
{
    QPalette pal = palette();
    pal.setCurrentColorGroup(enabledGroup(this));
    return pal;
}

void TranscriptView::paintEvent(QPaintEvent *e)
{
    QPainter p(viewport());
    const QPalette pal = drawPalette();
    const QRect clip = e->rect();
    const int width = viewport()->width();
    p.setPen(pal.color(QPalette::Text));
    // Rows are painted where the screen shows them: at the top row of the last
    // frame, until the next frame scrolls. A paint of the whole box can show
    // the present top row at once.
    if (QRegion(viewport()->rect()).subtracted(e->region()).isEmpty())
        m_shownTop = m_topRow;
    const qsizetype top = m_shownTop;
    // Background where no row lies, in bands no taller than a few rows: the
    // raster engine hands tall fills to a thread pool, which costs more than it
    // saves here.
    const auto fillBase = [&](int from, int to) {
        for (int y = std::max(from, clip.top()); y <= std::min(to, clip.bottom()); y += 48)
            p.fillRect(QRect(clip.left(), y, clip.width(), std::min(48, std::min(to, clip.bottom()) + 1 - y)),
                pal.brush(QPalette::Base));
    };
    fillBase(clip.top(), kMarginTop - 1);

    const qsizetype selLo = m_caret.SelStart();
    const qsizetype selHi = selLo + m_caret.SelLength();
    qsizetype row = top + std::max(0, (clip.top() - kMarginTop) / m_lineHeight);
    const qsizetype lastRow =
        std::min(m_rows.Total() - 1, top + std::max(0, (clip.bottom() - kMarginTop) / m_lineHeight));
    std::vector<qsizetype> bounds;
    m_painter.Begin(p, pal);
    while (row <= lastRow) {
        const qsizetype line = m_rows.LineOfRow(row);
        const qsizetype rows = m_rows.RowsOfLine(line);
        const qsizetype k = row - m_rows.FirstRowOf(line);
        const qsizetype n = std::min(rows - k, lastRow - row + 1);
        m_rows.RowBounds(line, k, n, bounds);
        const qsizetype lineEnd = m_store.LineEnd(line);
        const bool breakSelected = line + 1 < m_store.LineCount() && selLo <= lineEnd && selHi > lineEnd;
        for (qsizetype i = 0; i < n; ++i, ++row) {
            const qsizetype s = bounds[std::size_t(i)];
            const qsizetype t = bounds[std::size_t(i + 1)];
            const bool selected = selLo < selHi && selLo < t && selHi > s;
            const qsizetype lo = selected ? std::max(selLo, s) - s : -1;
            const qsizetype hi = selected ? std::min(selHi, t) - s : -1;
            const bool brk = breakSelected && k + i == rows - 1;
            // Drawn straight onto the screen: a new or moving row is drawn once,
            // and a still screen is kept by the window's backing store.
            m_painter.Draw(p, row, s, t, QPoint(kMarginLeft, kMarginTop + int(row - top) * m_lineHeight),
                width, pal, lo, hi, brk);
        }
    }
    m_painter.End();
    fillBase(kMarginTop + int(lastRow + 1 - top) * m_lineHeight, clip.bottom());
    if (m_caretOn && hasFocus()) {
        const QRect r = CursorRect(m_caret.Position()).translated(0, int(m_topRow - top) * m_lineHeight);
        if (r.intersects(clip))
            p.fillRect(r, pal.brush(QPalette::Text));
    }
    m_painter.Prune(m_topRow, m_visibleRows);
}

QRect TranscriptView::CursorRect(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, m_store.Length());
    const qsizetype row = RowOfPosition(pos);
    if (row < m_topRow || row > m_topRow + m_visibleRows)
        return QRect();
    const auto [s, t] = m_rows.RowSpan(row);
    const QTextLine tl = m_painter.Layout(row, s, t).lineAt(0);
    const qreal x = tl.isValid() ? tl.cursorToX(int(std::clamp(pos, s, t) - s)) : 0;
    const int w = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    return QRect(
        kMarginLeft + int(std::floor(x)), kMarginTop + int(row - m_topRow) * m_lineHeight, w, m_lineHeight);
}

// The caret's whole row: cheaper than laying the row out to find the caret.
void TranscriptView::dirtyCaret()
{
    if (hasFocus()) {
        const qsizetype row = RowOfPosition(m_caret.Position());
        updateRows(row, row);
    }
}

void TranscriptView::updateRows(qsizetype firstRow, qsizetype lastRow)
{
    // Kept as rows, not pixels: the view may scroll before the frame.
    if (firstRow > lastRow)
        return;
    m_dirtyLo = std::min(m_dirtyLo, firstRow);
    m_dirtyHi = std::max(m_dirtyHi, lastRow);
    scheduleFrame();
}

void TranscriptView::updatePositions(qsizetype from, qsizetype to)
{
    updateRows(RowOfPosition(from), RowOfPosition(to));
}

// Repaints at most once a frame: a burst of arrivals costs one paint, not one each.
void TranscriptView::scheduleFrame()
{
    if (m_frameTimer.isActive())
        return;
    const QScreen *s = screen();
    const qreal hz = s ? s->refreshRate() : 60.0;
    const int interval = std::clamp(int(1000.0 / (hz > 1 ? hz : 60.0)), 4, 50);
    // Due now, but not from inside this call: the change handler that follows
    // an append scrolls the box, and the frame must see where it scrolled to.
    if (!m_sinceFrame.isValid() || m_sinceFrame.elapsed() >= interval)
        m_frameTimer.start(0, Qt::PreciseTimer, this);
    else
        m_frameTimer.start(int(interval - m_sinceFrame.elapsed()), Qt::PreciseTimer, this);
}

void TranscriptView::frame()
{
    m_frameTimer.stop();
    m_sinceFrame.start();
    static_cast<TranscriptScrollBar *>(verticalScrollBar())->Flush();
    const qsizetype delta = m_topRow - m_shownTop;
    if (m_fullDirty || std::abs(delta) >= m_visibleRows) {
        viewport()->update();
    } else {
        // Moves what is on screen and paints only the rows that came into view.
        if (delta != 0)
            viewport()->scroll(0, int(-delta) * m_lineHeight,
                QRect(0, kMarginTop, viewport()->width(), viewport()->height() - kMarginTop));
        const qsizetype first = std::max(m_dirtyLo, m_topRow);
        const qsizetype last = std::min(m_dirtyHi, m_topRow + m_visibleRows);
        if (first <= last)
            viewport()->update(QRect(0, kMarginTop + int(first - m_topRow) * m_lineHeight,
                viewport()->width(), int(last - first + 1) * m_lineHeight));
    }
    m_shownTop = m_topRow;
    m_fullDirty = false;
    m_dirtyLo = std::numeric_limits<qsizetype>::max();
    m_dirtyHi = -1;
}

bool TranscriptView::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Paint: {
        // The frame; drawn as enabled whatever the state.
        QPainter p(this);
        QStyleOptionFrame opt;
        initStyleOption(&opt);
        if (!isEnabled()) {
            opt.state |= QStyle::State_Enabled;
            opt.palette.setCurrentColorGroup(enabledGroup(this));
        }
        style()->drawControl(QStyle::CE_ShapedFrame, &opt, &p, this);
        // With the focus the frame's outer line takes the highlight, as the
        // compose box's does: the caret alone may be scrolled out of view.
        if (hasFocus()) {
            p.setPen(opt.palette.color(QPalette::Highlight));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        return true;
    }
    case QEvent::ShortcutOverride: {
        auto *ke = static_cast<QKeyEvent *>(e);
        if (ke == QKeySequence::Copy || ke == QKeySequence::SelectAll) {
            e->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::event(e);
}

// ---- scrolling -----------------------------------------------------------

qsizetype TranscriptView::maxTopRow() const { return std::max<qsizetype>(0, m_rows.Total() - m_visibleRows); }

void TranscriptView::setTopRow(qsizetype row)
{
    row = std::clamp<qsizetype>(row, 0, maxTopRow());
    if (row == m_topRow)
        return;
    m_topRow = row;
    scheduleFrame(); // the frame scrolls what is on screen
    syncScrollBar();
}

void TranscriptView::syncScrollBar()
{
    QScrollBar *sb = verticalScrollBar();
    // Nobody needs to hear of it: with the bar always shown, the range signal would
    // only make the scroll area lay out its children again, once per arrival.
    const QSignalBlocker quiet(sb);
    m_syncing = true;
    const int max = int(std::min<qsizetype>(maxTopRow(), INT_MAX));
    if (sb->maximum() != max || sb->minimum() != 0)
        sb->setRange(0, max);
    if (sb->pageStep() != int(m_visibleRows))
        sb->setPageStep(int(m_visibleRows));
    const int v = int(std::min<qsizetype>(m_topRow, INT_MAX));
    if (sb->value() != v)
        sb->setValue(v);
    m_syncing = false;
    scheduleFrame();
}

void TranscriptView::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    const qsizetype v = verticalScrollBar()->value();
    if (v != m_topRow) {
        m_topRow = v;
        scheduleFrame();
    }
}

void TranscriptView::resizeEvent(QResizeEvent *) { relayout(false); }

void TranscriptView::EnsureVisible(qsizetype pos)
{
    const qsizetype row = RowOfPosition(pos);
    if (row < m_topRow)
        setTopRow(row);
    else if (row >= m_topRow + m_visibleRows)
        setTopRow(row - m_visibleRows + 1);
}

// ---- caret and selection -------------------------------------------------

qsizetype TranscriptView::SelStart() const { return m_caret.SelStart(); }
qsizetype TranscriptView::SelLength() const { return m_caret.SelLength(); }

void TranscriptView::SetSelStart(qsizetype pos)
{
    m_caret.ForgetColumn();
    setCaret(std::clamp<qsizetype>(pos, 0, m_store.Length()), false);
}

void TranscriptView::Select(qsizetype anchor, qsizetype caret)
{
    const qsizetype oldA = m_caret.Anchor(), oldC = m_caret.Position();
    dirtyCaret();
    m_caret.Select(anchor, caret);
    caretMoved(oldA, oldC);
}

void TranscriptView::SelectAll() { Select(0, m_store.Length()); }

QString TranscriptView::SelectedText() const { return m_store.Mid(SelStart(), SelLength()); }

// The clipboard gets the platform's line end; the transcript keeps its CR LF.
QString TranscriptView::ClipboardText() const
{
    QString t = SelectedText();
#ifndef Q_OS_WIN
    // CR LF goes first; replacing lone CRs first would turn each pair into two line ends.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(u'\r', u'\n');
#endif
    return t;
}

void TranscriptView::Copy()
{
    if (m_caret.HasSelection())
        QGuiApplication::clipboard()->setText(ClipboardText());
}

void TranscriptView::copyToSelectionClipboard()
{
    QClipboard *cb = QGuiApplication::clipboard();
    if (m_caret.HasSelection() && cb->supportsSelection())
        cb->setText(ClipboardText(), QClipboard::Selection);
}

void TranscriptView::setCaret(qsizetype pos, bool extend)
{
    const qsizetype oldA = m_caret.Anchor(), oldC = m_caret.Position();
    dirtyCaret();
    m_caret.Place(pos, extend);
    caretMoved(oldA, oldC);
}

void TranscriptView::moveCaret(TranscriptCaret::Motion m, bool extend)
{
    const qsizetype oldA = m_caret.Anchor(), oldC = m_caret.Position();
    dirtyCaret();
    m_caret.Move(m, extend, m_visibleRows);
    if (m == TranscriptCaret::Motion::NextPage)
        setTopRow(m_topRow + m_visibleRows);
    else if (m == TranscriptCaret::Motion::PrevPage)
        setTopRow(m_topRow - m_visibleRows);
    caretMoved(oldA, oldC);
}

// After the caret or the anchor moved: the caret in view, the rows whose
// selection changed repainted, the caret shown, screen readers told.
void TranscriptView::caretMoved(qsizetype oldA, qsizetype oldC)
{
    EnsureVisible(m_caret.Position());
    selectionChanged(oldA, oldC);
    restartBlink();
    notifyCaret();
}

void TranscriptView::selectionChanged(qsizetype oldA, qsizetype oldC)
{
    const qsizetype oldLo = std::min(oldA, oldC), oldHi = std::max(oldA, oldC);
    const qsizetype newLo = SelStart(), newHi = newLo + SelLength();
    const bool oldEmpty = oldLo == oldHi, newEmpty = newLo == newHi;
    if ((oldEmpty && newEmpty) || (oldLo == newLo && oldHi == newHi))
        return;
    if (oldEmpty)
        updatePositions(newLo, newHi);
    else if (newEmpty)
        updatePositions(oldLo, oldHi);
    else {
        updatePositions(std::min(oldLo, newLo), std::max(oldLo, newLo));
        updatePositions(std::min(oldHi, newHi), std::max(oldHi, newHi));
    }
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent ev(
            this, int(std::min<qsizetype>(newLo, INT_MAX)), int(std::min<qsizetype>(newHi, INT_MAX)));
        ev.setCursorPosition(int(std::min<qsizetype>(m_caret.Position(), INT_MAX)));
        QAccessible::updateAccessibility(&ev);
    }
}

void TranscriptView::notifyCaret()
{
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent ev(this, int(std::min<qsizetype>(m_caret.Position(), INT_MAX)));
        QAccessible::updateAccessibility(&ev);
    }
}

// Shows the caret at once after a move. The blink timer keeps running (restarting
// it for every arrival would cost more than the arrival); its next tick leaves
// the caret on if it moved since the last one.
void TranscriptView::restartBlink()
{
    if (!hasFocus()) {
        m_blinkTimer.stop();
        m_caretOn = false;
        return;
    }
    m_caretOn = true;
    m_caretMoved = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash >= 2 && !m_blinkTimer.isActive())
        m_blinkTimer.start(flash / 2, this);
    else if (flash < 2)
        m_blinkTimer.stop();
    dirtyCaret();
}

qsizetype TranscriptView::PositionAt(QPointF p) const
{
    const qsizetype row = m_topRow + qsizetype(std::floor((p.y() - kMarginTop) / m_lineHeight));
    return m_caret.PositionInRow(row, float(p.x() - kMarginLeft));
}

// ---- input ---------------------------------------------------------------

void TranscriptView::keyPressEvent(QKeyEvent *e)
{
    if (e == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (e == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    using Motion = TranscriptCaret::Motion;
    static const struct {
        QKeySequence::StandardKey move, select;
        Motion motion;
    } keys[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Motion::NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Motion::PrevChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Motion::NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Motion::PrevWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Motion::NextRow},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Motion::PrevRow},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Motion::NextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Motion::PrevPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Motion::RowStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Motion::RowEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Motion::Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Motion::End},
    };
    for (const auto &k : keys) {
        if (e->matches(k.move)) {
            moveCaret(k.motion, false);
            return;
        }
        if (e->matches(k.select)) {
            moveCaret(k.motion, true);
            return;
        }
    }
    // Typing, pasting and cutting do nothing here; let the window see the key.
    e->ignore();
}

void TranscriptView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_caret.ForgetColumn();
    m_lastMouse = e->position();
    m_selecting = true;
    setCaret(PositionAt(e->position()), e->modifiers() & Qt::ShiftModifier);
}

void TranscriptView::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    m_lastMouse = e->position();
    const bool outside = m_lastMouse.y() < 0 || m_lastMouse.y() >= viewport()->height();
    if (outside && !m_autoScrollTimer.isActive())
        m_autoScrollTimer.start(50, this);
    else if (!outside)
        m_autoScrollTimer.stop();
    setCaret(PositionAt(m_lastMouse), true);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_selecting = false;
    m_autoScrollTimer.stop();
    copyToSelectionClipboard();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const auto [lo, hi] = wordAt(m_store, PositionAt(e->position()));
    Select(lo, hi);
    m_selecting = false;
    copyToSelectionClipboard();
}

void TranscriptView::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(m_caret.HasSelection());
    connect(copy, &QAction::triggered, this, &TranscriptView::Copy);
    menu.addSeparator();
    QAction *all = menu.addAction(tr("Select &All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(m_store.Length() > 0);
    connect(all, &QAction::triggered, this, &TranscriptView::SelectAll);
    menu.exec(e->globalPos());
}

void TranscriptView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    update(); // the frame
    restartBlink();
}

void TranscriptView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    update();
    if (m_caretOn)
        viewport()->update(CursorRect(m_caret.Position()));
    restartBlink();
}

void TranscriptView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == m_frameTimer.timerId()) {
        frame();
    } else if (e->timerId() == m_blinkTimer.timerId()) {
        const bool on = m_caretMoved || !m_caretOn;
        m_caretMoved = false;
        if (on != m_caretOn) {
            m_caretOn = on;
            viewport()->update(CursorRect(m_caret.Position())); // the caret's rectangle only
        }
    } else if (e->timerId() == m_autoScrollTimer.timerId()) {
        setTopRow(m_topRow + (m_lastMouse.y() < 0 ? -1 : 1));
        setCaret(PositionAt(m_lastMouse), true);
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

void TranscriptView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    switch (e->type()) {
    case QEvent::FontChange:
        fontChanged();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ActivationChange: // the colour group may change
    case QEvent::EnabledChange:
        m_painter.Forget();
        m_fullDirty = true;
        scheduleFrame();
        break;
    default:
        break;
    }
}

// ---- font flags ----------------------------------------------------------

bool TranscriptView::FontBold() const { return font().bold(); }
bool TranscriptView::FontItalic() const { return font().italic(); }
bool TranscriptView::FontUnderline() const { return font().underline(); }

void TranscriptView::SetFontBold(bool on)
{
    // setFont brings a font change event, which wraps the whole transcript again, so an unchanged
    // flag returns early. The same holds for the other two setters.
    if (FontBold() == on)
        return;
    QFont f = font();
    f.setBold(on);
    setFont(f);
}

void TranscriptView::SetFontItalic(bool on)
{
    if (FontItalic() == on)
        return;
    QFont f = font();
    f.setItalic(on);
    setFont(f);
}

void TranscriptView::SetFontUnderline(bool on)
{
    if (FontUnderline() == on)
        return;
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

} // namespace form
