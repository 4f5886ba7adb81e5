// The roster's rules without any widget: the sweep, the leaver search and the
// delayed removals, driven by a clock the test passes in.
#include "chat/Roster.h"
#include "chat/Session.h"
#include "support/RosterReference.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

// Reads through ListCount and List alone, so the same helper turns both chat::Roster and
// reference::Roster into plain string lists that QCOMPARE can set side by side.
template<class R> QStringList entries(const R &r)
{
    QStringList out;
    for (int i = 0; i < r.ListCount(); ++i)
        out << r.List(i);
    return out;
}

// QVERIFY returns from this helper, not from the test that called it: a refused add marks the test
// as failed, but the caller carries on with a shorter roster.
void fill(chat::Roster &r, const QStringList &texts)
{
    for (const QString &t : texts)
        QVERIFY(r.AddItem(t));
}

// The session's leave timeline on a clock the test moves. The removal timer
// ticks when it is due; `text4` is what the window's hidden box shows of the
// leaver, for whom the session has run the search.
struct LeaveTimeline {
    chat::Session session;
    // Bound to the session's own roster, so it has to be declared after `session`: members are
    // initialised in declaration order.
    chat::Roster &roster = session.Roster();
    QString text4;
    // Milliseconds. The session reads it through the clock lambda, so assigning it is all it takes
    // to move time.
    std::int64_t now = 0;

    // Both lambdas capture `this`, so the object has to stay where it was built while the session
    // can still call them.
    LeaveTimeline()
    {
        session.SetClock([this] { return now; });
        QObject::connect(
            &session, &chat::Session::LeaverChanged, &session, [this](const QString &name) { text4 = name; });
    }
    void Leave(const QString &name) { session.Arrived(chat::Channel::Leave, name); }
    // A negative due time stands for a stopped timer.
    bool TimerOn() const { return session.RemovalDueAt() >= 0; }
    // Plays the ticks due up to and including `to`. The due time is read again after each tick
    // because a tick can leave a later removal waiting: with notices at 0 and 500, RunUntil(2500)
    // ticks at 2000 and then at 2500.
    void RunUntil(std::int64_t to)
    {
        while (TimerOn() && session.RemovalDueAt() <= to) {
            // The clock is moved to the due time before the tick, so the session sees the moment
            // the timer would have fired and not the later `to`.
            now = session.RemovalDueAt();
            session.RemovalTimerTick();
        }
        now = to;
    }
};

} // namespace

// QtTest calls a slot named with `_data` to supply the rows for the test of the same name, so the
// two have to be renamed together.
class RosterTest : public QObject {
    Q_OBJECT
private slots:
    void sweep_data();
    void sweep();
    void sweepKeepsSelectedEntry_data();
    void sweepKeepsSelectedEntry();
    void sweepIsOneBatchAndIdleSweepDoesNothing();
    void sweepMatchesPairwiseOnRandomLists();
    void findLeaver_data();
    void findLeaver();
    void leave_data();
    void leave();
    void randomOperationsMatchReference();
    void removingSelectedEntryLeavesNoSelection();
    void arrivalIsOneEntry_data();
    void arrivalIsOneEntry();
    void fullRosterDropsArrivals();
    void outOfRangeChangesNothing();
};

void RosterTest::sweep_data()
{
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("first of each kept, in order")
        << QStringList{"ANN", "BOB", "ANN", "ANN", "CAT", "BOB"} << QStringList{"ANN", "BOB", "CAT"};
    // The fourth text repeats "bob" and the fifth repeats "BOB"; "BOB " with its blank equals
    // neither, so three entries stay.
    QTest::newRow("case and trailing blank count")
        << QStringList{"BOB", "bob", "BOB ", "bob", "BOB"} << QStringList{"BOB", "bob", "BOB "};
    QTest::newRow("empty roster") << QStringList{} << QStringList{};
    QTest::newRow("one entry") << QStringList{"ANN"} << QStringList{"ANN"};
    QTest::newRow("run of repeats") << QStringList{"A", "A", "A", "A"} << QStringList{"A"};
    QTest::newRow("empty texts are texts") << QStringList{"", "x", ""} << QStringList{"", "x"};
    QTest::newRow("prefix is no repeat")
        << QStringList{"BOB", "BOBBY", "BO"} << QStringList{"BOB", "BOBBY", "BO"};
    // CR LF and a bare LF make different texts, so the last entry alone is a repeat, of the first.
    QTest::newRow("line breaks count") << QStringList{"ANN\r\nBOB", "ANN", "ANN\nBOB", "ANN\r\nBOB"}
                                       << QStringList{"ANN\r\nBOB", "ANN", "ANN\nBOB"};
}

