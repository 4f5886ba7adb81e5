// The transcript store and the transcript box (Text1).
#include "form/TranscriptStore.h"
#include "form/TranscriptView.h"
#include <limits>

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

using form::TranscriptStore;
using form::TranscriptView;

namespace {

// Tests the transcript store by itself and then the box that shows it. Store tests append text and
// compare lines, positions and slices with what QString gives. Box tests put a TranscriptView in a
// shown window through Box, whose handler moves the caret to the end on each Change, and then
// check caret, rows, scrolling, selection, fonts and wrapping. Painting is checked by comparing
// pictures, either the screen against a fresh grab() or one grab() against another. The fixed font
// and box sizes keep such pictures comparable within a run.
QFont boxFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    return f;
}

// A shown box of a fixed size, with the window's change handler: caret to the end.
struct Box {
    QWidget window;
    // Owned by the window: addWidget() on the window's layout makes the window its parent, so Box
    // needs no destructor.
    TranscriptView *view;
    explicit Box(QSize size = QSize(300, 120), bool keepAtEnd = true)
    {
        auto *layout = new QVBoxLayout(&window);
        view = new TranscriptView;
        view->setFont(boxFont());
        view->setFixedSize(size);
        layout->addWidget(view);
        // The view is both sender and context object, so the connection ends with the view. A test
        // that needs the caret left alone can cut it with disconnect(view, Change, view, nullptr).
        if (keepAtEnd)
            QObject::connect(
                view, &TranscriptView::Change, view, [v = view] { v->SetSelStart(v->Length()); });
        window.show();
        // The screen comparisons read what the window system holds, which is of use only once the
        // window has been exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Lines of the text, each with its line break, in order.
    void AppendLines(int n, const QString &prefix = QStringLiteral("line "))
    {
        // One Append() per line, so the Change handler also runs n times, as with lines arriving
        // one by one.
        for (int i = 0; i < n; ++i)
            view->Append(QString(prefix + QString::number(i) + QLatin1String("\r\n")));
    }
};

// What the window system holds for the box, scroll bar included.
QImage shownOnScreen(Box &box)
{
    // Grabs the whole window from the screen and cuts out the view by its place in the window.
    // Both sides of a comparison are converted to RGB32, so that a difference in pixel format
    // alone cannot make them unequal.
    QWindow *win = box.window.windowHandle();
    const QImage all = win->screen()->grabWindow(win->winId()).toImage();
    const QRect r(box.view->mapTo(&box.window, QPoint()), box.view->size());
    return all.copy(r).convertToFormat(QImage::Format_RGB32);
}

QStringList linesOf(const TranscriptStore &s)
{
    QStringList out;
    // LineEnd() stops before the line break, so the strings hold bare text. A store whose text
    // ends in a break yields a last, empty string.
    for (qsizetype l = 0; l < s.LineCount(); ++l)
        out << s.Mid(s.LineStart(l), s.LineEnd(l) - s.LineStart(l));
    return out;
}

// Rows as the box shows them: the y of the caret rectangle changes where a row begins.
QList<qsizetype> rowStartsOfFirstLine(TranscriptView *v)
{
    // Asks for the row of each position up to and including the line's end and notes where it
    // differs from the position before. The result begins with 0, so its size is the number of
    // rows the first line takes.
    QList<qsizetype> starts{0};
    const qsizetype end = v->Store().LineEnd(0);
    for (qsizetype p = 1; p <= end; ++p)
        if (v->RowOfPosition(p) != v->RowOfPosition(p - 1))
            starts << p;
    return starts;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test: it fills the table for the slot of the same name without the ending, which then runs
// once per row.
class TestTranscript : public QObject {
    Q_OBJECT

private slots:
    void storeLines_data();
    void storeLines();
    void storeAcrossChunks();
    void midClampsLikeQString_data();
    void midClampsLikeQString();

    void helloWorldAndCaret();
    void newestLineStaysInView();
    void screenAfterScrollingMatchesAFreshPaint_data();
    void screenAfterScrollingMatchesAFreshPaint();
    void lineAfterQuietShownInTheNextFrame();
    void changeOncePerChange_data();
    void changeOncePerChange();
    void clearText();
    void controlCharactersKept();

    void selectionAndCopy();
    void mouseSelection();
    void keyboardNavigation();
    void noTypingChangesText();

    void fontFlags_data();
    void fontFlags();

    void wrapping_data();
    void wrapping();
    void hugeLine();

    void disabledDrawsAsEnabled();
    void accessibleText();
};

// ---- store ------------------------------------------------------------------

void TestTranscript::storeLines_data()
{
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");

    // The store is never without a line: no text at all still counts as one empty line.
    QTest::newRow("empty") << QStringList{} << QStringList{""};
    QTest::newRow("crlf") << QStringList{"hello\r\n", "world\r\n"} << QStringList{"hello", "world", ""};
    QTest::newRow("no final break") << QStringList{"a\r\nb"} << QStringList{"a", "b"};
    QTest::newRow("lone lf") << QStringList{"a\nb\n"} << QStringList{"a", "b", ""};
    QTest::newRow("lone cr") << QStringList{"a\rb"} << QStringList{"a", "b"};
    // Only CR followed by LF is a single break. In the other order each character breaks by
    // itself, which leaves an empty line between a and b.
    QTest::newRow("lf cr is two breaks") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("cr cr lf") << QStringList{"a\r\r\nb"} << QStringList{"a", "", "b"};
    QTest::newRow("empty lines") << QStringList{"\r\n\r\n"} << QStringList{"", "", ""};
    QTest::newRow("cr | lf across appends") << QStringList{"a\r", "\nb"} << QStringList{"a", "b"};
    QTest::newRow("cr | text") << QStringList{"a\r", "b\r\n"} << QStringList{"a", "b", ""};
    QTest::newRow("line grows over appends") << QStringList{"ab", "cd", "\r\nx"} << QStringList{"abcd", "x"};
}

void TestTranscript::storeLines()
{
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    TranscriptStore s;
    for (const QString &a : appends)
        s.Append(a);
    QCOMPARE(s.Text(), appends.join(QString()));
    QCOMPARE(s.Length(), appends.join(QString()).size());
    QCOMPARE(linesOf(s), lines);
    // Every position belongs to the line whose text or line break holds it.
    for (qsizetype l = 0; l < s.LineCount(); ++l) {
        QCOMPARE(s.LineAt(s.LineStart(l)), l);
        // LineLimit() counts the line break in, so for a line with one the last position of its
        // own is one less. The last line has no break and its limit is the end of the text, which
        // still belongs to it.
        QCOMPARE(s.LineAt(s.LineLimit(l) - (l + 1 < s.LineCount() ? 1 : 0)), l);
    }
    QCOMPARE(s.LineAt(s.Length()), s.LineCount() - 1);
}

void TestTranscript::storeAcrossChunks()
{
    // Over a megabyte, appended in odd-sized pieces, with a surrogate pair and a
    // CR LF straddling every power of two from 64 Ki on (wherever pieces of the
    // store end, they end on one of those).
    QString big;
    // Each line is 20 units long: three digits, 15 of text and CR LF. The loop therefore stops at
    // exactly 1200000 units, beyond the highest edge tested, 1048576.
    for (int i = 0; big.size() < 1200000; ++i)
        big += QStringLiteral("%1 some chat text\r\n").arg(i % 1000, 3, 10, QLatin1Char('0'));
    for (int k = 16; k <= 20; ++k) {
        // Both replacements swap two units for two, so the length stays the same. For k = 16 the
        // surrogate halves are units 65535 and 65536, one on either side of the edge, and the
        // break is at 65543 and 65544. For k = 17 the break starts at 131079, over the LF of an
        // earlier CR LF, which leaves CR CR LF: a lone CR and then a full break.
        big.replace((1 << k) - 1, 2, QStringLiteral("\U0001F600"));
        big.replace((1 << k) + 7, 2, QStringLiteral("\r\n"));
    }
    TranscriptStore s;
    // 99991 divides none of the edges, so the seams between appends fall elsewhere than on the
    // powers of two.
    for (qsizetype at = 0; at < big.size(); at += 99991)
        s.Append(QStringView(big).mid(at, 99991));
    QCOMPARE(s.Length(), big.size());
    QVERIFY(s.Text() == big);
    // CR LF comes first in the pattern. With the lone CR before it, a CR LF would be split twice
    // and give an extra empty line.
    QStringList expectLines = big.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QCOMPARE(s.LineCount(), expectLines.size());
    for (int k = 16; k <= 20; ++k) {
        const qsizetype edge = qsizetype(1) << k;
        // Twelve units from edge - 3 reach to edge + 8, so the slice takes in both surrogate
        // halves and the whole break placed after the edge.
        QCOMPARE(s.Mid(edge - 3, 12), big.mid(edge - 3, 12));
        const qsizetype l = s.LineAt(edge);
        QCOMPARE(s.Mid(s.LineStart(l), s.LineEnd(l) - s.LineStart(l)), expectLines.at(l));
        // The following line starts just behind the inserted break. For k = 17 it is the empty one
        // between the lone CR and the CR LF.
        QCOMPARE(s.Mid(s.LineStart(l + 1), s.LineEnd(l + 1) - s.LineStart(l + 1)), expectLines.at(l + 1));
    }
    // A count that runs past the end is cut to what is there, here 5 of the 100 units asked for.
    QCOMPARE(s.Mid(big.size() - 5, 100), big.right(5));
    s.Clear();
    QCOMPARE(s.Length(), 0);
    QCOMPARE(s.LineCount(), 1);
    QCOMPARE(s.Text(), QString());
}

// ---- the box: text, caret, Change ----------------------------------------------

void TestTranscript::midClampsLikeQString_data()
{
    QTest::addColumn<qsizetype>("pos");
    QTest::addColumn<qsizetype>("n");
    const qsizetype big = std::numeric_limits<qsizetype>::max();
    const qsizetype small = std::numeric_limits<qsizetype>::min();
    // The rows hold no expected text, since the test compares with QString::mid() on the same four
    // letters. A count of -1 means up to the end, and a negative position uses up part of the
    // count: -2 with 3 gives "a".
    QTest::newRow("inside") << qsizetype(1) << qsizetype(2);
    QTest::newRow("to the end") << qsizetype(1) << qsizetype(-1);
    QTest::newRow("from before, to the end") << qsizetype(-1) << qsizetype(-1);
    QTest::newRow("from before") << qsizetype(-2) << qsizetype(3);
    QTest::newRow("past the end") << qsizetype(3) << qsizetype(5);
    QTest::newRow("beyond") << qsizetype(9) << qsizetype(1);
    // Position plus count would overflow here, so Mid() must not simply add the two. The two rows
    // with the lowest position press on the same sum from the other side: with a negative count
    // the whole text is wanted, with the highest count nothing.
    QTest::newRow("huge count") << qsizetype(1) << big;
    QTest::newRow("lowest both") << small << small;
    QTest::newRow("lowest pos") << small << big;
}

void TestTranscript::midClampsLikeQString()
{
    QFETCH(qsizetype, pos);
    QFETCH(qsizetype, n);
    form::TranscriptStore s;
    s.Append(u"abcd");
    const QString plain = QStringLiteral("abcd");
    QCOMPARE(s.Mid(pos, n), plain.mid(pos, n));
}

void TestTranscript::helloWorldAndCaret()
{
    Box box;
    QSignalSpy changes(box.view, &TranscriptView::Change);
    box.view->Append(u"hello\r\n");
    box.view->Append(u"world\r\n");
    QCOMPARE(box.view->Text(), QStringLiteral("hello\r\nworld\r\n"));
    QCOMPARE(box.view->Length(), 14);
    // Append() is followed by the handler from Box, which puts the caret behind the last break:
    // two lines of 5 letters and 2 break units make 14.
    QCOMPARE(box.view->SelStart(), 14);
    QCOMPARE(box.view->SelLength(), 0);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(box.view->RowCount(), 3); // hello, world and the empty line the caret is on
}

void TestTranscript::newestLineStaysInView()
{
    Box box(QSize(300, 120));
    box.AppendLines(500);
    TranscriptView *v = box.view;
    const qsizetype caretRow = v->RowOfPosition(v->Length());
    QCOMPARE(caretRow, v->RowCount() - 1);
    QVERIFY(v->TopRow() > 0);
    QVERIFY(caretRow < v->TopRow() + v->VisibleRows());
    QVERIFY(v->RowOfPosition(v->Store().LineStart(499)) >= v->TopRow()); // "line 499"
    QCOMPARE(v->verticalScrollBar()->value(), v->verticalScrollBar()->maximum());
    // The scroll bar counts in rows, not pixels: its value is the top row, and its maximum is the
    // top row at which the last row just fits.
    QCOMPARE(v->verticalScrollBar()->maximum(), int(v->RowCount() - v->VisibleRows()));
    QVERIFY(!v->CursorRect(v->Length()).isEmpty());

    // Scrolled away by the user, the next arrival brings the end back.
    v->verticalScrollBar()->setValue(0);
    QCOMPARE(v->TopRow(), 0);
    v->Append(u"late\r\n");
    QVERIFY(v->RowOfPosition(v->Length()) < v->TopRow() + v->VisibleRows());
    QCOMPARE(v->verticalScrollBar()->value(), v->verticalScrollBar()->maximum());
}

// Rows that come in are painted into what the screen already shows, moved up
// by copying, and the scroll bar is repainted only when its handle moves: what
// the window holds at the end must be what a paint of the whole box gives.
void TestTranscript::screenAfterScrollingMatchesAFreshPaint_data()
{
    QTest::addColumn<int>("perFrame");
    QTest::addColumn<bool>("selection");
    QTest::newRow("one line a frame") << 1 << false;
    QTest::newRow("a few lines a frame") << 3 << false;
    // More rows than the box can show arrive between two frames, so nothing of the old picture can
    // be reused by moving it up.
    QTest::newRow("more than a screen a frame") << 40 << false;
    QTest::newRow("one line a frame, selection") << 1 << true;
}
void TestTranscript::screenAfterScrollingMatchesAFreshPaint()
{
    QFETCH(int, perFrame);
    QFETCH(bool, selection);
    Box box(QSize(300, 120));
    TranscriptView *v = box.view;
    QWindow *win = box.window.windowHandle();
    QVERIFY(win);
    box.AppendLines(12, QStringLiteral("first "));
    // The handler from Box would set the caret after each line and so drop the selection. With it
    // gone nothing scrolls the box either, which is why the loop calls EnsureVisible() in this
    // case.
    if (selection)
        QObject::disconnect(v, &TranscriptView::Change, v, nullptr);
    if (selection)
        v->Select(3, 40);
    const auto onScreen = [&] { return shownOnScreen(box); };
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < perFrame; ++k)
            v->Append(QStringLiteral("row %1 %2 jumping gypsy\r\n").arg(i).arg(k));
        if (selection)
            v->EnsureVisible(v->Length());
        // Lets the window paint between the batches. Without the wait the rows would come in as
        // one big change, and the step-by-step scrolling would not be exercised.
        QTest::qWait(40); // a frame or two
    }
    QTRY_VERIFY(v->TopRow() > 0);
    // Gives the last frame time to reach the screen before it is read; QTRY_VERIFY returns as soon
    // as the box has scrolled at all.
    QTest::qWait(100);
    const QImage shown = onScreen();
    const QImage fresh = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), fresh.size());
    QVERIFY(shown == fresh);
}

