#pragma once
// The roster of users online: one entry per roster-channel arrival, in arrival
// order, with one selected entry at most, the repeat sweep and the delayed
// removal of users who left. No widgets and no clock: callers pass the time in.
#include <QAbstractListModel>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace chat {

class Roster : public QAbstractListModel {
    Q_OBJECT
public:
    // Counts and indexes are 16-bit signed values for the window's handlers.
    static constexpr int kMaxEntries = 32767;
    // A user who left is removed this long after the leave notice came.
    static constexpr std::int64_t kRemovalDelayMs = 2000;
    // The entry's text exactly as it arrived, in the role a view reads an
    // item's own value from (DisplayRole shows line breaks as a symbol).
    static constexpr int kRawTextRole = Qt::EditRole;
    // The entry's id (see EntryId): rising from the top row to the bottom one.
    static constexpr int kEntryIdRole = Qt::UserRole;
    // What a row shows for a line break: the row stays one line high.
    static constexpr char16_t kLineBreakSymbol = u'\u21B5';
    // Characters of an entry the list shows; a longer one ends in an ellipsis.
    static constexpr qsizetype kMaxShown = 256;

    explicit Roster(QObject *parent = nullptr);
    ~Roster() override;

    // Appends one entry holding all of `text`. False, and nothing added, when full.
    bool AddItem(const QString &text);
    // False, and nothing removed, for an index out of range.
    bool RemoveItem(int index);
    // Empties the roster; pending removals are dropped with the entries.
    void Clear();

    int ListCount() const { return int(m_entries.size()); }
    // Empty for an index out of range.
    QString List(int index) const;
    // -1 when nothing is selected.
    int ListIndex() const;
    // -1 clears the selection; false, and nothing changed, for any other index out of range.
    bool SetListIndex(int index);

    // Keeps the first entry of each text (compared code unit by code unit) and
    // removes every later repeat, all in one layout change. Costs nothing when
    // no entry was added since the last sweep.
    void RemoveDuplicateItems();

    // The first entry equal to `name`; else the first equal to it with letter
    // case ignored; else the first that begins with it, case ignored; else -1.
    // An empty name finds nothing.
    int FindLeaver(QStringView name) const;
    // Selects what FindLeaver answers (-1 clears the selection) and remembers
    // that entry for the next ScheduleRemoval. Returns the new ListIndex.
    int SelectLeaver(QStringView name);
    // Schedules removal of the entry the last SelectLeaver found (nothing, if it
    // found none) kRemovalDelayMs after `nowMs`. Returns the delay in ms until the
    // earliest pending removal is due.
    std::int64_t ScheduleRemoval(std::int64_t nowMs);
    // Carries out every removal due at `nowMs`; an entry that is gone by then
    // removes nothing. Returns whether removals are still pending.
    bool RemoveDue(std::int64_t nowMs);
    // Ms until the earliest pending removal is due (0 if overdue), -1 if none pending.
    std::int64_t NextDueIn(std::int64_t nowMs) const;
    int PendingCount() const { return int(m_pending.size()); }

    // Every entry has an id of its own, never reused: 1 for the first entry
    // added, counting up by one for each entry accepted. Rows are in id order.
    std::uint64_t EntryId(int index) const;
    int RowOfEntry(std::uint64_t id) const; // -1 when that entry is gone
    int FirstRowFromEntry(std::uint64_t id) const; // first row whose id >= id; ListCount() if none

    static QString DisplayText(QStringView text);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // The selected entry changed (not emitted when only its row moves).
    void SelectedEntryChanged();

private:
    struct Entry {
        std::uint64_t id;
        QString text;
    };
    struct Pending {
        std::int64_t dueMs;
        std::uint64_t entryId; // 0: the search found nobody
    };

    void select(std::uint64_t id);
    void removeRow(int row);

    std::vector<Entry> m_entries;
    std::vector<Pending> m_pending; // in due order
    std::uint64_t m_nextId = 1;
    std::uint64_t m_selectedId = 0;
    std::uint64_t m_leaverId = 0;
    bool m_addedSinceSweep = false;
};

} // namespace chat
