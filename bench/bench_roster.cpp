// How long the roster's repeat sweep takes with its list box shown: the
// one-pass sweep beside the pairwise sweep (and beside the same one-pass search
// removing row by row), on the same roster and view, and a sweep with nothing
// new to look at. Figures are the view's work too: the events that redraw and
// re-lay out the list after a sweep are run inside each measurement.
#include "chat/Roster.h"
#include "chat/RosterSelection.h"
#include "form/ListBox.h"
#include "support/RosterReference.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// n entries, half of them repeats of the other half, in a fixed random order.
QStringList makeArrivals(int n)
{
    QRandomGenerator rng(4201);
    const int distinct = n - n / 2;
    QStringList texts;
    texts.reserve(n);
    for (int i = 0; i < distinct; ++i)
        texts << QStringLiteral("USER%1").arg(i);
    for (int i = distinct; i < n; ++i)
        texts << texts[int(rng.bounded(distinct))];
    std::shuffle(texts.begin(), texts.end(), rng);
    return texts;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void refill(chat::Roster &roster, const QStringList &texts)
{
    roster.Clear();
    for (const QString &t : texts)
        roster.AddItem(t);
    // Put the view in the middle of the list with an entry selected, as a user would.
    roster.SetListIndex(roster.ListCount() / 2);
    settle();
}

// The one-pass search, but each repeat removed on its own (bottom up).
void hashRowByRow(chat::Roster &roster)
{
    QSet<QString> seen;
    std::vector<int> repeats;
    for (int i = 0; i < roster.ListCount(); ++i) {
        const qsizetype before = seen.size();
        seen.insert(roster.List(i));
        if (seen.size() == before)
            repeats.push_back(i);
    }
    for (auto it = repeats.rbegin(); it != repeats.rend(); ++it)
        roster.RemoveItem(*it);
}

QStringList contents(const chat::Roster &roster)
{
    QStringList out;
    for (int i = 0; i < roster.ListCount(); ++i)
        out << roster.List(i);
    return out;
}

template<class Sweep>
double timeSweepMs(chat::Roster &roster, const QStringList &texts, int runs, Sweep sweep, QStringList *result)
{
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        refill(roster, texts);
        QElapsedTimer t;
        t.start();
        sweep(roster);
        settle();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    *result = contents(roster);
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The roster, and the window's list box showing it.
    chat::Roster roster;
    chat::RosterSelection selection(&roster);
    form::ListBox view;
    view.ShowModel(&roster, &selection, chat::Roster::kEntryIdRole);
    view.resize(130, 460);
    view.show();
    settle();

    std::printf("Roster sweep, list box shown (%s); median of runs, ms\n\n",
        qPrintable(QGuiApplication::platformName()));
    std::printf("%8s %8s | %12s %14s %12s | %9s\n", "entries", "repeats", "pairwise", "1-pass,rows",
        "1-pass,batch", "speed-up");
    std::printf(
        "%.*s\n", 80, "--------------------------------------------------------------------------------");

    for (const int n : {1000, 10000, 32767}) {
        const QStringList texts = makeArrivals(n);
        QStringList byPairs, byRows, byBatch;
        const double pairwise = timeSweepMs(
            roster, texts, n > 10000 ? 1 : 3, [](chat::Roster &b) { reference::pairwiseRemoveDuplicates(b); },
            &byPairs);
        const double rows = timeSweepMs(roster, texts, 5, hashRowByRow, &byRows);
        const double batch = timeSweepMs(
            roster, texts, 11, [](chat::Roster &b) { b.RemoveDuplicateItems(); }, &byBatch);
        if (byRows != byPairs || byBatch != byPairs) {
            std::printf("sweeps disagree at %d entries\n", n);
            return 1;
        }
        std::printf("%8d %8d | %12.3f %14.3f %12.3f | %8.0fx\n", n, n - int(byPairs.size()), pairwise, rows,
            batch, pairwise / batch);
    }

    // Nothing added since the last sweep: the timer's usual case.
    refill(roster, makeArrivals(32767));
    roster.RemoveDuplicateItems();
    settle();
    constexpr int kIdle = 100000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kIdle; ++i)
        roster.RemoveDuplicateItems();
    const double idleUs = double(t.nsecsElapsed()) / 1e3 / kIdle;
    // One entry added, no repeat in it: the whole list is looked at once.
    roster.AddItem(QStringLiteral("NEWCOMER"));
    t.start();
    roster.RemoveDuplicateItems();
    const double oneNewMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("\nidle sweep at %d entries: %.4f us per sweep (mean of %d)\n", roster.ListCount() - 1,
        idleUs, kIdle);
    std::printf("sweep after one new entry, no repeat: %.3f ms\n", oneNewMs);
    return 0;
}
