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
    Look look() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
    }
    // A new range or value repaints the bar at the box's next frame, and only
    // when the handle has moved or an end is reached or left: while lines
    // stream in, it mostly has not.
    void flush()
    {
        if (std::exchange(changed_, false) && (touched_ || look() != painted_))
            update();
    }

protected:
    void sliderChange(SliderChange) override { changed_ = true; }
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
            touched_ = true; // its look changes in ways look() does not see
            break;
        default:
            break;
        }
        return QScrollBar::event(e);
    }
    void paintEvent(QPaintEvent *e) override
    {
        painted_ = look();
        touched_ = false;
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
    Look painted_;
    bool touched_ = true;
    bool changed_ = false;
};

} // namespace

TranscriptView::TranscriptView(QWidget *parent) : QAbstractScrollArea(parent)
{
    TranscriptAccessible::install();
    setVerticalScrollBar(new TranscriptScrollBar(Qt::Vertical));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    rows_.Reset();
    fontChanged();
}

TranscriptView::~TranscriptView() = default;

// ---- text ----------------------------------------------------------------

QString TranscriptView::Text() const { return store_.text(); }
qsizetype TranscriptView::Length() const { return store_.length(); }
const TranscriptStore &TranscriptView::Store() const { return store_; }

void TranscriptView::SetText(const QString &text)
{
    QString old;
    const bool a11y = QAccessible::isActive();
    if (a11y)
        old = store_.text();
    store_.clear();
    rows_.Reset();
    painter_.Forget();
    caret_.Reset();
    topRow_ = 0;
    if (!text.isEmpty()) {
        store_.append(text);
        rows_.WrapFrom(0);
    }
    syncScrollBar();
    fullDirty_ = true;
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
    const qsizetype oldLength = store_.length();
    const qsizetype oldRows = rows_.Total();
    const qsizetype lastLine = store_.lineCount() - 1;
    store_.append(block);
    rows_.WrapFrom(lastLine);
    syncScrollBar();
    updateRows(oldRows - 1, rows_.Total() - 1);
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent ev(this, int(std::min<qsizetype>(oldLength, INT_MAX)), block.toString());
        QAccessible::updateAccessibility(&ev);
    }
    emit Change();
}

qsizetype TranscriptView::RowOfPosition(qsizetype pos) const { return rows_.RowOfPosition(pos); }

void TranscriptView::rewrapAll()
{
    rows_.RewrapAll();
    painter_.Forget();
}

AdvanceCache &TranscriptView::advances() const
{
    // Measured when first needed: the box gets its real font before any text.
    if (!adv_)
        adv_ = std::make_unique<AdvanceCache>(UprightFont(font()));
    return *adv_;
}

void TranscriptView::fontChanged()
{
    adv_.reset();
    // A slanted row is as tall as the upright one it is made from.
    const QFont drawn = UprightFont(font());
    const RowMetrics m = RowMetricsFor(drawn);
    lineHeight_ = m.height;
    painter_.SetFont(drawn, m.baseline, m.height, SlantsByHand(font()));
    relayout(true);
}

void TranscriptView::updateMetrics()
{
    wrapWidth_ = float(std::max(1, viewport()->width() - kMarginLeft - kMarginRight));
    rows_.SetWidth(wrapWidth_);
    painter_.SetWidth(wrapWidth_);
    visibleRows_ = std::max(1, (viewport()->height() - kMarginTop) / lineHeight_);
}