void RosterTest::sweep()
{
    QFETCH(QStringList, arrivals);
    QFETCH(QStringList, kept);
    chat::Roster r;
    fill(r, arrivals);
    r.RemoveDuplicateItems();
    QCOMPARE(entries(r), kept);
    QCOMPARE(r.ListCount(), int(kept.size()));
}

void RosterTest::sweepKeepsSelectedEntry_data()
{
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("listIndexAfter");

    // The sweep drops rows 2, 3 and 5, so old rows 0, 1, 4 and 6 become 0 to 3. That is where 4 ->
    // 2 and 6 -> 3 below come from.
    const QStringList arrivals{"ANN", "BOB", "ANN", "ANN", "CAT", "BOB", "DAN"};
    QTest::newRow("repeats above go") << arrivals << 4 << 2;
    QTest::newRow("last entry") << arrivals << 6 << 3;
    QTest::newRow("first entry") << arrivals << 0 << 0;
    // Row 3 is a repeated ANN. Its selection is lost with it and does not pass to the equal ANN
    // kept at row 0.
    QTest::newRow("selected repeat goes") << arrivals << 3 << -1;
    QTest::newRow("nothing selected") << arrivals << -1 << -1;
}

void RosterTest::sweepKeepsSelectedEntry()
{
    QFETCH(QStringList, arrivals);
    QFETCH(int, selected);
    QFETCH(int, listIndexAfter);
    chat::Roster r;
    fill(r, arrivals);
    QVERIFY(r.SetListIndex(selected));
    // Taken before the sweep, because rows shift. Comparing ids afterwards shows that the
    // selection still sits on the same entry, which an equal row number or text would not prove.
    const std::uint64_t id = r.EntryId(selected);
    r.RemoveDuplicateItems();
    QCOMPARE(r.ListIndex(), listIndexAfter);
    if (listIndexAfter >= 0)
        QCOMPARE(r.EntryId(listIndexAfter), id);
}

void RosterTest::sweepIsOneBatchAndIdleSweepDoesNothing()
{
    chat::Roster r;
    fill(r, {"ANN", "BOB", "ANN", "CAT", "BOB", "ANN"});
    // Persistent indexes follow their entry through a model change. CAT has one repeat above it
    // and must move from row 3 to 2; row 4 is the second BOB, whose index must become invalid.
    QPersistentModelIndex cat = r.index(3);
    QPersistentModelIndex repeat = r.index(4);
    QSignalSpy removed(&r, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy layout(&r, &QAbstractItemModel::layoutChanged);

    r.RemoveDuplicateItems();
    QCOMPARE(entries(r), (QStringList{"ANN", "BOB", "CAT"}));
    // Three rows go with a single layout change and no row removal signals, so a view is updated
    // once however many repeats there were.
    QCOMPARE(layout.size(), 1);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(cat.row(), 2);
    QVERIFY(!repeat.isValid());

    // Nothing added since: nothing to do, no signal at all.
    r.RemoveDuplicateItems();
    QCOMPARE(layout.size(), 1);

    // A removal alone makes no repeat; an arrival does.
    r.RemoveItem(0);
    r.RemoveDuplicateItems();
    QCOMPARE(layout.size(), 1);
    r.AddItem("DAN");
    r.RemoveDuplicateItems();
    QCOMPARE(layout.size(), 1); // no repeat, so no change either
    // The roster is now BOB, CAT, DAN, BOB, so this sweep has a repeat to drop and the layout
    // count rises to 2.
    r.AddItem("BOB");
    r.RemoveDuplicateItems();
    QCOMPARE(layout.size(), 2);
    QCOMPARE(entries(r), (QStringList{"BOB", "CAT", "DAN"}));
}

void RosterTest::sweepMatchesPairwiseOnRandomLists()
{
    // Few, short texts, so repeats are common; some differ only by case, a
    // blank, a line break or length.
    const QStringList alphabet{"a", "A", "b", "a ", "", "ab", "\u00e9", "\u00c9", "a\nb", "bb"};
    // A fixed seed gives the same lists on each run, so a failing round can be repeated.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        chat::Roster r;
        reference::Roster ref;
        const int n = int(rng.bounded(0, 48));
        for (int i = 0; i < n; ++i) {
            QString text = alphabet[int(rng.bounded(alphabet.size()))];
            // A third of the texts get a second piece, so equal texts also arise by different
            // routes: "a" + "b" equals the ready-made "ab", and "b" + "b" equals "bb".
            if (rng.bounded(3) == 0)
                text += alphabet[int(rng.bounded(alphabet.size()))];
            r.AddItem(text);
            ref.AddItem(text);
        }
        const int selected = n ? int(rng.bounded(-1, n)) : -1;
        r.SetListIndex(selected);
        ref.SetListIndex(selected);

        r.RemoveDuplicateItems();
        ref.RemoveDuplicateItems();
        QCOMPARE(entries(r), entries(ref));
        // Equal texts cannot show which of several namesakes survived; the ids can. This needs
        // both models to number their entries alike.
        for (int i = 0; i < ref.ListCount(); ++i)
            QCOMPARE(r.EntryId(i), ref.EntryId(i));
        QCOMPARE(r.ListIndex(), ref.ListIndex());
    }
}

