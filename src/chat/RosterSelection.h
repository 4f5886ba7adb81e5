#pragma once
// The roster's selection as Qt's selection model, for a list view to show and
// to change. The roster decides what is selected: a view's click or key goes
// to Roster::SetListIndex, and the roster's choice (the leaver's search, a
// removal that leaves nothing selected) is shown here, the current row moved
// to it. What a view does to the selection by itself while entries go (it
// would select the row after a removed current one) is not the user's doing,
// and is not taken.
#include "chat/Roster.h"

#include <QItemSelectionModel>

namespace chat {

class RosterSelection : public QItemSelectionModel {
    Q_OBJECT
public:
    // `roster` must outlive the selection.
    explicit RosterSelection(Roster *roster);
    ~RosterSelection() override;

    using QItemSelectionModel::select;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;

private:
    void entriesAboutToChange();
    void entriesChanged();
    void showRoster();

    Roster *m_roster;
    // Set while the roster removes entries, and while the roster's choice is shown.
    bool m_entriesChanging = false;
    bool m_showing = false;
};

} // namespace chat
