#include "chat/Roster.h"

#include <QSet>
#include <algorithm>

namespace chat {

Roster::Roster(QObject *parent) : QAbstractListModel(parent) { }

Roster::~Roster() = default;

bool Roster::AddItem(const QString &text)
{
    // The list cannot count further; the arrival is dropped and the program goes on.
    if (ListCount() >= kMaxEntries)
        return false;
    const int row = ListCount();
    beginInsertRows(QModelIndex(), row, row);
    m_entries.push_back({m_nextId++, text});
    m_addedSinceSweep = true;
    endInsertRows();
    return true;
}

bool Roster::RemoveItem(int index)
{
    if (index < 0 || index >= ListCount())
        return false;
    removeRow(index);
    return true;
}

void Roster::removeRow(int row)
{
    const bool wasSelected = m_entries[std::size_t(row)].id == m_selectedId;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(m_entries.begin() + row);
    // Nothing moves up into the selection: a removed selected entry leaves none.
    if (wasSelected)
        m_selectedId = 0;
    endRemoveRows();
    if (wasSelected)
        emit SelectedEntryChanged();
}

void Roster::Clear()
{
    const bool hadSelection = m_selectedId != 0;
    beginResetModel();
    m_entries.clear();
    // The pending removals' entries are gone, so they have nothing left to remove.
    m_pending.clear();
    m_selectedId = 0;
    m_leaverId = 0;
    m_addedSinceSweep = false;
    endResetModel();
    if (hadSelection)
        emit SelectedEntryChanged();
}

QString Roster::List(int index) const
{
    if (index < 0 || index >= ListCount())
        return QString();
    return m_entries[std::size_t(index)].text;
}

int Roster::ListIndex() const { return m_selectedId ? RowOfEntry(m_selectedId) : -1; }

bool Roster::SetListIndex(int index)
{
    if (index == -1) {
        select(0);
        return true;
    }
    if (index < 0 || index >= ListCount())
        return false;
    select(m_entries[std::size_t(index)].id);
    return true;
}

void Roster::select(std::uint64_t id)
{
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    emit SelectedEntryChanged();
}

void Roster::RemoveDuplicateItems()
{
    // Removing entries never makes a new repeat, so only additions call for a sweep.
    if (!m_addedSinceSweep)
        return;
    m_addedSinceSweep = false;

    const int n = ListCount();
    std::vector<int> newRow(std::size_t(n), -1);
    int kept = 0;
    {
        // Views into the entries' own texts: nothing is copied, and the texts are
        // left alone until the set is gone.
        QSet<QStringView> seen;
        seen.reserve(n);
        for (int i = 0; i < n; ++i) {
            const qsizetype before = seen.size();
            seen.insert(QStringView(m_entries[std::size_t(i)].text));
            if (seen.size() != before)
                newRow[std::size_t(i)] = kept++;
        }
    }
    if (kept == n)
        return;

    // One layout change for the whole sweep: a view re-lays itself out once
    // instead of once per removed row.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from) {
        const int r = newRow[std::size_t(index.row())];
        to.append(r < 0 ? QModelIndex() : createIndex(r, index.column()));
    }
    changePersistentIndexList(from, to);

    bool selectionGone = false;
    std::size_t w = 0;
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
        if (newRow[i] < 0) {
            if (m_entries[i].id == m_selectedId)
                selectionGone = true;
            continue;
        }
        if (w != i)
            m_entries[w] = std::move(m_entries[i]);
        ++w;
    }
    m_entries.resize(w);
    if (selectionGone)
        m_selectedId = 0;
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    if (selectionGone)
        emit SelectedEntryChanged();
}

int Roster::FindLeaver(QStringView name) const
{
    if (name.isEmpty())
        return -1;
    // Exact first, so BOB and bob stay different users and BOB does not take BOBBY.
    const auto first = [this](auto &&matches) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (matches(QStringView(m_entries[i].text)))
                return int(i);
        return -1;
    };
    int row = first([name](QStringView t) { return t == name; });
    if (row < 0)
        row = first([name](QStringView t) { return t.compare(name, Qt::CaseInsensitive) == 0; });
    if (row < 0)
        row = first([name](QStringView t) { return t.startsWith(name, Qt::CaseInsensitive); });
    return row;
}

int Roster::SelectLeaver(QStringView name)
{
    const int row = FindLeaver(name);
    m_leaverId = row >= 0 ? m_entries[std::size_t(row)].id : 0;
    select(m_leaverId);
    return row;
}

std::int64_t Roster::ScheduleRemoval(std::int64_t nowMs)
{
    const Pending p{nowMs + kRemovalDelayMs, m_leaverId};
    const auto at = std::upper_bound(m_pending.begin(), m_pending.end(), p.dueMs,
        [](std::int64_t due, const Pending &q) { return due < q.dueMs; });
    m_pending.insert(at, p);
    return NextDueIn(nowMs);
}

bool Roster::RemoveDue(std::int64_t nowMs)
{
    while (!m_pending.empty() && m_pending.front().dueMs <= nowMs) {
        const std::uint64_t id = m_pending.front().entryId;
        m_pending.erase(m_pending.begin());
        // Held by identity: whatever is selected now, or a newer entry with the
        // same text, is not this leaver.
        const int row = id ? RowOfEntry(id) : -1;
        if (row >= 0)
            removeRow(row);
    }
    return !m_pending.empty();
}

std::int64_t Roster::NextDueIn(std::int64_t nowMs) const
{
    if (m_pending.empty())
        return -1;
    return std::max<std::int64_t>(0, m_pending.front().dueMs - nowMs);
}

std::uint64_t Roster::EntryId(int index) const
{
    if (index < 0 || index >= ListCount())
        return 0;
    return m_entries[std::size_t(index)].id;
}

int Roster::FirstRowFromEntry(std::uint64_t id) const
{
    // Entries are only ever appended, so ids rise from top to bottom.
    const auto it = std::lower_bound(
        m_entries.begin(), m_entries.end(), id, [](const Entry &e, std::uint64_t v) { return e.id < v; });
    return int(it - m_entries.begin());
}

int Roster::RowOfEntry(std::uint64_t id) const
{
    const int row = FirstRowFromEntry(id);
    return row < ListCount() && m_entries[std::size_t(row)].id == id ? row : -1;
}

QString Roster::DisplayText(QStringView text)
{
    // Only the start of a long entry can show in the list's width; laying out
    // megabytes of it would freeze the window at every repaint.
    bool cut = false;
    if (text.size() > kMaxShown) {
        qsizetype n = kMaxShown;
        if (text[n - 1].isHighSurrogate())
            --n;
        text = text.first(n);
        cut = true;
    }
    QString shown;
    shown.reserve(text.size() + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'\r':
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            Q_FALLTHROUGH();
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\u0085':
        case u'\u2028':
        case u'\u2029':
            shown.append(QChar(kLineBreakSymbol));
            break;
        default:
            shown.append(QChar(c));
        }
    }
    if (cut)
        shown.append(u'\u2026');
    return shown;
}

int Roster::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ListCount(); }

QVariant Roster::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= ListCount())
        return QVariant();
    const QString &text = m_entries[std::size_t(index.row())].text;
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(text);
    case kRawTextRole:
        return text;
    case kEntryIdRole:
        return QVariant::fromValue<qulonglong>(m_entries[std::size_t(index.row())].id);
    default:
        return QVariant();
    }
}

Qt::ItemFlags Roster::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace chat
