// Transcript box throughput and memory, against Qt's stock text widgets.
//
// Workload: arrivals of 60 characters, each appended with CR LF and followed by
// moving the caret to the end (what the window's change handler does), with
// the event loop run after every arrival so that the box paints as it would.
//
//   bench_transcript [--quick] [--events-only|--repaint-only] [--only KIND] | --huge   the whole table (KIND:
//   ours, plain-append, plain-insert, textedit) bench_transcript --mem KIND N         (internal) memory of
//   one box in a fresh process
//
// Runs offscreen. Prints figures only.
#include "form/TranscriptView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextEdit>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kLineChars = 60;
// At 15 twips a pixel, 9255 / 15 = 617 and 5175 / 15 = 345, so the box is measured at the window's
// own size.
constexpr int kWidth = 617; // Text1: 9255 x 5175 twips
constexpr int kHeight = 345;

// A 60-character chat line for arrival i, built in place.
void buildLine(qint64 i, QString &out)
{
    // Exactly 20 entries; the modulo that picks a word below must change together with this list.
    static const char *const words[] = {"hello", "there", "the", "server", "is", "up", "again", "ok", "lunch",
        "at", "noon", "who", "has", "the", "build", "log", "ping", "me", "later", "thanks"};
    out.resize(0);
    out += QLatin1String("<user") + QString::number(i % 97) + QLatin1String("> ");
    // The seed depends on i alone, so line i is the same text in every run and every child
    // process. The unsigned product may wrap, which is well defined.
    quint64 x = quint64(i) * 6364136223846793005ULL + 1442695040888963407ULL;
    // The last word may overshoot and is then cut: at 58 characters, "thanks " brings the line to
    // 65 and truncate takes it back to 60. Every line thus has the same length, which the memory
    // figure relies on.
    while (out.size() < kLineChars) {
        x ^= x >> 29;
        x *= 0xbf58476d1ce4e5b9ULL;
        out += QLatin1String(words[(x >> 32) % 20]);
        out += QLatin1Char(' ');
    }
    out.truncate(kLineChars);
}

// Arrival i as it reaches the box: 4,096 different lines in turn, with CR LF.
// Made up front so that making them is not timed.
const QString &block(qint64 i)
{
    // Built on the first call and kept for the life of the process. Callers that time or weigh
    // something therefore call block(0) first, or building the pool would count as the box's work.
    static const std::vector<QString> pool = [] {
        std::vector<QString> p(4096);
        for (std::size_t k = 0; k < p.size(); ++k) {
            buildLine(qint64(k), p[k]);
            p[k] += QLatin1String("\r\n");
        }
        return p;
    }();
    return pool[std::size_t(i) & 4095];
}

long rssBytes()
{
    // The second field of statm is the resident size in pages, here taken as 4,096 bytes each:
    // 25,000 pages give 102,400,000 bytes. An unreadable file gives 0.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4096 : 0;
}

// One kind of box under test: how to make it and how to feed it one arrival.
struct Kind {
    // Names the kind for --only and is passed to the child process after --mem, so it must be
    // unique: findKind stops at the first match.
    const char *key;
    const char *label;
    // The widget has no parent and belongs to the caller, who deletes it. It must be a
    // QAbstractScrollArea, since run casts it to one to reach the viewport.
    std::function<QWidget *()> make;
    // Casts without a check, so it may be given only a widget made by the same Kind.
    std::function<void(QWidget *, const QString &block)> arrive; // block has its CR LF
};

QFont boxFont()
{
    QFont f(QStringLiteral("Tahoma"));
    // A size in pixels does not vary with the screen's resolution, so the wrapping width in
    // characters does not either.
    f.setPixelSize(11);
    return f;
}