// The rows pin down a ranking: an exactly equal entry first, then one equal but for case, then one
// that starts with the name, case ignored. A better rank wins over a higher place in the list.
void RosterTest::findLeaver_data()
{
    QTest::addColumn<QStringList>("roster");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("found");

    QTest::newRow("equal beats a longer one above") << QStringList{"BOBBY", "BOB"} << "BOB" << 1;
    QTest::newRow("equal beats other case above") << QStringList{"bob", "BOB"} << "BOB" << 1;
    QTest::newRow("other user with other case") << QStringList{"bob", "BOB"} << "bob" << 0;
    QTest::newRow("case ignored when no equal") << QStringList{"ANN", "Bob"} << "BOB" << 1;
    QTest::newRow("case-ignored equal beats prefix above") << QStringList{"BOBBY", "bob"} << "BOB" << 1;
    // BOBBY and BOBO both start with "bob"; within the same rank the upper row is taken.
    QTest::newRow("prefix when nothing equal") << QStringList{"ANN", "BOBBY", "BOBO"} << "bob" << 1;
    QTest::newRow("none") << QStringList{"ANN", "BOBBY"} << "CAT" << -1;
    // The prefix rule works one way: the entry has to start with the name, not the name with the
    // entry.
    QTest::newRow("name longer than entry") << QStringList{"BOB"} << "BOBBY" << -1;
    // An empty name equals row 0 and is a prefix of any text, so it has to be turned away
    // explicitly or it would pick an unrelated user.
    QTest::newRow("empty name finds nothing") << QStringList{"", "ANN"} << "" << -1;
    QTest::newRow("trailing blank counts") << QStringList{"BOB", "BOB "} << "BOB " << 1;
    // The entry is compared as one text, so "ANN" matches it as a prefix; a name standing after
    // the line break would not.
    QTest::newRow("entry with a line break") << QStringList{"CAT", "ann\r\nBOB"} << "ANN" << 1;
    QTest::newRow("accented letters") << QStringList{"\u00e9LISE"} << "\u00c9lise" << 0;
}

void RosterTest::findLeaver()
{
    QFETCH(QStringList, roster);
    QFETCH(QString, name);
    QFETCH(int, found);
    chat::Roster r;
    fill(r, roster);
    // The plain search runs first and SelectLeaver must agree with it. Nothing is selected
    // beforehand, so a miss here does not show what happens to an earlier selection.
    QCOMPARE(r.FindLeaver(name), found);
    QCOMPARE(r.SelectLeaver(name), found);
    QCOMPARE(r.ListIndex(), found);
}

