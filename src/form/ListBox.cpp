#include "form/ListBox.h"

#include "form/GlyphRows.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <utility>

namespace form {

namespace {

constexpr int kTopMargin = 1;
constexpr int kTextIndent = 2;

// A list box's focus rectangle: dotted, around the whole row, whether the
// focus came by the keyboard or the mouse.
void drawFocusRect(QPainter *p, const QRect &r, const QColor &colour)
{
    p->save();
    QPen pen(colour, 0, Qt::CustomDashLine);
    pen.setDashPattern({1, 1});
    pen.setCosmetic(true);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(0, 0, -1, -1));
    p->restore();
}

// One entry a row, its glyphs whole: the row is as tall as the font's real
// extents, and the text sits on the same baseline in every row.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        return QSize(
            2 * kTextIndent + option.fontMetrics.horizontalAdvance(text), rowMetricsFor(option.font).height);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active)                                ? QPalette::Active
                                                                                   : QPalette::Inactive;
        if (selected)
            p->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        p->save();
        p->setClipRect(option.rect);
        p->setFont(option.font);
        p->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const RowMetrics m = rowMetricsFor(option.font);
        p->drawText(QPointF(option.rect.left() + kTextIndent, option.rect.top() + m.baseline),
            index.data(Qt::DisplayRole).toString());
        p->restore();
        if (option.state & QStyle::State_HasFocus)
            drawFocusRect(p, option.rect,
                option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    }
};

} // namespace

ListBox::ListBox(QWidget *parent) : QListView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole entries per scroll step, as a list box scrolls: the scroll bar's value
    // is then the row at the top.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new EntryDelegate(this));
    // The margin above the first row shows the list's own background.
    setViewportMargins(0, kTopMargin, 0, 0);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

ListBox::~ListBox() = default;

void ListBox::ShowModel(QAbstractItemModel *m, QItemSelectionModel *selection, int keyRole)
{
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    m_keyRole = keyRole;
    m_topKey = 0;
    // These run before the view's own handlers (connected by setModel below),
    // so the top entry is read before the view moves anything.
    connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ListBox::rowsGoing);
    connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ListBox::entriesAboutToGo);
    connect(m, &QAbstractItemModel::layoutAboutToBeChanged, this, &ListBox::entriesAboutToGo);
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, &ListBox::entriesAboutToReset);
    setModel(m);
    // And these after the view's own.
    connect(m, &QAbstractItemModel::rowsInserted, this, &ListBox::rowsCame);
    connect(m, &QAbstractItemModel::rowsRemoved, this, &ListBox::entriesGone);
    connect(m, &QAbstractItemModel::layoutChanged, this, &ListBox::entriesGone);
    connect(m, &QAbstractItemModel::modelReset, this, &ListBox::entriesGone);
    if (selection) {
        QItemSelectionModel *own = selectionModel();
        setSelectionModel(selection);
        if (own != selection)
            delete own;
    }
}

int ListBox::ListCount() const { return model() ? model()->rowCount() : 0; }

QString ListBox::List(int index) const
{
    if (index < 0 || index >= ListCount())
        return QString();
    return model()->index(index, 0).data(Qt::EditRole).toString();
}

int ListBox::ListIndex() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

bool ListBox::SetListIndex(int index)
{
    if (!selectionModel())
        return false;
    if (index == -1) {
        selectionModel()->clearSelection();
        return true;
    }
    if (index < 0 || index >= ListCount())
        return false;
    selectionModel()->setCurrentIndex(model()->index(index, 0), QItemSelectionModel::ClearAndSelect);
    return true;
}

std::uint64_t ListBox::keyOf(int row) const
{
    if (m_keyRole < 0 || row < 0 || row >= ListCount())
        return 0;
    return model()->index(row, 0).data(m_keyRole).toULongLong();
}