// Re-wraps (when asked or when the width changed) and keeps the view where it
// was: at the end if it was there, else on the text that was at its top.
void TranscriptView::relayout(bool rewrap)
{
    const bool atEnd = topRow_ >= maxTopRow();
    const qsizetype topPos = rows_.RowSpan(topRow_).first;
    const float oldWidth = wrapWidth_;
    updateMetrics();
    if (rewrap || oldWidth != wrapWidth_) {
        rewrapAll();
        topRow_ = RowOfPosition(topPos);
    }
    topRow_ = std::clamp<qsizetype>(atEnd ? maxTopRow() : topRow_, 0, maxTopRow());
    syncScrollBar();
    fullDirty_ = true;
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
        shownTop_ = topRow_;
    const qsizetype top = shownTop_;
    // Background where no row lies, in bands no taller than a few rows: the
    // raster engine hands tall fills to a thread pool, which costs more than it
    // saves here.
    const auto fillBase = [&](int from, int to) {
        for (int y = std::max(from, clip.top()); y <= std::min(to, clip.bottom()); y += 48)
            p.fillRect(QRect(clip.left(), y, clip.width(), std::min(48, std::min(to, clip.bottom()) + 1 - y)),
                pal.brush(QPalette::Base));
    };
    fillBase(clip.top(), kMarginTop - 1);

    const qsizetype selLo = caret_.SelStart();
    const qsizetype selHi = selLo + caret_.SelLength();
    qsizetype row = top + std::max(0, (clip.top() - kMarginTop) / lineHeight_);
    const qsizetype lastRow =
        std::min(rows_.Total() - 1, top + std::max(0, (clip.bottom() - kMarginTop) / lineHeight_));
    std::vector<qsizetype> bounds;
    painter_.Begin(p, pal);
    while (row <= lastRow) {
        const qsizetype line = rows_.LineOfRow(row);
        const qsizetype rows = rows_.RowsOfLine(line);
        const qsizetype k = row - rows_.FirstRowOf(line);
        const qsizetype n = std::min(rows - k, lastRow - row + 1);
        rows_.RowBounds(line, k, n, bounds);
        const qsizetype lineEnd = store_.lineEnd(line);
        const bool breakSelected = line + 1 < store_.lineCount() && selLo <= lineEnd && selHi > lineEnd;
        for (qsizetype i = 0; i < n; ++i, ++row) {
            const qsizetype s = bounds[std::size_t(i)];
            const qsizetype t = bounds[std::size_t(i + 1)];
            const bool selected = selLo < selHi && selLo < t && selHi > s;
            const qsizetype lo = selected ? std::max(selLo, s) - s : -1;
            const qsizetype hi = selected ? std::min(selHi, t) - s : -1;
            const bool brk = breakSelected && k + i == rows - 1;
            // Drawn straight onto the screen: a new or moving row is drawn once,
            // and a still screen is kept by the window's backing store.
            painter_.Draw(p, row, s, t, QPoint(kMarginLeft, kMarginTop + int(row - top) * lineHeight_), width,
                pal, lo, hi, brk);
        }
    }
    painter_.End();
    fillBase(kMarginTop + int(lastRow + 1 - top) * lineHeight_, clip.bottom());
    if (caretOn_ && hasFocus()) {
        const QRect r = CursorRect(caret_.Position()).translated(0, int(topRow_ - top) * lineHeight_);
        if (r.intersects(clip))
            p.fillRect(r, pal.brush(QPalette::Text));
    }
    painter_.Prune(topRow_, visibleRows_);
}

QRect TranscriptView::CursorRect(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, store_.length());
    const qsizetype row = RowOfPosition(pos);
    if (row < topRow_ || row > topRow_ + visibleRows_)
        return QRect();
    const auto [s, t] = rows_.RowSpan(row);
    const QTextLine tl = painter_.Layout(row, s, t).lineAt(0);
    const qreal x = tl.isValid() ? tl.cursorToX(int(std::clamp(pos, s, t) - s)) : 0;
    const int w = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    return QRect(
        kMarginLeft + int(std::floor(x)), kMarginTop + int(row - topRow_) * lineHeight_, w, lineHeight_);
}

// The caret's whole row: cheaper than laying the row out to find the caret.
void TranscriptView::dirtyCaret()
{
    if (hasFocus()) {
        const qsizetype row = RowOfPosition(caret_.Position());
        updateRows(row, row);
    }
}

void TranscriptView::updateRows(qsizetype firstRow, qsizetype lastRow)
{
    // Kept as rows, not pixels: the view may scroll before the frame.
    if (firstRow > lastRow)
        return;
    dirtyLo_ = std::min(dirtyLo_, firstRow);
    dirtyHi_ = std::max(dirtyHi_, lastRow);
    scheduleFrame();
}

void TranscriptView::updatePositions(qsizetype from, qsizetype to)
{
    updateRows(RowOfPosition(from), RowOfPosition(to));
}

// Repaints at most once a frame: a burst of arrivals costs one paint, not one each.
void TranscriptView::scheduleFrame()
{
    if (frameTimer_.isActive())
        return;
    const QScreen *s = screen();
    const qreal hz = s ? s->refreshRate() : 60.0;
    const int interval = std::clamp(int(1000.0 / (hz > 1 ? hz : 60.0)), 4, 50);
    // Due now, but not from inside this call: the change handler that follows
    // an append scrolls the box, and the frame must see where it scrolled to.
    if (!sinceFrame_.isValid() || sinceFrame_.elapsed() >= interval)
        frameTimer_.start(0, Qt::PreciseTimer, this);
    else
        frameTimer_.start(int(interval - sinceFrame_.elapsed()), Qt::PreciseTimer, this);
}

