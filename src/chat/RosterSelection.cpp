#include "chat/RosterSelection.h"

#include <QScopedValueRollback>

namespace chat {

RosterSelection::RosterSelection(Roster *roster) : QItemSelectionModel(roster), m_roster(roster)
{
    // Connected after the selection model's own handlers and before any view's
    // (a view connects when it is given the model), so the guard is up before a
    // view moves its current row, and the roster's choice is back before it lays out.
    connect(roster, &QAbstractItemModel::rowsAboutToBeRemoved, this, &RosterSelection::entriesAboutToChange);
    connect(
        roster, &QAbstractItemModel::layoutAboutToBeChanged, this, &RosterSelection::entriesAboutToChange);
    connect(roster, &QAbstractItemModel::modelAboutToBeReset, this, &RosterSelection::entriesAboutToChange);
    connect(roster, &QAbstractItemModel::rowsRemoved, this, &RosterSelection::entriesChanged);
    connect(roster, &QAbstractItemModel::layoutChanged, this, &RosterSelection::entriesChanged);
    connect(roster, &QAbstractItemModel::modelReset, this, &RosterSelection::entriesChanged);
    connect(roster, &Roster::SelectedEntryChanged, this, [this] {
        if (!m_entriesChanging)
            showRoster();
    });
}

RosterSelection::~RosterSelection() = default;

void RosterSelection::entriesAboutToChange() { m_entriesChanging = true; }

void RosterSelection::entriesChanged()
{
    m_entriesChanging = false;
    showRoster();
}

void RosterSelection::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if (m_showing) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    if (m_entriesChanging)
        return;
    // One entry at most: what the command makes of the roster's selection.
    int row = (command & Clear) ? -1 : m_roster->ListIndex();
    const QModelIndexList picked = selection.indexes();
    if (!picked.isEmpty()) {
        const int at = picked.first().row();
        if (command & Select)
            row = at;
        else if ((command & Toggle) && row != at)
            row = at;
        else if ((command & (Deselect | Toggle)) && row == at)
            row = -1;
    }
    m_roster->SetListIndex(row);
    showRoster();
}

void RosterSelection::showRoster()
{
    const QScopedValueRollback guard(m_showing, true);
    const int row = m_roster->ListIndex();
    if (row < 0) {
        if (hasSelection())
            clearSelection();
        if (currentIndex().isValid())
            clearCurrentIndex();
        return;
    }
    const QModelIndex index = m_roster->index(row);
    if (!isSelected(index) || selectedIndexes().size() != 1)
        QItemSelectionModel::select(index, ClearAndSelect);
    if (currentIndex() != index)
        setCurrentIndex(index, NoUpdate);
}

} // namespace chat