int ListBox::firstRowFromKey(std::uint64_t key) const
{
    int lo = 0, hi = ListCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (keyOf(mid) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void ListBox::entriesAboutToGo()
{
    m_entriesChanging = true;
    // Several removals may come before the view lays itself out again: the
    // first one's top entry is the one to keep.
    if (m_topKey == 0)
        m_topKey = keyOf(verticalScrollBar()->value());
}

// A screen reader learns of each entry that comes or goes as it does for any
// list: as a child added or removed. Told before a row goes, while it is
// still there to name, and after one comes.
void ListBox::rowsGoing(const QModelIndex &parent, int first, int last)
{
    // The view would make the next row current and, with it, select it for a
    // moment; with no current row left it does neither.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.parent() == parent && current.row() >= first && current.row() <= last &&
        selectionModel())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    if (!QAccessible::isActive())
        return;
    for (int row = last; row >= first; --row) {
        QAccessibleEvent gone(this, QAccessible::ObjectDestroyed);
        gone.setChild(row);
        QAccessible::updateAccessibility(&gone);
    }
}

void ListBox::rowsCame(const QModelIndex &, int first, int last)
{
    if (!QAccessible::isActive())
        return;
    for (int row = first; row <= last; ++row) {
        QAccessibleEvent came(this, QAccessible::ObjectCreated);
        came.setChild(row);
        QAccessible::updateAccessibility(&came);
    }
}

void ListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (hasFocus())
        QListView::currentChanged(current, previous);
    else
        // All QListView adds is the focus event.
        QAbstractItemView::currentChanged(current, previous); // NOLINT(bugprone-parent-virtual-call)
}

void ListBox::focusInEvent(QFocusEvent *e)
{
    // The focus rectangle goes round the current entry: the selected one, else the first.
    if (!currentIndex().isValid() && ListCount() > 0 && selectionModel())
        selectionModel()->setCurrentIndex(
            model()->index(std::max(0, ListIndex()), 0), QItemSelectionModel::NoUpdate);
    QListView::focusInEvent(e);
}

void ListBox::paintEvent(QPaintEvent *e)
{
    QListView::paintEvent(e);
    // An empty list with the focus shows the rectangle where its first entry would be.
    if (hasFocus() && ListCount() == 0) {
        QPainter p(viewport());
        drawFocusRect(&p, QRect(0, 0, viewport()->width(), RowHeight()), palette().color(QPalette::Text));
    }
}

void ListBox::entriesAboutToReset()
{
    m_entriesChanging = true;
    m_topKey = 0;
}

void ListBox::entriesGone()
{
    m_entriesChanging = false;
    if (m_topKey != 0)
        scheduleDelayedItemsLayout();
}

void ListBox::doItemsLayout()
{
    QListView::doItemsLayout();
    // Put the first entry at or below the old top (the first one that stayed)
    // back at the top, instead of letting the rows below slide up under the
    // view. Done once per layout, not per removed row: scrolling before the
    // layout is done would lay the whole list out each time.
    if (m_topKey != 0 && !m_entriesChanging)
        verticalScrollBar()->setValue(firstRowFromKey(std::exchange(m_topKey, 0)));
}

int ListBox::RowHeight() const { return rowMetricsFor(font()).height; }

void ListBox::fitWholeRows()
{
    // On a scaled screen the rows' viewport ends between two device pixels
    // when the list's height has the wrong parity, and is rounded out over the
    // frame's bottom line: a pixel between them keeps the line.
    const int bottom = devicePixelRatioF() == 1.0 ? 0 : 1;
    if (viewportMargins().bottom() != bottom)
        setViewportMargins(0, kTopMargin, 0, bottom);
    if (m_askedHeight < 0)
        return;
    const int chrome = 2 * frameWidth() + kTopMargin + bottom;
    const int rows = std::max(1, (m_askedHeight - chrome) / RowHeight());
    const int want = chrome + rows * RowHeight();
    m_fittedHeight = want;
    if (want != height()) {
        const QScopedValueRollback guard(m_fitting, true);
        resize(width(), want);
    }
}

void ListBox::resizeEvent(QResizeEvent *e)
{
    // The viewport's resizes come here too, so read the box's own height. A
    // hidden box gets its resize events late, the fitted size among them.
    if (!m_fitting && height() != m_fittedHeight)
        m_askedHeight = height();
    QListView::resizeEvent(e);
    if (!m_fitting)
        fitWholeRows();
}

void ListBox::changeEvent(QEvent *e)
{
    QListView::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
        fitWholeRows();
}

} // namespace form