// A line after a quiet spell is due at once, but only once its handler has
// scrolled the box to it: the frame must not be taken before that and the
// scroll left to the frame after.
void TestTranscript::lineAfterQuietShownInTheNextFrame()
{
    Box box(QSize(300, 120));
    TranscriptView *v = box.view;
    box.AppendLines(12);
    // The first lines must have been scrolled and the box left idle before the line under test
    // arrives, or that line would count as part of the same burst.
    QTRY_VERIFY(v->TopRow() > 0);
    QTest::qWait(100); // longer than any frame interval
    v->Append(QStringLiteral("after a pause\r\n"));
    // The next turns of the loop, with no waiting: a paced frame's timer is
    // not due yet.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // Read right after the loop turns: if the text had been painted before the scroll, the screen
    // would still differ from a fresh paint here.
    const QImage shown = shownOnScreen(box);
    const QImage fresh = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(shown == fresh);
}

void TestTranscript::changeOncePerChange_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<int>("changes");
    QTest::newRow("append") << "append"
                            << "hi\r\n"
                            << 1;
    // Change is raised per call and not per line, so four breaks in one text still give one.
    QTest::newRow("append many lines") << "append"
                                       << "a\r\nb\r\nc\nd\r" << 1;
    // Appending nothing changes nothing and stays silent, whereas setting an empty text does raise
    // Change here, because the box already holds a line.
    QTest::newRow("append nothing") << "append"
                                    << "" << 0;
    QTest::newRow("clear") << "set"
                           << "" << 1;
    QTest::newRow("set") << "set"
                         << "x\r\ny" << 1;
}

