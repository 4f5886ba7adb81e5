#pragma once
// The roster's list box: a single-selection list view over a chat::Roster, its
// own or one that outlives it. The roster decides what is selected; the view only shows it and passes
// the user's clicks and keys on. Entries are drawn as plain text on one row each,
// a line break inside an entry shown as chat::Roster::kLineBreakSymbol.
// As a desktop list box does, it shows whole rows only (its height shrinks to
// a whole number of them), has no horizontal scroll bar, and leaves a small
// margin above the first row.
#include "chat/Roster.h"

#include <QListView>
#include <cstdint>

namespace form {

class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget *parent = nullptr);
    // Shows `roster`, which must outlive the list box; its own roster when null.
    explicit ListBox(chat::Roster *roster, QWidget *parent = nullptr);
    ~ListBox() override;

    chat::Roster *roster() const { return m_roster; }

    bool AddItem(const QString &text) { return m_roster->AddItem(text); }
    bool RemoveItem(int index) { return m_roster->RemoveItem(index); }
    void Clear() { m_roster->Clear(); }
    int ListCount() const { return m_roster->ListCount(); }
    QString List(int index) const { return m_roster->List(index); }
    int ListIndex() const { return m_roster->ListIndex(); }
    bool SetListIndex(int index) { return m_roster->SetListIndex(index); }

    void RemoveDuplicateItems() { m_roster->RemoveDuplicateItems(); }
    int FindLeaver(QStringView name) const { return m_roster->FindLeaver(name); }
    int SelectLeaver(QStringView name) { return m_roster->SelectLeaver(name); }
    std::int64_t ScheduleRemoval(std::int64_t nowMs) { return m_roster->ScheduleRemoval(nowMs); }
    bool RemoveDue(std::int64_t nowMs) { return m_roster->RemoveDue(nowMs); }
    std::int64_t NextDueIn(std::int64_t nowMs) const { return m_roster->NextDueIn(nowMs); }

    void doItemsLayout() override;
    int RowHeight() const;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    // The current entry moves with the roster's selection too; a screen reader
    // hears of it as a focus move only while the list has the focus.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void fitWholeRows();
    void entriesAboutToGo();
    void rowsGoing(const QModelIndex &parent, int first, int last);
    void rowsCame(const QModelIndex &parent, int first, int last);
    void entriesAboutToReset();
    void entriesGone();
    void showRosterSelection();
    void takeUserSelection();

    chat::Roster *m_roster;
    // Set while the roster removes entries: what the view's own machinery does to
    // the selection then is not the user's doing.
    bool m_entriesChanging = false;
    bool m_showingSelection = false;
    // The entry at the top of the view before a removal, by id, until the view
    // has laid itself out again.
    std::uint64_t m_topEntry = 0;
    // The height the window gave the box; it shows the whole rows that fit in it.
    int m_askedHeight = -1;
    int m_fittedHeight = -1;
    bool m_fitting = false;
};

} // namespace form