void RosterTest::leave_data()
{
    // Steps are "<ms> <what> [argument]". what: leave NAME, click ROW, remove ROW,
    // add TEXT, clear, sweep; checks: has A,B (the roster), sel ROW, text4 TEXT,
    // timer on|off. The clock only moves forward; Timer2's ticks due until each
    // step's time run before it.
    QTest::addColumn<QStringList>("roster");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("finally");

    // Pins the 2000 ms wait from both sides: still there at 1999, gone at 2000. text4 holds the
    // name from the notice, "bob", not the matched entry "BOB".
    QTest::newRow("other case selected, removed 2 s later")
        << QStringList{"ANN", "BOB"}
        << QStringList{"0 leave bob", "0 sel 1", "0 text4 bob", "0 timer on", "1999 has ANN,BOB",
               "2000 has ANN"}
        << QStringList{"ANN"};
    QTest::newRow("BOB leaves, BOBBY stays")
        << QStringList{"BOBBY", "BOB"} << QStringList{"0 leave BOB", "0 sel 1"} << QStringList{"BOBBY"};
    QTest::newRow("BOB leaves, bob stays")
        << QStringList{"bob", "BOB"} << QStringList{"0 leave BOB", "0 sel 1"} << QStringList{"bob"};
    QTest::newRow("prefix when nobody equal")
        << QStringList{"BOBBY", "CAT"} << QStringList{"0 leave bob", "0 sel 0"} << QStringList{"CAT"};
    // A notice that matches nobody still starts the timer; its tick at 2000 has nothing to remove
    // and stops it.
    QTest::newRow("nobody matches") << QStringList{"ANN"}
                                    << QStringList{"0 leave ZED", "0 sel -1", "1999 text4 ZED",
                                           "1999 timer on", "2000 timer off"}
                                    << QStringList{"ANN"};
    // Each notice keeps its own due time, 2000 and 2500. When ANN goes, the selected BOB moves
    // from row 1 to row 0 and stays selected, as a removal is still waiting.
    QTest::newRow("two notices within 2 s remove both")
        << QStringList{"ANN", "BOB", "CAT"}
        << QStringList{"0 leave ANN", "500 leave BOB", "500 sel 1", "500 text4 BOB", "1999 has ANN,BOB,CAT",
               "2000 has BOB,CAT", "2000 sel 0", "2000 timer on", "2499 has BOB,CAT", "2500 has CAT"}
        << QStringList{"CAT"};
    // The removal is tied to the entry found when the notice came, not to whatever is selected
    // when it falls due, so BOB goes and the clicked CAT stays in the list.
    QTest::newRow("click during the wait keeps the clicked user")
        << QStringList{"ANN", "BOB", "CAT"}
        << QStringList{"0 leave BOB", "1000 click 2", "1999 sel 2", "2000 has ANN,CAT"}
        << QStringList{"ANN", "CAT"};
    QTest::newRow("same name again runs its own search")
        << QStringList{"ANN", "BOB"}
        << QStringList{"0 leave BOB", "500 click 0", "1000 leave BOB", "1000 sel 1", "2000 has ANN",
               "2000 timer on", "3000 timer off"}
        << QStringList{"ANN"};
    // Both notices mean the same entry, which goes at 2000. The second falls due at 2500 and must
    // not take the BOB that arrived at 2200. "2000 has" without an argument expects an empty
    // roster.
    QTest::newRow("gone entry removes no newer namesake")
        << QStringList{"BOB"}
        << QStringList{"0 leave BOB", "500 leave BOB", "2000 has", "2200 add BOB", "2500 timer off"}
        << QStringList{"BOB"};
    QTest::newRow("entry removed by hand before due")
        << QStringList{"ANN", "BOB"}
        << QStringList{"0 leave BOB", "1000 remove 1", "1000 sel -1", "1500 add BOB", "2000 timer off"}
        << QStringList{"ANN", "BOB"};
    // Clearing also drops the waiting removals: the timer is off at 2000 although CAT's would have
    // been due at 2500, and the new BOB and CAT survive. The blank after the last text4 leaves an
    // empty argument.
    QTest::newRow("clear with removals pending")
        << QStringList{"ANN", "BOB", "CAT"}
        << QStringList{"0 leave BOB", "500 leave CAT", "1000 clear", "1000 sel -1", "1500 add BOB",
               "1500 add CAT", "2000 timer off", "2000 text4 "}
        << QStringList{"BOB", "CAT"};
    // The sweep takes the second ANN, so CAT moves from row 3 to row 2 with both its selection and
    // its pending removal.
    QTest::newRow("sweep above the leaver during the wait")
        << QStringList{"ANN", "BOB", "ANN", "CAT"}
        << QStringList{"0 leave cat", "0 sel 3", "500 sweep", "500 sel 2", "2000 has ANN,BOB"}
        << QStringList{"ANN", "BOB"};
}

