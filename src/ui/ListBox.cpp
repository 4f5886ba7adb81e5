#include "ui/ListBox.h"

#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QScrollBar>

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
    connect(m_roster, &QAbstractItemModel::modelAboutToBeReset, this, &ListBox::entriesAboutToGo);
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
    m_topEntry = m_roster->EntryId(verticalScrollBar()->value());
}

void ListBox::entriesGone()
{
    // When the current row goes, the view makes the next row current and, in
    // single selection, selects it; the roster has no selection then, so take
    // that back.
    showRosterSelection();
    // Keep the first entry at or below the old top (the first one that stayed)
    // at the top, instead of letting the rows below slide up under the view.
    if (m_topEntry != 0) {
        verticalScrollBar()->setValue(m_roster->FirstRowFromEntry(m_topEntry));
        m_topEntry = 0;
    }
    m_entriesChanging = false;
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