void TranscriptView::frame()
{
    frameTimer_.stop();
    sinceFrame_.start();
    static_cast<TranscriptScrollBar *>(verticalScrollBar())->flush();
    const qsizetype delta = topRow_ - shownTop_;
    if (fullDirty_ || std::abs(delta) >= visibleRows_) {
        viewport()->update();
    } else {
        // Moves what is on screen and paints only the rows that came into view.
        if (delta != 0)
            viewport()->scroll(0, int(-delta) * lineHeight_,
                QRect(0, kMarginTop, viewport()->width(), viewport()->height() - kMarginTop));
        const qsizetype first = std::max(dirtyLo_, topRow_);
        const qsizetype last = std::min(dirtyHi_, topRow_ + visibleRows_);
        if (first <= last)
            viewport()->update(QRect(0, kMarginTop + int(first - topRow_) * lineHeight_, viewport()->width(),
                int(last - first + 1) * lineHeight_));
    }
    shownTop_ = topRow_;
    fullDirty_ = false;
    dirtyLo_ = std::numeric_limits<qsizetype>::max();
    dirtyHi_ = -1;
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

qsizetype TranscriptView::maxTopRow() const { return std::max<qsizetype>(0, rows_.Total() - visibleRows_); }

void TranscriptView::setTopRow(qsizetype row)
{
    row = std::clamp<qsizetype>(row, 0, maxTopRow());
    if (row == topRow_)
        return;
    topRow_ = row;
    scheduleFrame(); // the frame scrolls what is on screen
    syncScrollBar();
}

void TranscriptView::syncScrollBar()
{
    QScrollBar *sb = verticalScrollBar();
    // Nobody needs to hear of it: with the bar always shown, the range signal would
    // only make the scroll area lay out its children again, once per arrival.
    const QSignalBlocker quiet(sb);
    syncing_ = true;
    const int max = int(std::min<qsizetype>(maxTopRow(), INT_MAX));
    if (sb->maximum() != max || sb->minimum() != 0)
        sb->setRange(0, max);
    if (sb->pageStep() != int(visibleRows_))
        sb->setPageStep(int(visibleRows_));
    const int v = int(std::min<qsizetype>(topRow_, INT_MAX));
    if (sb->value() != v)
        sb->setValue(v);
    syncing_ = false;
    scheduleFrame();
}

void TranscriptView::scrollContentsBy(int, int)
{
    if (syncing_)
        return;
    const qsizetype v = verticalScrollBar()->value();
    if (v != topRow_) {
        topRow_ = v;
        scheduleFrame();
    }
}

void TranscriptView::resizeEvent(QResizeEvent *) { relayout(false); }

void TranscriptView::EnsureVisible(qsizetype pos)
{
    const qsizetype row = RowOfPosition(pos);
    if (row < topRow_)
        setTopRow(row);
    else if (row >= topRow_ + visibleRows_)
        setTopRow(row - visibleRows_ + 1);
}

// ---- caret and selection -------------------------------------------------

qsizetype TranscriptView::SelStart() const { return caret_.SelStart(); }
qsizetype TranscriptView::SelLength() const { return caret_.SelLength(); }

void TranscriptView::SetSelStart(qsizetype pos)
{
    caret_.ForgetColumn();
    setCaret(std::clamp<qsizetype>(pos, 0, store_.length()), false);
}

void TranscriptView::Select(qsizetype anchor, qsizetype caret)
{
    const qsizetype oldA = caret_.Anchor(), oldC = caret_.Position();
    dirtyCaret();
    caret_.Select(anchor, caret);
    caretMoved(oldA, oldC);
}

void TranscriptView::SelectAll() { Select(0, store_.length()); }

QString TranscriptView::SelectedText() const { return store_.mid(SelStart(), SelLength()); }

// The clipboard gets the platform's line end; the transcript keeps its CR LF.
QString TranscriptView::ClipboardText() const
{
    QString t = SelectedText();
#ifndef Q_OS_WIN
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(u'\r', u'\n');
#endif
    return t;
}

void TranscriptView::Copy()
{
    if (caret_.HasSelection())
        QGuiApplication::clipboard()->setText(ClipboardText());
}

void TranscriptView::copyToSelectionClipboard()
{
    QClipboard *cb = QGuiApplication::clipboard();
    if (caret_.HasSelection() && cb->supportsSelection())
        cb->setText(ClipboardText(), QClipboard::Selection);
}

void TranscriptView::setCaret(qsizetype pos, bool extend)
{
    const qsizetype oldA = caret_.Anchor(), oldC = caret_.Position();
    dirtyCaret();
    caret_.Place(pos, extend);
    caretMoved(oldA, oldC);
}

void TranscriptView::moveCaret(TranscriptCaret::Motion m, bool extend)
{
    const qsizetype oldA = caret_.Anchor(), oldC = caret_.Position();
    dirtyCaret();
    caret_.Move(m, extend, visibleRows_);
    if (m == TranscriptCaret::Motion::NextPage)
        setTopRow(topRow_ + visibleRows_);
    else if (m == TranscriptCaret::Motion::PrevPage)
        setTopRow(topRow_ - visibleRows_);
    caretMoved(oldA, oldC);
}

// After the caret or the anchor moved: the caret in view, the rows whose
// selection changed repainted, the caret shown, screen readers told.
void TranscriptView::caretMoved(qsizetype oldA, qsizetype oldC)
{
    EnsureVisible(caret_.Position());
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
        ev.setCursorPosition(int(std::min<qsizetype>(caret_.Position(), INT_MAX)));
        QAccessible::updateAccessibility(&ev);
    }
}

