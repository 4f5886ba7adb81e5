#pragma once
// A plain model of the roster's rules, written for being obviously right rather
// than fast: a vector of entries, the pairwise repeat sweep, the three-step
// leaver search and the pending removals. Ids are given out as chat::Roster
// gives them (1, 2, 3, ... for each entry accepted), so the two can be run side
// by side on the same calls and compared entry by entry.
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace reference {

// The sweep as the list box's original routine does it, on anything with
// ListCount(), List(i) and RemoveItem(i): for each entry, remove every later
// entry equal to it, looking at the same index again after each removal.
template<class ListLike> void pairwiseRemoveDuplicates(ListLike &list)
{
    for (int i = 0; i < list.ListCount(); ++i) {
        const QString text = list.List(i);
        int j = i + 1;
        while (j < list.ListCount()) {
            if (list.List(j) == text)
                list.RemoveItem(j);
            else
                ++j;
        }
    }
}

class Roster {
public:
    static constexpr int kMaxEntries = 32767;
    static constexpr std::int64_t kRemovalDelayMs = 2000;

    struct Entry {
        std::uint64_t id;
        QString text;
    };

    bool AddItem(const QString &text)
    {
        if (int(entries.size()) >= kMaxEntries)
            return false;
        entries.push_back({nextId++, text});
        return true;
    }

    bool RemoveItem(int index)
    {
        if (index < 0 || index >= ListCount())
            return false;
        if (entries[std::size_t(index)].id == selectedId)
            selectedId = 0;
        entries.erase(entries.begin() + index);
        return true;
    }

    void Clear()
    {
        entries.clear();
        pending.clear();
        selectedId = 0;
        leaverId = 0;
    }

    int ListCount() const { return int(entries.size()); }
    QString List(int index) const
    {
        return index >= 0 && index < ListCount() ? entries[std::size_t(index)].text : QString();
    }
    int ListIndex() const { return rowOf(selectedId); }
    bool SetListIndex(int index)
    {
        if (index == -1) {
            selectedId = 0;
            return true;
        }
        if (index < 0 || index >= ListCount())
            return false;
        selectedId = entries[std::size_t(index)].id;
        return true;
    }

    void RemoveDuplicateItems() { pairwiseRemoveDuplicates(*this); }

    int FindLeaver(QStringView name) const
    {
        if (name.isEmpty())
            return -1;
        for (int i = 0; i < ListCount(); ++i)
            if (QStringView(entries[std::size_t(i)].text) == name)
                return i;
        for (int i = 0; i < ListCount(); ++i)
            if (QStringView(entries[std::size_t(i)].text).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        for (int i = 0; i < ListCount(); ++i)
            if (QStringView(entries[std::size_t(i)].text).startsWith(name, Qt::CaseInsensitive))
                return i;
        return -1;
    }

    int SelectLeaver(QStringView name)
    {
        const int row = FindLeaver(name);
        leaverId = row >= 0 ? entries[std::size_t(row)].id : 0;
        selectedId = leaverId;
        return row;
    }

    std::int64_t ScheduleRemoval(std::int64_t nowMs)
    {
        pending.push_back({nowMs + kRemovalDelayMs, leaverId});
        return NextDueIn(nowMs);
    }

    bool RemoveDue(std::int64_t nowMs)
    {
        // Earliest due first; among equal times, the earlier notice first.
        for (;;) {
            std::size_t next = pending.size();
            for (std::size_t k = 0; k < pending.size(); ++k)
                if (pending[k].dueMs <= nowMs &&
                    (next == pending.size() || pending[k].dueMs < pending[next].dueMs))
                    next = k;
            if (next == pending.size())
                break;
            const std::uint64_t id = pending[next].entryId;
            pending.erase(pending.begin() + std::ptrdiff_t(next));
            const int row = rowOf(id);
            if (row >= 0)
                RemoveItem(row);
        }
        return !pending.empty();
    }

    std::int64_t NextDueIn(std::int64_t nowMs) const
    {
        if (pending.empty())
            return -1;
        std::int64_t due = pending.front().dueMs;
        for (const Pending &p : pending)
            due = p.dueMs < due ? p.dueMs : due;
        return due > nowMs ? due - nowMs : 0;
    }

    int PendingCount() const { return int(pending.size()); }
    std::uint64_t EntryId(int index) const
    {
        return index >= 0 && index < ListCount() ? entries[std::size_t(index)].id : 0;
    }

    struct Pending {
        std::int64_t dueMs;
        std::uint64_t entryId;
    };

    std::vector<Entry> entries;
    std::vector<Pending> pending;
    std::uint64_t nextId = 1;
    std::uint64_t selectedId = 0;
    std::uint64_t leaverId = 0;

private:
    int rowOf(std::uint64_t id) const
    {
        if (id == 0)
            return -1;
        for (int i = 0; i < ListCount(); ++i)
            if (entries[std::size_t(i)].id == id)
                return i;
        return -1;
    }
};

} // namespace reference