void TestTranscript::changeOncePerChange()
{
    QFETCH(QString, op);
    QFETCH(QString, arg);
    QFETCH(int, changes);
    Box box;
    box.view->Append(u"before\r\n");
    // Set up after the first Append(), so that the Change raised by the preparation is not
    // counted.
    QSignalSpy spy(box.view, &TranscriptView::Change);
    int lengthInHandler = -1;
    connect(box.view, &TranscriptView::Change, this, [&] { lengthInHandler = int(box.view->Length()); });
    if (op == QLatin1String("append"))
        box.view->Append(arg);
    else
        box.view->SetText(arg);
    QCOMPARE(spy.count(), changes);
    if (changes)
        QCOMPARE(lengthInHandler, int(box.view->Length())); // raised after the change, synchronously
}

void TestTranscript::clearText()
{
    Box box;
    box.AppendLines(200);
    // Selected after the lines are in, since the caret handler would have dropped an earlier
    // selection. Clearing must then reset text, selection and scroll position together.
    box.view->Select(3, 40);
    box.view->SetText(QString());
    QCOMPARE(box.view->Text(), QString());
    QCOMPARE(box.view->Length(), 0);
    QCOMPARE(box.view->SelStart(), 0);
    QCOMPARE(box.view->SelLength(), 0);
    QCOMPARE(box.view->RowCount(), 1);
    QCOMPARE(box.view->TopRow(), 0);
    QCOMPARE(box.view->verticalScrollBar()->maximum(), 0);
    // The box has to go on working after being cleared: positions start again from 0, so the caret
    // ends at 5, behind three letters and the break.
    box.view->Append(u"new\r\n");
    QCOMPARE(box.view->Text(), QStringLiteral("new\r\n"));
    QCOMPARE(box.view->SelStart(), 5);
}