void RosterTest::leave()
{
    QFETCH(QStringList, roster);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, finally);
    LeaveTimeline w;
    chat::Roster &r = w.roster;
    fill(r, roster);

    for (const QString &step : steps) {
        const QString time = step.section(u' ', 0, 0);
        const QString what = step.section(u' ', 1, 1);
        // Takes the rest of the step, blanks included; a step without a third part gives an empty
        // string.
        const QString arg = step.section(u' ', 2);
        const std::int64_t now = time.toLongLong();
        // Due ticks run before the step itself, so a check timed at 2000 already sees the removal
        // due at 2000.
        w.RunUntil(now);
        if (what == u"leave")
            w.Leave(arg);
        else if (what == u"click")
            QVERIFY(r.SetListIndex(arg.toInt()));
        else if (what == u"remove")
            QVERIFY(r.RemoveItem(arg.toInt()));
        else if (what == u"add")
            QVERIFY(r.AddItem(arg));
        else if (what == u"clear")
            r.Clear();
        else if (what == u"sweep")
            r.RemoveDuplicateItems();
        else if (what == u"has")
            QCOMPARE(entries(r).join(u','), arg);
        else if (what == u"sel")
            QCOMPARE(r.ListIndex(), arg.toInt());
        else if (what == u"text4")
            QCOMPARE(w.text4, arg);
        else if (what == u"timer")
            QCOMPARE(w.TimerOn(), arg == u"on");
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    // Whatever was pending has run out: the window is idle again.
    w.RunUntil(1'000'000);
    QCOMPARE(entries(r), finally);
    // Holds even for the row where CAT was clicked and is still listed: the selection is dropped
    // once the last wait is over.
    QCOMPARE(r.ListIndex(), -1);
    QCOMPARE(w.text4, QString());
    QVERIFY(!w.TimerOn());
    QCOMPARE(r.PendingCount(), 0);
}

void RosterTest::randomOperationsMatchReference()
{
    // Every operation mixed, a small alphabet of names that share prefixes and
    // differ by case, against the plain model.
    const QStringList names{"BOB", "bob", "BOBBY", "Bo", "ANN", "ann ", ""};
    QRandomGenerator rng(77);
    for (int round = 0; round < 400; ++round) {
        chat::Roster r;
        reference::Roster ref;
        std::int64_t now = 0;
        for (int op = 0; op < 60; ++op) {
            const QString &name = names[int(rng.bounded(names.size()))];
            // Gives -1 to 7, often outside the short roster, so refused calls are compared as well
            // as accepted ones.
            const int row = int(rng.bounded(-1, 8));
            switch (rng.bounded(9)) {
            case 0:
            case 1:
                QCOMPARE(r.AddItem(name), ref.AddItem(name));
                break;
            case 2:
                QCOMPARE(r.RemoveItem(row), ref.RemoveItem(row));
                break;
            case 3:
                QCOMPARE(r.SetListIndex(row), ref.SetListIndex(row));
                break;
            case 4:
                r.RemoveDuplicateItems();
                ref.RemoveDuplicateItems();
                break;
            case 5:
                // ScheduleRemoval is given the time but no name, so the search has to come
                // directly before it.
                QCOMPARE(r.SelectLeaver(name), ref.SelectLeaver(name));
                QCOMPARE(r.ScheduleRemoval(now), ref.ScheduleRemoval(now));
                break;
            case 6:
                QCOMPARE(r.RemoveDue(now), ref.RemoveDue(now));
                break;
            case 7:
                // Time moves here and nowhere else, by 0 to 1499 ms, so several notices can share
                // one moment and become due together.
                now += std::int64_t(rng.bounded(0, 1500));
                QCOMPARE(r.NextDueIn(now), ref.NextDueIn(now));
                break;
            case 8:
                if (rng.bounded(6) == 0) {
                    r.Clear();
                    ref.Clear();
                }
                break;
            }
            // Compared after each operation, so a mismatch shows up at the step that caused it.
            QCOMPARE(entries(r), entries(ref));
            QCOMPARE(r.ListIndex(), ref.ListIndex());
            QCOMPARE(r.PendingCount(), ref.PendingCount());
        }
        for (int i = 0; i < ref.ListCount(); ++i)
            QCOMPARE(r.EntryId(i), ref.EntryId(i));
    }
}

void RosterTest::removingSelectedEntryLeavesNoSelection()
{
    chat::Roster r;
    fill(r, {"ANN", "BOB", "CAT"});
    QSignalSpy changed(&r, &chat::Roster::SelectedEntryChanged);
    r.SetListIndex(2);
    r.RemoveItem(0); // above: the same entry stays selected, one row up
    QCOMPARE(r.ListIndex(), 1);
    // The signal is about the entry, not its row: selecting CAT counted once, and its move from
    // row 2 to 1 adds nothing.
    QCOMPARE(changed.size(), 1);
    r.RemoveItem(1);
    QCOMPARE(r.ListIndex(), -1);
    QCOMPARE(changed.size(), 2);
    // DAN lands in row 1, the very row that was selected before, so a selection kept as a bare row
    // number would come back here.
    r.AddItem("DAN"); // the next entry does not inherit the selection
    QCOMPARE(r.ListIndex(), -1);
}

