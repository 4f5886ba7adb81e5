// The roster's list box with a real list view: what the user sees selected and
// where the view stays scrolled while entries go.
#include "chat/Roster.h"
#include "chat/RosterSelection.h"
#include "form/ListBox.h"

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>

namespace {

// A shown list box over a roster holding `texts`, small enough to scroll,
// bound to the roster as the window binds List1.
struct Shown {
    chat::Roster roster;
    chat::RosterSelection selection{&roster};
    form::ListBox box;
    explicit Shown(const QStringList &texts)
    {
        box.ShowModel(&roster, &selection, chat::Roster::kEntryIdRole);
        box.resize(160, 200);
        for (const QString &t : texts)
            roster.AddItem(t);
        box.show();
        if (!QTest::qWaitForWindowExposed(&box))
            qWarning("list box not exposed");
        Settle();
    }
    void Settle() { QCoreApplication::processEvents(); }
    QString Top() const { return box.indexAt(QPoint(2, 2)).data(chat::Roster::kRawTextRole).toString(); }
    void Click(int row)
    {
        QTest::mouseClick(
            box.viewport(), Qt::LeftButton, {}, box.visualRect(box.model()->index(row, 0)).center());
    }
    QModelIndexList ViewSelection() const { return box.selectionModel()->selectedIndexes(); }
};

QStringList numbered(int n, const QString &prefix)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QString::number(i);
    return out;
}

} // namespace

class RosterViewTest : public QObject {
    Q_OBJECT
private slots:
    void userClickAndKeysSetListIndex();
    void removingSelectedEntrySelectsNothing_data();
    void removingSelectedEntrySelectsNothing();
    void removingCurrentRowKeepsSelection();
    void entriesAboveGoSelectionAndTopStay_data();
    void entriesAboveGoSelectionAndTopStay();
    void leaverIsHighlighted();
    void entryWithLineBreakIsOneRow();
    void plainModelWithTheViewsOwnSelection();
};

void RosterViewTest::userClickAndKeysSetListIndex()
{
    Shown s({"ANN", "BOB", "CAT", "DAN"});
    QCOMPARE(s.roster.ListIndex(), -1);
    s.Click(2);
    QCOMPARE(s.roster.ListIndex(), 2);
    QTest::keyClick(&s.box, Qt::Key_Down);
    QCOMPARE(s.roster.ListIndex(), 3);
    s.roster.SetListIndex(-1);
    QVERIFY(s.ViewSelection().isEmpty());
    s.roster.SetListIndex(1);
    QCOMPARE(s.ViewSelection().size(), 1);
    QCOMPARE(s.ViewSelection().first().row(), 1);
}

void RosterViewTest::removingSelectedEntrySelectsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("row");

    // The view would make the next (or, at the end, the previous) row current and select it.
    for (const char *how : {"RemoveItem", "RemoveDue", "sweep", "Clear"}) {
        QTest::addRow("%s, first", how) << how << 0;
        QTest::addRow("%s, middle", how) << how << 2;
        QTest::addRow("%s, last", how) << how << 4;
    }
}

void RosterViewTest::removingSelectedEntrySelectsNothing()
{
    QFETCH(QString, how);
    QFETCH(int, row);
    const QStringList texts{"ANN", "BOB", "CAT", "DAN", "EVE"};
    // For the sweep, the selected entry is a later repeat of the one above it.
    QStringList shown = texts;
    if (how == u"sweep")
        shown.insert(row + 1, texts[row]);
    Shown s(shown);
    const int selected = how == u"sweep" ? row + 1 : row;
    s.Click(selected);
    QCOMPARE(s.roster.ListIndex(), selected);

    if (how == u"RemoveItem") {
        QVERIFY(s.roster.RemoveItem(selected));
    } else if (how == u"RemoveDue") {
        s.roster.SelectLeaver(texts[row]);
        s.roster.ScheduleRemoval(0);
        QVERIFY(!s.roster.RemoveDue(2000));
    } else if (how == u"sweep") {
        s.roster.RemoveDuplicateItems();
    } else {
        s.roster.Clear();
    }
    s.Settle();
    QCOMPARE(s.roster.ListIndex(), -1);
    QVERIFY(s.ViewSelection().isEmpty());
    QVERIFY(!s.box.currentIndex().isValid());
}

void RosterViewTest::removingCurrentRowKeepsSelection()
{
    // Tabbing into the list gives its first row the focus frame without
    // selecting it; when that row goes the view would select its successor.
    Shown s({"ANN", "BOB", "CAT"});
    s.box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&s.box));
    QFocusEvent tabIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&s.box, &tabIn);
    QCOMPARE(s.box.currentIndex().row(), 0);
    QCOMPARE(s.roster.ListIndex(), -1);
    QVERIFY(s.roster.RemoveItem(0));
    s.Settle();
    QCOMPARE(s.roster.ListIndex(), -1);
    QVERIFY(s.ViewSelection().isEmpty());

    // Likewise with an entry selected and the focus frame moved off it.
    s.Click(1);
    s.box.selectionModel()->setCurrentIndex(s.box.model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QVERIFY(s.roster.RemoveItem(0));
    s.Settle();
    QCOMPARE(s.roster.ListIndex(), 0);
    QCOMPARE(s.roster.List(0), QString("CAT"));
    QCOMPARE(s.ViewSelection().size(), 1);
}