void TestTranscript::controlCharactersKept()
{
    // Mixes NUL, escape and other controls with U+2028, a surrogate pair, a high surrogate without
    // its partner and some markup. They have to come back from Text() and SelectedText() unit by
    // unit, neither replaced nor interpreted.
    const QString text = QStringLiteral("nul") + QChar(0) +
        QStringLiteral("\x01\x1b[1m\x7f\ttab\rcr\nlf\x0b\x0c") + QChar(0x2028) +
        QStringLiteral("\U0001F600") + QChar(0xd800) + QStringLiteral("x<b>&amp;</b>\r\n");
    Box box;
    box.view->Append(text);
    box.view->grab(); // lay out and paint every row
    QCOMPARE(box.view->Text(), text);
    QCOMPARE(box.view->Length(), text.size());
    box.view->SelectAll();
    QCOMPARE(box.view->SelectedText(), text);
    // The lone CR and the lone LF break lines; the other controls do not.
    QCOMPARE(box.view->Store().LineCount(), 4);
    // The lone CR, the lone LF and the final CR LF make three breaks and so four lines, the last
    // one empty. Vertical tab, form feed and U+2028 start no row, and no line is wide enough to
    // wrap.
    QCOMPARE(box.view->RowCount(), 4);
}

// ---- selection and copy -------------------------------------------------------