void TranscriptView::notifyCaret()
{
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent ev(this, int(std::min<qsizetype>(caret_.Position(), INT_MAX)));
        QAccessible::updateAccessibility(&ev);
    }
}

// Shows the caret at once after a move. The blink timer keeps running (restarting
// it for every arrival would cost more than the arrival); its next tick leaves
// the caret on if it moved since the last one.
void TranscriptView::restartBlink()
{
    if (!hasFocus()) {
        blinkTimer_.stop();
        caretOn_ = false;
        return;
    }
    caretOn_ = true;
    caretMoved_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash >= 2 && !blinkTimer_.isActive())
        blinkTimer_.start(flash / 2, this);
    else if (flash < 2)
        blinkTimer_.stop();
    dirtyCaret();
}

qsizetype TranscriptView::PositionAt(QPointF p) const
{
    const qsizetype row = topRow_ + qsizetype(std::floor((p.y() - kMarginTop) / lineHeight_));
    return caret_.PositionInRow(row, float(p.x() - kMarginLeft));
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
    caret_.ForgetColumn();
    lastMouse_ = e->position();
    selecting_ = true;
    setCaret(PositionAt(e->position()), e->modifiers() & Qt::ShiftModifier);
}

void TranscriptView::mouseMoveEvent(QMouseEvent *e)
{
    if (!selecting_ || !(e->buttons() & Qt::LeftButton))
        return;
    lastMouse_ = e->position();
    const bool outside = lastMouse_.y() < 0 || lastMouse_.y() >= viewport()->height();
    if (outside && !autoScrollTimer_.isActive())
        autoScrollTimer_.start(50, this);
    else if (!outside)
        autoScrollTimer_.stop();
    setCaret(PositionAt(lastMouse_), true);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    selecting_ = false;
    autoScrollTimer_.stop();
    copyToSelectionClipboard();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const auto [lo, hi] = WordAt(store_, PositionAt(e->position()));
    Select(lo, hi);
    selecting_ = false;
    copyToSelectionClipboard();
}

void TranscriptView::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(caret_.HasSelection());
    connect(copy, &QAction::triggered, this, &TranscriptView::Copy);
    menu.addSeparator();
    QAction *all = menu.addAction(tr("Select &All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(store_.length() > 0);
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
    if (caretOn_)
        viewport()->update(CursorRect(caret_.Position()));
    restartBlink();
}

void TranscriptView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == frameTimer_.timerId()) {
        frame();
    } else if (e->timerId() == blinkTimer_.timerId()) {
        const bool on = caretMoved_ || !caretOn_;
        caretMoved_ = false;
        if (on != caretOn_) {
            caretOn_ = on;
            viewport()->update(CursorRect(caret_.Position())); // the caret's rectangle only
        }
    } else if (e->timerId() == autoScrollTimer_.timerId()) {
        setTopRow(topRow_ + (lastMouse_.y() < 0 ? -1 : 1));
        setCaret(PositionAt(lastMouse_), true);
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
        painter_.Forget();
        fullDirty_ = true;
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