std::vector<Kind> kinds()
{
    std::vector<Kind> k;
    // Must stay the first entry: hugeLine and rewrapTime take all[0] and cast it to
    // TranscriptView.
    k.push_back({"ours", "TranscriptView",
        [] {
            auto *v = new ui::TranscriptView;
            // The caret is moved from the Change signal here, as in the window, whereas the stock
            // boxes move it in their arrive functions.
            QObject::connect(v, &ui::TranscriptView::Change, v, [v] { v->SetSelStart(v->Length()); });
            return v;
        },
        [](QWidget *w, const QString &b) { static_cast<ui::TranscriptView *>(w)->Append(b); }});
    k.push_back({"plain-append", "QPlainTextEdit appendPlainText",
        [] {
            auto *e = new QPlainTextEdit;
            e->setReadOnly(true);
            // With undo on, the document would also record every insertion, and that would show in
            // both time and memory.
            e->setUndoRedoEnabled(false);
            return e;
        },
        [](QWidget *w, const QString &b) {
            auto *e = static_cast<QPlainTextEdit *>(w);
            // appendPlainText starts a new paragraph by itself, so the CR LF is taken off (62
            // characters become 60); left on, it would add empty lines.
            e->appendPlainText(QStringView(b).chopped(2).toString());
            e->moveCursor(QTextCursor::End);
        }});
    k.push_back({"plain-insert", "QPlainTextEdit insertPlainText",
        [] {
            auto *e = new QPlainTextEdit;
            e->setReadOnly(true);
            e->setUndoRedoEnabled(false);
            return e;
        },
        [](QWidget *w, const QString &b) {
            auto *e = static_cast<QPlainTextEdit *>(w);
            // insertPlainText writes at the cursor, so the cursor has to be at the end beforehand;
            // the second move brings the view down to the new text.
            e->moveCursor(QTextCursor::End);
            e->insertPlainText(b);
            e->moveCursor(QTextCursor::End);
        }});
    k.push_back({"textedit", "QTextEdit insertPlainText",
        [] {
            auto *e = new QTextEdit;
            e->setReadOnly(true);
            e->setUndoRedoEnabled(false);
            e->setAcceptRichText(false);
            return e;
        },
        [](QWidget *w, const QString &b) {
            auto *e = static_cast<QTextEdit *>(w);
            e->moveCursor(QTextCursor::End);
            e->insertPlainText(b);
            e->moveCursor(QTextCursor::End);
        }});
    return k;
}

// The result points into the given vector and is valid only as long as that is neither changed nor
// destroyed. An unknown key gives null.
const Kind *findKind(const std::vector<Kind> &all, const QByteArray &key)
{
    for (const Kind &k : all)
        if (key == k.key)
            return &k;
    return nullptr;
}

QWidget *showBox(const Kind &k)
{
    QWidget *w = k.make();
    w->setFont(boxFont());
    w->resize(kWidth, kHeight);
    w->show();
    // Lets the box finish showing itself, so that the first layout and paint fall outside what the
    // callers measure.
    QCoreApplication::processEvents();
    return w;
}

struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        // False passes the event on; true would swallow it and the box would not paint at all.
        return false;
    }
};

struct RunResult {
    qint64 done = 0; // arrivals fed
    double seconds = 0; // for all of them
    double firstMs = 0; // first 1,000
    // Stays 0 when a run stops early, so a ratio may be taken only if done equals the number asked
    // for.
    double lastMs = 0; // last 1,000
    int paints = 0;
};

// Feeds n arrivals; stops early (done < n) once the budget is spent.
RunResult run(const Kind &k, qint64 n, bool forceRepaint, double budgetSeconds)
{
    block(0);
    QWidget *w = showBox(k);
    Paints paints;
    // A scroll area draws its contents on the viewport, so paint events are counted there and not
    // on the box itself.
    QWidget *vp = static_cast<QAbstractScrollArea *>(w)->viewport();
    vp->installEventFilter(&paints);
    // batch times the first 1,000 arrivals, then restarts for the last 1,000: with n = 100,000 it
    // covers 99,000 to 99,999. n must be at least 2,000; with 1,500 the restart at 500 would fall
    // inside the first stretch.
    QElapsedTimer total, batch;
    RunResult r;
    total.start();
    batch.start();
    for (qint64 i = 0; i < n; ++i) {
        if (i == n - 1000)
            batch.restart();
        k.arrive(w, block(i));
        if (forceRepaint)
            vp->repaint();
        QCoreApplication::processEvents();
        if (i == 999)
            r.firstMs = double(batch.nsecsElapsed()) / 1e6;
        // The clock is checked once in 1,024 arrivals, so the budget can be overrun by the
        // arrivals between two checks. A run that has reached its last 1,000 is left to finish:
        // with n = 100,000 the last check that can stop it is at i = 98,304.
        if ((i & 1023) == 0 && total.elapsed() > budgetSeconds * 1000 && i < n - 1000) {
            r.done = i + 1;
            r.seconds = double(total.nsecsElapsed()) / 1e9;
            r.paints = paints.count;
            // The box goes before paints leaves scope, so the filter outlives the viewport it
            // watches.
            delete w;
            return r;
        }
    }
    r.lastMs = double(batch.nsecsElapsed()) / 1e6;
    r.done = n;
    r.seconds = double(total.nsecsElapsed()) / 1e9;
    r.paints = paints.count;
    vp->removeEventFilter(&paints);
    delete w;
    return r;
}

