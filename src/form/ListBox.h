#pragma once
// A list box: a single-selection list view over any list of items, drawn as
// plain text on one row each (a model that shows a line break inside an entry
// draws it as a symbol of its own). The selection may be the model's own
// (a selection model it hands in), so that the model decides what is selected
// and the box only shows it and passes the user's clicks and keys on.
// As a desktop list box does, it shows whole rows only (its height shrinks to
// a whole number of them), has no horizontal scroll bar, and leaves a small
// margin above the first row.
#include <QListView>

#include <cstdint>

namespace form {

class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget *parent = nullptr);
    ~ListBox() override;

    // Shows `model`, which must outlive the box; `selection`, over the same
    // model, is the box's selection when given. A model whose rows hold keys
    // in `keyRole` that rise from the top row down (1 and up) keeps the entry
    // at the top in its place while rows above it go.
    void ShowModel(QAbstractItemModel *model, QItemSelectionModel *selection = nullptr, int keyRole = -1);

    int ListCount() const;
    // The entry's own text (its edit role); empty for an index out of range.
    QString List(int index) const;
    // -1 when nothing is selected.
    int ListIndex() const;
    // Selects as a click would; -1 clears the selection. False, and nothing
    // changed, for any other index out of range.
    bool SetListIndex(int index);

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
    std::uint64_t keyOf(int row) const;
    int firstRowFromKey(std::uint64_t key) const;

    int m_keyRole = -1;
    // Set while the model removes entries: the view lays itself out afterwards.
    bool m_entriesChanging = false;
    // The key of the entry at the top of the view before a removal, until the
    // view has laid itself out again.
    std::uint64_t m_topKey = 0;
    // The height the window gave the box; it shows the whole rows that fit in it.
    int m_askedHeight = -1;
    int m_fittedHeight = -1;
    bool m_fitting = false;
};

} // namespace form