void RosterViewTest::entriesAboveGoSelectionAndTopStay_data()
{
    QTest::addColumn<QStringList>("leavers"); // none: a sweep
    QTest::addColumn<QString>("topAfter");

    QTest::newRow("sweep") << QStringList{} << "U40";
    QTest::newRow("leaver above") << QStringList{"U3"} << "U40";
    QTest::newRow("two leavers above at once") << QStringList{"U3", "U38"} << "U40";
    QTest::newRow("top entry is the leaver") << QStringList{"U40"} << "U41";
}

void RosterViewTest::entriesAboveGoSelectionAndTopStay()
{
    QFETCH(QStringList, leavers);
    QFETCH(QString, topAfter);
    // U0..U99, with 30 repeats of U0..U29 mixed in above U40.
    QStringList texts = numbered(100, "U");
    for (int i = 0; i < 30; ++i)
        texts.insert(35 + i, "U" + QString::number(i));
    Shown s(texts);
    const int u40 = int(texts.indexOf("U40"));
    const int u45 = int(texts.indexOf("U45"));
    s.box.verticalScrollBar()->setValue(u40);
    s.Settle();
    QCOMPARE(s.Top(), QString("U40"));
    s.Click(u45);
    QCOMPARE(s.roster.List(s.roster.ListIndex()), QString("U45"));

    if (leavers.isEmpty()) {
        s.roster.RemoveDuplicateItems();
        QCOMPARE(s.roster.ListCount(), 100);
    } else {
        // The leavers are highlighted (and scrolled to); the user scrolls back
        // and clicks U45 again before the removals are due.
        for (const QString &name : leavers) {
            s.roster.SelectLeaver(name);
            s.roster.ScheduleRemoval(0);
        }
        s.box.verticalScrollBar()->setValue(u40);
        s.Settle();
        s.Click(u45);
        s.roster.RemoveDue(2000);
    }
    s.Settle();
    QCOMPARE(s.Top(), topAfter);
    QCOMPARE(s.roster.List(s.roster.ListIndex()), QString("U45"));
    QCOMPARE(s.ViewSelection().size(), 1);
    QCOMPARE(s.ViewSelection().first().row(), s.roster.ListIndex());
}

void RosterViewTest::leaverIsHighlighted()
{
    Shown s(numbered(60, "U"));
    QCOMPARE(s.roster.SelectLeaver(u"u55"), 55);
    s.Settle();
    QCOMPARE(s.ViewSelection().size(), 1);
    QCOMPARE(s.ViewSelection().first().row(), 55);
    // Shown: the view has scrolled to it.
    QVERIFY(s.box.viewport()->rect().contains(s.box.visualRect(s.box.model()->index(55, 0))));
    QCOMPARE(s.roster.SelectLeaver(u""), -1);
    QVERIFY(s.ViewSelection().isEmpty());
}

void RosterViewTest::entryWithLineBreakIsOneRow()
{
    Shown s({"ANN", "BOB\r\nCAT\nDAN", "EVE"});
    QCOMPARE(s.roster.ListCount(), 3);
    const QRect plain = s.box.visualRect(s.box.model()->index(0, 0));
    const QRect broken = s.box.visualRect(s.box.model()->index(1, 0));
    QCOMPARE(broken.height(), plain.height());
    QCOMPARE(s.box.visualRect(s.box.model()->index(2, 0)).top(), broken.bottom() + 1);
    QCOMPARE(s.box.sizeHintForIndex(s.box.model()->index(1, 0)).height(),
        s.box.sizeHintForIndex(s.box.model()->index(0, 0)).height());
}

void RosterViewTest::plainModelWithTheViewsOwnSelection()
{
    // The list box knows nothing of the roster: any list of strings will do.
    QStringListModel model({"ANN", "BOB", "CAT"});
    form::ListBox box;
    box.ShowModel(&model);
    QCOMPARE(box.ListCount(), 3);
    QCOMPARE(box.List(1), QString("BOB"));
    QCOMPARE(box.List(3), QString());
    QCOMPARE(box.ListIndex(), -1);
    QVERIFY(box.SetListIndex(2));
    QCOMPARE(box.ListIndex(), 2);
    QVERIFY(!box.SetListIndex(3));
    QCOMPARE(box.ListIndex(), 2);
    QVERIFY(box.SetListIndex(-1));
    QCOMPARE(box.ListIndex(), -1);
}

QTEST_MAIN(RosterViewTest)
#include "tst_roster_view.moc"