// In a fresh process: resident bytes a line, less the empty box and 2 bytes a character.
int memChild(const Kind &k, qint64 n)
{
    QWidget *w = showBox(k);
    block(0); // the pool of lines belongs to the baseline
    // Hands freed heap pages back to the system, so that both readings show memory still in use
    // rather than leftovers of start-up or of growing buffers.
    malloc_trim(0);
    const long before = rssBytes();
    for (qint64 i = 0; i < n; ++i) {
        k.arrive(w, block(i));
        if ((i & 63) == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    malloc_trim(0);
    const long after = rssBytes();
    // The text itself is 2 * 62 = 124 bytes a line. If 100,000 lines added 15,000,000 bytes,
    // 12,400,000 of them would be text and the result 26.0 bytes a line. n must not be 0.
    const double perLine = (double(after - before) - 2.0 * (kLineChars + 2) * double(n)) / double(n);
    // memInChild splits this output at the space and reads the two numbers in this order, so the
    // child must print nothing else on standard output.
    std::printf("%.1f %.1f\n", perLine, double(after - before) / 1048576.0);
    delete w;
    return 0;
}

// Runs this same program again for each figure, because memory kept from earlier boxes in the
// parent would blur the reading.
QString memInChild(const char *self, const Kind &k, qint64 n, int timeoutS)
{
    QProcess p;
    p.start(QString::fromLocal8Bit(self),
        {QStringLiteral("--mem"), QString::fromLatin1(k.key), QString::number(n)});
    if (!p.waitForFinished(timeoutS * 1000)) {
        p.kill();
        // Waits for the killed child to end, so that it does not run on beside the next
        // measurement.
        p.waitForFinished();
        return QStringLiteral("(over %1 s, skipped)").arg(timeoutS);
    }
    // The exit code is not looked at: a child that printed fewer than two fields, such as one
    // given an unknown key, counts as failed.
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < 2)
        return QStringLiteral("(failed)");
    return QStringLiteral("%1 B/line (+%2 MiB)")
        .arg(f[0].toDouble(), 0, 'f', 1)
        .arg(f[1].toDouble(), 0, 'f', 0);
}

void hugeLine()
{
    std::vector<Kind> all = kinds();
    QWidget *w = showBox(all[0]);
    auto *v = static_cast<ui::TranscriptView *>(w);
    malloc_trim(0);
    const long before = rssBytes();
    QString block(16 * 1024 * 1024, Qt::Uninitialized);
    // The 39 characters repeat with spaces at 8, 22 and 38, so wrapping finds words of 8, 13 and
    // 15 characters but no line break. The modulus leaves out the literal's closing null.
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = QLatin1Char("abcdefgh ijklmnopqrstu vwxyz0123456789 "[i % 39]);
    QElapsedTimer t;
    t.start();
    v->Append(block);
    v->Append(u"\r\n");
    const double appendMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    // repaint() paints before it returns, so the timer covers the drawing; update() would merely
    // queue it.
    v->viewport()->repaint();
    const double paintMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum() / 2);
    v->viewport()->repaint();
    const double midMs = double(t.nsecsElapsed()) / 1e6;
    // Drops the source text, allocated after the first reading, so that its own 32 MiB is not held
    // by this function when memory is read again.
    block = QString();
    malloc_trim(0);
    const long after = rssBytes();
    std::printf("16 MiB block without a line break: append+wrap %.0f ms (%lld rows), paint at end %.1f ms, "
                "paint mid-line %.1f ms, resident +%.0f MiB (text 32 MiB)\n",
        appendMs, (long long)v->RowCount(), paintMs, midMs, double(after - before) / 1048576.0);
    delete w;
}

