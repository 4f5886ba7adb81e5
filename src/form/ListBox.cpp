#include "form/ListBox.h"

#include "form/GlyphRows.h"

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

// One entry a row, its glyphs whole: the row is as tall as the font's real
// extents, and the text sits on the same baseline in every row.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        return QSize(
            2 * kTextIndent + option.fontMetrics.horizontalAdvance(text), RowMetricsFor(option.font).height);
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
        const RowMetrics m = RowMetricsFor(option.font);
        p->drawText(QPointF(option.rect.left() + kTextIndent, option.rect.top() + m.baseline),
            index.data(Qt::DisplayRole).toString());
        p->restore();
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor =
                option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            if (const QWidget *w = option.widget)
                w->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, w);
        }
    }
};

} // namespace

ListBox::ListBox(QWidget *parent) : ListBox(nullptr, parent) { }

ListBox::ListBox(chat::Roster *roster, QWidget *parent)
    : QListView(parent), m_roster(roster ? roster : new chat::Roster(this))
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

    // These run before the view's own handlers (connected by setModel below),
    // so the guard is up before the view moves the current row.
    connect(m_roster, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ListBox::entriesAboutToGo);
    connect(m_roster, &QAbstractItemModel::layoutAboutToBeChanged, this, &ListBox::entriesAboutToGo);
    connect(m_roster, &QAbstractItemModel::modelAboutToBeReset, this, &ListBox::entriesAboutToReset);
    setModel(m_roster);
    // And these after the view's and the selection model's, to undo what they did.
    connect(m_roster, &QAbstractItemModel::rowsRemoved, this, &ListBox::entriesGone);
    connect(m_roster, &QAbstractItemModel::layoutChanged, this, &ListBox::entriesGone);
    connect(m_roster, &QAbstractItemModel::modelReset, this, &ListBox::entriesGone);

    connect(m_roster, &chat::Roster::selectedEntryChanged, this, [this] {
        if (!m_entriesChanging)
            showRosterSelection();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ListBox::takeUserSelection);
}

ListBox::~ListBox() = default;

void ListBox::entriesAboutToGo()
{
    m_entriesChanging = true;
    // Several removals may come before the view lays itself out again: the
    // first one's top entry is the one to keep.
    if (m_topEntry == 0)
        m_topEntry = m_roster->EntryId(verticalScrollBar()->value());
}

void ListBox::entriesAboutToReset()
{
    m_entriesChanging = true;
    m_topEntry = 0;
}

void ListBox::entriesGone()
{
    // When the current row goes, the view makes the next row current and, in
    // single selection, selects it; the roster has no selection then, so take
    // that back.
    showRosterSelection();
    m_entriesChanging = false;
    if (m_topEntry != 0)
        scheduleDelayedItemsLayout();
}

void ListBox::doItemsLayout()
{
    QListView::doItemsLayout();
    // Put the first entry at or below the old top (the first one that stayed)
    // back at the top, instead of letting the rows below slide up under the
    // view. Done once per layout, not per removed row: scrolling before the
    // layout is done would lay the whole list out each time.
    if (m_topEntry != 0 && !m_entriesChanging)
        verticalScrollBar()->setValue(m_roster->FirstRowFromEntry(std::exchange(m_topEntry, 0)));
}

void ListBox::showRosterSelection()
{
    QItemSelectionModel *sm = selectionModel();
    const QScopedValueRollback guard(m_showingSelection, true);
    const int row = m_roster->ListIndex();
    if (row < 0) {
        if (sm->hasSelection())
            sm->clearSelection();
        if (sm->currentIndex().isValid())
            sm->clearCurrentIndex();
        return;
    }
    const QModelIndex index = m_roster->index(row);
    if (!sm->isSelected(index) || sm->selectedIndexes().size() != 1)
        sm->select(index, QItemSelectionModel::ClearAndSelect);
    if (sm->currentIndex() != index)
        sm->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void ListBox::takeUserSelection()
{
    if (m_showingSelection || m_entriesChanging)
        return;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    m_roster->SetListIndex(selected.isEmpty() ? -1 : selected.first().row());
}

int ListBox::RowHeight() const { return RowMetricsFor(font()).height; }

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
