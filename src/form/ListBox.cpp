#include "form/ListBox.h"

#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <utility>

namespace ui {

ListBox::ListBox(QWidget *parent) : QListView(parent), m_roster(new chat::Roster(this))
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole entries per scroll step, as a list box scrolls: the scroll bar's value
    // is then the row at the top.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setUniformItemSizes(true);
    setWordWrap(false);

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

} // namespace ui