void rewrapTime(qint64 n)
{
    std::vector<Kind> all = kinds();
    QWidget *w = showBox(all[0]);
    auto *v = static_cast<ui::TranscriptView *>(w);
    for (qint64 i = 0; i < n; ++i)
        v->Append(block(i));
    // The clock starts after the lines are in, and events are not run afterwards, so the figure
    // covers just what SetFontBold does before it returns.
    QElapsedTimer t;
    t.start();
    v->SetFontBold(true);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("Re-wrap of %lld lines on a font change (Bold): %.0f ms\n", (long long)n, ms);
    delete w;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to precede QApplication, which picks its platform when constructed. The children inherit
    // the setting, and a value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<Kind> all = kinds();
    const QStringList args = app.arguments();

    // Comes before any other output, since the parent expects the two numbers alone. An unknown
    // kind ends with exit code 2.
    if (args.size() == 4 && args[1] == QLatin1String("--mem")) {
        const Kind *k = findKind(all, args[2].toLatin1());
        return k ? memChild(*k, args[3].toLongLong()) : 2;
    }
    const bool quick = args.contains(QStringLiteral("--quick"));
    const bool eventsOnly = args.contains(QStringLiteral("--events-only"));
    const bool repaintOnly = args.contains(QStringLiteral("--repaint-only"));
    if (args.contains(QStringLiteral("--huge"))) {
        hugeLine();
        rewrapTime(100000);
        return 0;
    }
    const qsizetype onlyAt = args.indexOf(QStringLiteral("--only"));
    // An empty value means all kinds; that is also the result when --only is the last argument and
    // has no name after it.
    const QByteArray only =
        onlyAt > 0 && onlyAt + 1 < args.size() ? args[onlyAt + 1].toLatin1() : QByteArray();
    const qint64 n = 100000;
    const int runs = quick ? 1 : 5; // of our box; the stock ones are run once, being slow
    const qint64 nRepaint = 20000; // arrivals with a forced full repaint after each
    const double budget = quick ? 20 : 150; // seconds for one run of a stock box

    std::printf(
        "Arrivals of %d characters + CR LF, caret to the end after each, event loop run after each;\n"
        "box %dx%d px, font %s %d px.\n"
        "paint \"events\": the event loop decides when to paint (our box paces it to the screen's refresh);\n"
        "paint \"repaint\": the whole viewport is repainted synchronously after every arrival (%lld "
        "arrivals).\n"
        "last/first: time of the last 1,000 arrivals over the first 1,000 (median of the runs).\n\n",
        kLineChars, kWidth, kHeight, qPrintable(QFontInfo(boxFont()).family()), boxFont().pixelSize(),
        (long long)nRepaint);
    std::printf("%-32s %-8s %6s %10s %12s %14s %9s\n", "box", "paint", "runs", "arrivals", "arrivals/s",
        "last/first", "paints");
    for (const Kind &k : all) {
        if (!only.isEmpty() && only != k.key)
            continue;
        const bool ours = std::string_view(k.key) == "ours";
        for (const bool force : {false, true}) {
            if ((force && eventsOnly) || (!force && repaintOnly))
                continue;
            const qint64 count = force ? nRepaint : n;
            // Five runs, or one with --quick, apply to our box in the event-loop mode; forced
            // repaints are run once for every kind.
            const int tries = ours && !force ? runs : 1;
            std::vector<double> ratios;
            double arrivals = 0, seconds = 0;
            qint64 done = 0;
            int paints = 0;
            for (int r = 0; r < tries; ++r) {
                const RunResult res = run(k, count, force, budget);
                // Arrivals and seconds add up over the runs, so the rate is total over total: five
                // runs of 100,000 in 10 s together give 50,000 a second. done and paints are those
                // of the last run.
                arrivals += double(res.done);
                seconds += res.seconds;
                done = res.done;
                paints = res.paints;
                if (res.done == count)
                    ratios.push_back(res.lastMs / res.firstMs);
                else
                    break; // out of time: no more runs
            }
            std::sort(ratios.begin(), ratios.end());
            // The middle of the sorted ratios: of 0.98, 1.01, 1.02, 1.05 and 1.30 it is 1.02. A
            // value near 1 means that arrivals cost no more in a full box than in an empty one.
            const QString ratio = ratios.empty()
                ? QStringLiteral("(unfinished)")
                : QStringLiteral("%1x").arg(ratios[ratios.size() / 2], 0, 'f', 2);
            const QString fed =
                done == count ? QString::number(count) : QStringLiteral("%1 of %2").arg(done).arg(count);
            // The runs column adds one for a run that was cut short, which has no ratio: two
            // finished and a third stopped show as 3.
            std::printf("%-32s %-8s %6d %10s %12.0f %14s %9d\n", k.label, force ? "repaint" : "events",
                int(ratios.size() + (done == count ? 0 : 1)), qPrintable(fed), arrivals / seconds,
                qPrintable(ratio), paints);
            // Shows each row as soon as it is ready, even when the output goes to a file or pipe,
            // where it would otherwise be buffered.
            std::fflush(stdout);
        }
    }

    std::printf("\nResident memory a line after malloc_trim(0), less the empty box, less 2 bytes a character "
                "(CR LF included):\n");
    for (const Kind &k : all) {
        if (!only.isEmpty() && only != k.key)
            continue;
        const bool ours = std::string_view(k.key) == "ours";
        for (const qint64 lines : {qint64(100000), qint64(1000000)}) {
            if (quick && lines > 100000 && !ours)
                continue;
            std::printf("%-34s %8lld lines: %s\n", k.label, (long long)lines,
                qPrintable(memInChild(argv[0], k, lines, ours ? 300 : 240)));
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    hugeLine();
    rewrapTime(100000);
    if (!quick)
        rewrapTime(1000000);
    return 0;
}