void TestTranscript::selectionAndCopy()
{
    Box box;
    box.view->Append(u"first line\r\n");
    box.view->Append(u"second\r\n");
    box.view->Append(u"third\r\n");
    QClipboard *cb = QGuiApplication::clipboard();

    // Select() takes two positions, not a start and a length. "first line" and its break fill 0 to
    // 11, so 6 to 16 covers "line", the break and four letters of "second".
    box.view->Select(6, 16);
    QCOMPARE(box.view->SelectedText(), QStringLiteral("line\r\nseco"));
    box.view->Copy();
    // The clipboard gets LF line ends; the transcript keeps its CR LF.
    QCOMPARE(cb->text(), QStringLiteral("line\nseco"));
    QCOMPARE(box.view->Text(), QStringLiteral("first line\r\nsecond\r\nthird\r\n"));

    // Nothing selected: the clipboard keeps what it had.
    box.view->SetSelStart(2);
    box.view->Copy();
    QCOMPARE(cb->text(), QStringLiteral("line\nseco"));

    box.view->setFocus();
    QTest::keyClick(box.view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(box.view->SelectedText(), box.view->Text());
    QTest::keyClick(box.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(cb->text(), QStringLiteral("first line\nsecond\nthird\n"));

    // Shift with arrows and End; an arrow across a line break steps over CR LF at once.
    box.view->SetSelStart(0);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(box.view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(box.view->SelectedText(), QStringLiteral("fir"));
    // End stops in front of the break, at 10; the next Right goes to 12 in one step, and Left
    // later comes back over the second break from 20 to 18.
    QTest::keyClick(box.view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(box.view->SelectedText(), QStringLiteral("first line"));
    QTest::keyClick(box.view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(box.view->SelectedText(), QStringLiteral("first line\r\n"));
    QTest::keyClick(box.view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(box.view->SelectedText(), QStringLiteral("first line\r\nsecond\r\n"));
    QTest::keyClick(box.view, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(box.view->SelectedText(), QStringLiteral("first line\r\nsecond"));
    QTest::keyClick(box.view, Qt::Key_Left);
    QCOMPARE(box.view->SelLength(), 0);
    QCOMPARE(box.view->SelStart(), 0); // an arrow without Shift lands on that side of the selection
}

void TestTranscript::mouseSelection()
{
    Box box;
    box.view->Append(u"alpha beta gamma\r\n");
    box.view->Append(u"delta\r\n");
    QWidget *vp = box.view->viewport();
    // Turns a text position into a point in the viewport, the middle of the caret rectangle there,
    // so the clicks do not depend on glyph widths.
    const auto at = [&](qsizetype pos) { return box.view->CursorRect(pos).center(); };

    QTest::mouseDClick(vp, Qt::LeftButton, {}, at(8)); // inside "beta"
    QCOMPARE(box.view->SelectedText(), QStringLiteral("beta"));

    QTest::mousePress(vp, Qt::LeftButton, {}, at(6));
    // The second line starts at 18, behind 16 letters and blanks and the break, so dragging from 6
    // to 20 ends after "de".
    QTest::mouseMove(vp, at(20));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at(20));
    QCOMPARE(box.view->SelectedText(), QStringLiteral("beta gamma\r\nde"));

    QTest::mouseClick(vp, Qt::LeftButton, {}, at(2));
    QCOMPARE(box.view->SelLength(), 0);
    // A plain click at 2 has set the fixed end; the click with Shift moves just the other end, to
    // 11.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, at(11));
    QCOMPARE(box.view->SelectedText(), QStringLiteral("pha beta "));

    // The context menu offers Copy and Select All.
    QStringList items;
    bool copyEnabled = false;
    // Queued before the event is sent, because it has to run while the menu is open: the items are
    // compared as soon as sendEvent() returns.
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                continue;
            items << a->text();
            if (a->text() == QLatin1String("&Copy"))
                copyEnabled = a->isEnabled();
        }
        // Triggers the last entry, Select All; its effect is checked after the menu has closed.
        menu->actions().constLast()->trigger();
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), vp->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(vp, &menuEvent);
    QCOMPARE(items, QStringList({"&Copy", "Select &All"}));
    QVERIFY(copyEnabled);
    QCOMPARE(box.view->SelectedText(), box.view->Text());
}

void TestTranscript::keyboardNavigation()
{
    Box box(QSize(300, 120));
    box.AppendLines(300);
    TranscriptView *v = box.view;
    v->setFocus();
    const qsizetype page = v->VisibleRows();

    QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(v->SelStart(), 0);
    QCOMPARE(v->TopRow(), 0);
    QCOMPARE(v->verticalScrollBar()->value(), 0);

    // Paging moves the view and the caret by the same number of rows, so from the top both arrive
    // at row "page", and Page Up brings both back to 0.
    QTest::keyClick(v, Qt::Key_PageDown);
    QCOMPARE(v->TopRow(), page);
    QCOMPARE(v->RowOfPosition(v->SelStart()), page);
    QTest::keyClick(v, Qt::Key_PageUp);
    QCOMPARE(v->TopRow(), 0);
    QCOMPARE(v->SelStart(), 0);

    // The caret was at 0, so extending to the end selects the whole text and scrolls to the last
    // full page.
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(v->SelLength(), v->Length());
    QCOMPARE(v->TopRow(), v->RowCount() - page);
    QCOMPARE(v->verticalScrollBar()->value(), v->verticalScrollBar()->maximum());

    // The wheel scrolls without moving the caret.
    const qsizetype caret = v->SelStart();
    // An angle of 120 is one notch of a usual wheel, and positive means upwards. The event goes to
    // the viewport, where a scroll area receives its wheel input.
    QWheelEvent wheel(QPointF(10, 10), v->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(v->viewport(), &wheel);
    QVERIFY(v->TopRow() < v->RowCount() - page);
    QCOMPARE(v->SelStart(), caret);
}

void TestTranscript::noTypingChangesText()
{
    Box box;
    box.view->Append(u"keep me\r\n");
    box.view->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    // With text selected and something on the clipboard, typing, Cut, Delete and Paste would each
    // have something to replace or remove if the box accepted edits.
    box.view->Select(0, 4);
    QSignalSpy spy(box.view, &TranscriptView::Change);
    QTest::keyClicks(box.view, QStringLiteral("abc"));
    for (const auto &k : {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Delete})
        QTest::keySequence(box.view, QKeySequence(k));
    for (const Qt::Key k : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Space})
        QTest::keyClick(box.view, k);
    QCOMPARE(box.view->Text(), QStringLiteral("keep me\r\n"));
    QCOMPARE(spy.count(), 0);
}

// ---- font --------------------------------------------------------------------

void TestTranscript::fontFlags_data()
{
    QTest::addColumn<int>("flag"); // 0 bold, 1 italic, 2 underline
    QTest::newRow("bold") << 0;
    QTest::newRow("italic") << 1;
    QTest::newRow("underline") << 2;
}

void TestTranscript::fontFlags()
{
    QFETCH(int, flag);
    Box box;
    // A sibling with a font of its own: styling the transcript must reach neither this box nor the
    // window around both.
    auto *other = new QLineEdit(&box.window); // stands for the compose box
    other->setFont(boxFont());
    box.window.layout()->addWidget(other);
    box.AppendLines(3, QStringLiteral("Some words to style "));
    TranscriptView *v = box.view;
    const QFont before = v->font();
    // Taken after the sibling joined the layout, so that the later pictures differ from it by the
    // font alone.
    const QImage plain = v->grab().toImage();

    const auto set = [&](bool on) {
        if (flag == 0)
            v->SetFontBold(on);
        else if (flag == 1)
            v->SetFontItalic(on);
        else
            v->SetFontUnderline(on);
    };
    set(true);
    QCOMPARE(v->FontBold(), flag == 0);
    QCOMPARE(v->FontItalic(), flag == 1);
    QCOMPARE(v->FontUnderline(), flag == 2);
    QCOMPARE(v->font().family(), before.family());
    QCOMPARE(v->font().pixelSize(), before.pixelSize());
    QCOMPARE(v->font().strikeOut(), false);
    QCOMPARE(other->font(), boxFont());
    QCOMPARE(box.window.font().bold() || box.window.font().italic() || box.window.font().underline(), false);
    QVERIFY(v->grab().toImage() != plain); // the lines already there are restyled

    set(false);
    // Switching the flag off has to restore an equal font and the same pixels, so no trace of the
    // style may stay in the rows already laid out.
    QCOMPARE(v->font(), before);
    QVERIFY(v->grab().toImage() == plain);
}

// ---- wrapping ----------------------------------------------------------------

void TestTranscript::wrapping_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("words"); // rows start after a blank
    QString words;
    for (int i = 0; i < 30; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    QTest::newRow("words") << words << true;
    // Has no blank to break at, so rows must start in the middle of the word and the check on the
    // character before a row is left out.
    QTest::newRow("one long word") << QString(400, QLatin1Char('m')) << false;
    QTest::newRow("tabs") << QStringLiteral("a\tb\tc\td\te\tf\tg\th\ti\tj\tk\tl\tm\tn\to\tp") << true;
}

void TestTranscript::wrapping()
{
    QFETCH(QString, line);
    QFETCH(bool, words);
    Box box(QSize(200, 120));
    box.view->Append(u"short\r\n");
    QCOMPARE(box.view->RowCount(), 2);
    box.view->SetText(line + QLatin1String("\r\n"));
    const QList<qsizetype> starts = rowStartsOfFirstLine(box.view);
    // At least three rows are needed, so that one of them has a wrapped row on either side.
    QVERIFY2(starts.size() > 2, qPrintable(QString::number(starts.size())));
    // One more than the wrapped rows, for the empty line behind the final break.
    QCOMPARE(box.view->RowCount(), starts.size() + 1);
    const int right = box.view->viewport()->width();
    for (qsizetype i = 0; i < starts.size(); ++i) {
        if (i > 0 && words) {
            // A blank stays at the end of the row it follows and is not carried to the next one,
            // so the character before a row start is a blank or a tab.
            const QChar before = line.at(starts[i] - 1);
            QVERIFY2(before == u' ' || before == u'\t', qPrintable(QString::number(starts[i])));
        }
        // Every character but hanging blanks ends inside the box.
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : line.size();
        for (qsizetype p = starts[i]; p < end; ++p) {
            if (line.at(p) == u' ' || line.at(p) == u'\t')
                continue;
            box.view->SetSelStart(p + 1);
            // The caret position behind a character marks that character's right edge. For the
            // last one in a row this position already belongs to the next row, so the comparison
            // leaves it out.
            const QRect r = box.view->CursorRect(p + 1);
            if (p + 1 < end)
                QVERIFY2(r.left() <= right, qPrintable(QString::number(p)));
        }
    }
    // Wider box, fewer rows; the text is the same.
    box.view->setFixedWidth(400);
    QVERIFY(rowStartsOfFirstLine(box.view).size() < starts.size());
    QCOMPARE(box.view->Text(), line + QLatin1String("\r\n"));
}

void TestTranscript::hugeLine()
{
    Box box(QSize(400, 200));
    // The string starts with undefined content and the loop fills all of it, repeating a pattern
    // of 39 characters, before it is read.
    QString huge(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < huge.size(); ++i)
        huge[i] = QLatin1Char("abcdefghij klmnopqrstuvwxyz 0123456789 "[i % 39]);
    TranscriptView *v = box.view;
    v->Append(huge);
    v->Append(u"\r\nafter\r\n");
    // The 9 extra units are two breaks of 2 and the 5 letters of "after".
    QCOMPARE(v->Length(), huge.size() + 9);
    QVERIFY(v->RowCount() > 100000);
    QCOMPARE(v->Store().LineCount(), 3);
    // Text takes 2 bytes a unit, 32 MiB here. Everything else the store keeps, such as line starts
    // and spare room, has to fit in a further 2 MiB.
    QVERIFY(v->Store().BytesHeld() < std::size_t(huge.size()) * 2 + (2 << 20));
    // Rows are found anywhere in the line, in order.
    qsizetype last = -1;
    // Steps of 172960 units, far more than a row of this width holds, so each probe must give a
    // higher row than the one before.
    for (qsizetype p = 0; p < huge.size(); p += huge.size() / 97) {
        const qsizetype r = v->RowOfPosition(p);
        QVERIFY(r > last);
        last = r;
    }
    // Two rows follow the huge line, "after" and the empty last one, so "after" is the last row
    // but one.
    QCOMPARE(v->RowOfPosition(v->Store().LineStart(1)), v->RowCount() - 2);
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum() / 2);
    v->grab();
    // Selects across the end of the huge line: its last 5 units, the break and 2 letters of the
    // next line.
    v->Select(huge.size() - 5, huge.size() + 4);
    QCOMPARE(v->SelectedText(), huge.right(5) + QLatin1String("\r\naf"));
}

// ---- disabled, accessible -----------------------------------------------------

void TestTranscript::disabledDrawsAsEnabled()
{
    Box box(QSize(300, 120));
    box.AppendLines(40, QStringLiteral("enabled or not, the same "));
    box.view->Select(box.view->Length() - 30, box.view->Length() - 10);
    box.view->verticalScrollBar()->setValue(5);
    box.window.setFocus(); // no caret in either picture
    const QImage enabled = box.view->grab().toImage();
    // Disabling the window disables the view inside it. The picture must stay the same, with no
    // greyed text.
    box.window.setEnabled(false); // as the frame around it is while disconnected
    QVERIFY(!box.view->isEnabled());
    QCOMPARE(box.view->grab().toImage(), enabled);

    // ... and it takes no input.
    const qsizetype start = box.view->SelStart();
    // Either input would move the start of the selection if it were accepted: the click to a place
    // near the top, Ctrl+A to 0.
    QTest::mouseClick(box.view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(box.view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(box.view->SelStart(), start);
}

void TestTranscript::accessibleText()
{
    Box box;
    box.view->setToolTip(QStringLiteral("Chat transcript"));
    box.view->Append(u"hello\r\n");
    box.view->Append(u"world\r\n");
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box.view);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::EditableText);
    QVERIFY(a->state().readOnly);
    QVERIFY(a->state().multiLine);
    // The box has no caption of its own, so its tool tip serves as the name.
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Chat transcript"));
    QAccessibleTextInterface *t = a->textInterface();
    QVERIFY(t);
    QCOMPARE(t->characterCount(), 14);
    QCOMPARE(t->text(0, t->characterCount()), box.view->Text());
    QCOMPARE(t->cursorPosition(), 14);

    box.view->Select(2, 9);
    QCOMPARE(t->selectionCount(), 1);
    int s = -1, e = -1;
    t->selection(0, &s, &e);
    QCOMPARE(s, 2);
    QCOMPARE(e, 9);
    // Offset 8 is in "world", which starts at 7. The line boundary takes in the break and ends at
    // 14, while the word boundary leaves it out.
    QCOMPARE(t->textAtOffset(8, QAccessible::LineBoundary, &s, &e), QStringLiteral("world\r\n"));
    QCOMPARE(s, 7);
    QCOMPARE(e, 14);
    QCOMPARE(t->textAtOffset(8, QAccessible::WordBoundary, &s, &e), QStringLiteral("world"));
    // Goes through the accessible interface and must act on the view itself: the caret moves to 3
    // and the selection from 2 to 9 is gone.
    t->setCursorPosition(3);
    QCOMPARE(box.view->SelStart(), 3);
    QCOMPARE(box.view->SelLength(), 0);
}

QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