void RosterTest::arrivalIsOneEntry_data()
{
    QTest::addColumn<QString>("arrival");
    QTest::addColumn<QString>("shown");

    QTest::newRow("CR LF") << "ANN\r\nBOB"
                           << "ANN\u21b5BOB";
    QTest::newRow("LF, trailing") << "ANN\nBOB\n"
                                  << "ANN\u21b5BOB\u21b5";
    // The lone CR is one break and the CR LF after it another, hence two marks.
    QTest::newRow("lone CR, blank line") << "ANN\r\r\nBOB"
                                         << "ANN\u21b5\u21b5BOB";
    QTest::newRow("markup stays text") << "<b>ANN</b>"
                                       << "<b>ANN</b>";
    // The display text stops after 256 code units and an ellipsis follows; the other 44 are still
    // in the raw text.
    QTest::newRow("long: its start shown") << QString(300, u'x') << QString(256, u'x') + QChar(0x2026);
    // The emoji takes two code units, at 255 and 256. A cut after 256 would leave half of it, so
    // the text is cut at 255.
    QTest::newRow("long: a pair not split")
        << QString(255, u'x') + QStringLiteral("\U0001F600yy") << QString(255, u'x') + QChar(0x2026);
}

void RosterTest::arrivalIsOneEntry()
{
    QFETCH(QString, arrival);
    QFETCH(QString, shown);
    chat::Roster r;
    QVERIFY(r.AddItem(arrival));
    QCOMPARE(r.ListCount(), 1);
    QCOMPARE(r.List(0), arrival);
    // List and the raw role give back the arrival unchanged; the break marks and the cut exist in
    // the display role alone.
    QCOMPARE(r.data(r.index(0), chat::Roster::kRawTextRole).toString(), arrival);
    QCOMPARE(r.data(r.index(0), Qt::DisplayRole).toString(), shown);
}

void RosterTest::fullRosterDropsArrivals()
{
    chat::Roster r;
    // 32767 is the most the roster takes. The numbers start again at 30000, so the last row holds
    // 32766 - 30000 = 2766, and the 2767 rows from 30000 on are repeats.
    for (int i = 0; i < 32767; ++i)
        QVERIFY(r.AddItem(QString::number(i % 30000)));
    QVERIFY(!r.AddItem("LATE"));
    QCOMPARE(r.ListCount(), 32767);
    QCOMPARE(r.List(32766), QString("2766"));

    r.RemoveDuplicateItems();
    QCOMPARE(r.ListCount(), 30000);
    // The sweep made room, so adding works again, and the new entry goes to the end, at row 30000.
    QVERIFY(r.AddItem("LATE"));
    QCOMPARE(r.List(30000), QString("LATE"));
    QCOMPARE(r.FindLeaver(u"late"), 30000);
}

void RosterTest::outOfRangeChangesNothing()
{
    chat::Roster r;
    fill(r, {"ANN", "BOB"});
    r.SetListIndex(1);
    QVERIFY(!r.RemoveItem(-1));
    QVERIFY(!r.RemoveItem(2));
    QVERIFY(!r.SetListIndex(2));
    QVERIFY(!r.SetListIndex(-2));
    QCOMPARE(entries(r), (QStringList{"ANN", "BOB"}));
    QCOMPARE(r.ListIndex(), 1);
    QCOMPARE(r.List(2), QString());
    // For SetListIndex -1 is a valid value that clears the selection, whereas -2 was refused
    // above; for RemoveItem -1 is out of range.
    QVERIFY(r.SetListIndex(-1));
    QCOMPARE(r.ListIndex(), -1);
    // -1 means that nothing is waiting, which keeps it apart from 0, a removal due now.
    QCOMPARE(r.NextDueIn(0), std::int64_t(-1));
    QVERIFY(!r.RemoveDue(0));
}

// Starts a core application without a GUI, which is enough because the tests use the model and
// session and no widgets.
QTEST_GUILESS_MAIN(RosterTest)
#include "tst_roster.moc"
