// How the window looks: every glyph drawn whole in every Format style, frames,
// the roster's rows, one font throughout, message boxes and the clipboard.
#include "chat/Session.h"
#include "form/GlyphRows.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/MsgBoxes.h"
#include "support/Window.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

namespace {

// Inked pixels of a text drawn by QPainter on a canvas tall enough that nothing
// is cut, relative to the start of its baseline. Where the program slants
// italic itself, the upright glyphs with each pixel row moved as it moves them.
QList<QPoint> referenceInk(QFont font, const QString &text)
{
    const bool slant = form::slantsByHand(font);
    font = form::uprightFont(font);
    const QFontMetrics fm(font);
    constexpr int kBase = 60;
    QImage canvas(fm.horizontalAdvance(text) + 40, 2 * kBase, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPoint(20, kBase), text);
    }
    QList<QPoint> ink;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.pixel(x, y) != 0xffffffffu)
                ink.append(QPoint(x - 20 + (slant ? form::slantShift(y - kBase) : 0), y - kBase));
    return ink;
}

int leftmost(const QList<QPoint> &ink)
{
    int x = INT_MAX;
    for (const QPoint &p : ink)
        x = std::min(x, p.x());
    return x;
}

// Checks that the band of `view` from `top` (one row of `metrics`) holds every
// inked pixel of the reference, placed on the row's baseline; the horizontal
// place is where the row's ink begins.
void expectWholeGlyphs(const QImage &view, QColor base, int top, form::RowMetrics metrics, const QFont &font,
    const QString &text)
{
    const QList<QPoint> ref = referenceInk(font, text);
    QVERIFY(!ref.isEmpty());
    int viewLeft = INT_MAX;
    for (int y = top; y < top + metrics.height; ++y)
        for (int x = 0; x < view.width(); ++x)
            if (view.pixelColor(x, y) != base)
                viewLeft = std::min(viewLeft, x);
    QVERIFY2(viewLeft != INT_MAX, "the row shows no ink");
    const int dx = viewLeft - leftmost(ref);
    const int baseline = top + metrics.baseline;
    int missing = 0;
    QPoint first;
    for (const QPoint &p : ref) {
        const QPoint at(p.x() + dx, baseline + p.y());
        if (at.x() >= view.width())
            continue; // past the box's right edge: cut by its width, as it must be
        const bool inRow = at.y() >= top && at.y() < top + metrics.height;
        if (!inRow || !view.rect().contains(at) || view.pixelColor(at) == base) {
            if (missing++ == 0)
                first = p;
        }
    }
    QVERIFY2(missing == 0,
        qPrintable(QStringLiteral("%1 inked pixels missing, first at %2,%3 from the baseline (row %4 px, "
                                  "baseline %5)")
                       .arg(missing)
                       .arg(first.x())
                       .arg(first.y())
                       .arg(metrics.height)
                       .arg(metrics.baseline)));
}

// The longest run of dark pixels along any pixel row from y0 up to y1.
int longestDarkRun(const QImage &img, int y0, int y1)
{
    int best = 0;
    for (int y = y0; y < y1; ++y) {
        int run = 0;
        for (int x = 0; x < img.width(); ++x) {
            run = qGray(img.pixel(x, y)) < 128 ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

int darkPixels(const QImage &img, QRect band)
{
    int n = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                ++n;
    return n;
}

const QString kAccents = QStringLiteral("\u00c4\u00c5\u00c9\u00c7 g j p q y _ |");
const QString kCapitals = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kLower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");

} // namespace

class TestLook : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;

    void chooseStyles(const QString &styles)
    {
        for (QChar c : styles)
            (c == u'b'          ? m_w->mnubold
                    : c == u'i' ? m_w->mnuitallic
                                : m_w->mnuunderlined)
                ->Action()
                ->trigger();
    }
    // The viewport of the transcript and the top of the row that shows position pos.
    QImage transcriptPixels() { return m_w->Text1->viewport()->grab().toImage(); }
    int rowTop(qsizetype pos) { return m_w->Text1->CursorRect(pos).top(); }

public slots:
    void OpenUrl(const QUrl &) { } // the links go nowhere here

private slots:
    void init() { m_w = startWindow(); }
    void cleanup() { m_w.reset(); }

    void transcriptRowsHoldEveryGlyph_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("styles");
        const struct {
            const char *name;
            QString text;
        } texts[] = {{"accents and descenders", kAccents}, {"capitals", kCapitals}, {"lower case", kLower},
            {"words", QStringLiteral("jumping gypsy \u00c4gypten")},
            {"greeting", QStringLiteral("Hello world")}};
        const char *styles[][2] = {{"none", ""}, {"bold", "b"}, {"italic", "i"}, {"underlined", "u"},
            {"bold underlined", "bu"}, {"bold italic", "bi"}, {"italic underlined", "iu"},
            {"bold italic underlined", "biu"}};
        for (const auto &t : texts)
            for (const auto &s : styles)
                QTest::addRow("%s, %s", t.name, s[0]) << t.text << QString::fromLatin1(s[1]);
    }
    void transcriptRowsHoldEveryGlyph()
    {
        QFETCH(QString, text);
        QFETCH(QString, styles);
        chooseStyles(styles);
        // Three rows, the one in the middle checked: rows either side must not cover it.
        m_w->Text1->Append(QString(text + QStringLiteral("\r\n") + text + QStringLiteral("\r\n") + text));
        const qsizetype middle = text.size() + 2;
        const QFont font = m_w->Text1->font();
        const form::RowMetrics m = form::rowMetricsFor(form::uprightFont(font));
        QCOMPARE(m_w->Text1->CursorRect(middle).height(), m.height);
        QCOMPARE(rowTop(middle) - rowTop(0), m.height);
        const QImage img = transcriptPixels();
        QImage band = img.copy(0, rowTop(middle), img.width(), m.height);
        expectWholeGlyphs(band, m_w->Text1->palette().color(QPalette::Base), 0, m, font, text);
    }

    // The common row is written straight into the image's pixels, not through the
    // painter; it must come out exactly as the painter draws it, where the
    // painter cannot be bypassed (an image it composes in another format).
    void plainRowsAsThePainterDrawsThem_data()
    {
        QTest::addColumn<QString>("styles");
        QTest::newRow("none") << QString();
        QTest::newRow("bold") << QStringLiteral("b");
        QTest::newRow("italic") << QStringLiteral("i");
        QTest::newRow("bold italic") << QStringLiteral("bi");
    }
    void plainRowsAsThePainterDrawsThem()
    {
        QFETCH(QString, styles);
        chooseStyles(styles);
        QString latin1;
        for (int c = 0x20; c < 0x100; ++c)
            if (c < 0x7f || c >= 0xa0)
                latin1.append(QChar(c));
        m_w->Text1->Append(
            latin1 + QStringLiteral("\r\nHello world\r\n") + kAccents + QStringLiteral("\r\n") + kCapitals);
        QWidget *view = m_w->Text1->viewport();
        QImage painted(view->size(), QImage::Format_ARGB32);
        painted.fill(Qt::red);
        view->render(&painted);
        painted = painted.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(view->grab().toImage().convertToFormat(QImage::Format_RGB32), painted);
        // And as the window's own frames put it on the screen.
        const auto onScreen = [&] {
            const QImage all = m_w->screen()->grabWindow(m_w->winId()).toImage();
            return all.copy(QRect(view->mapTo(m_w.get(), QPoint()), view->size()))
                .convertToFormat(QImage::Format_RGB32);
        };
        QTRY_COMPARE(onScreen(), painted);
    }

    void listEntriesHoldEveryGlyph_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("accents and descenders") << kAccents;
        QTest::newRow("capitals") << kCapitals;
        QTest::newRow("lower case") << kLower.left(14);
        QTest::newRow("name") << QStringLiteral("gypsy\u00c4jq");
    }
    void listEntriesHoldEveryGlyph()
    {
        QFETCH(QString, text);
        form::ListBox *list = m_w->List1;
        for (int i = 0; i < 3; ++i)
            m_w->Session().Roster().AddItem(text);
        QCoreApplication::processEvents();
        const QRect row = list->visualRect(list->model()->index(1, 0));
        const form::RowMetrics m = form::rowMetricsFor(list->font());
        QCOMPARE(row.height(), m.height);
        const QImage img = list->viewport()->grab().toImage();
        QImage band = img.copy(0, row.top(), img.width(), m.height);
        expectWholeGlyphs(band, list->palette().color(QPalette::Base), 0, m, list->font(), text);
    }

    // One row of `text` in the given styles, as the transcript shows it: its
    // band of pixels (the styles are chosen afresh).
    QImage styledRow(const QString &styles, const QString &text)
    {
        m_w->mnunone->Action()->trigger();
        chooseStyles(styles);
        m_w->Text1->SetText(text);
        QCoreApplication::processEvents();
        const QImage img = transcriptPixels();
        return img.copy(0, rowTop(0), img.width(), m_w->Text1->CursorRect(0).height());
    }
    static int inked(const QImage &band, QColor base)
    {
        int n = 0;
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                n += band.pixelColor(x, y) != base;
        return n;
    }
    // The widest run of columns without ink between the first and last inked column.
    static int widestGap(const QImage &band, QColor base)
    {
        int first = -1, last = -1;
        QList<bool> ink(band.width(), false);
        for (int x = 0; x < band.width(); ++x)
            for (int y = 0; y < band.height(); ++y)
                if (band.pixelColor(x, y) != base) {
                    ink[x] = true;
                    last = x;
                    first = first < 0 ? x : first;
                }
        int widest = 0, run = 0;
        for (int x = first; x >= 0 && x <= last; ++x) {
            run = ink[x] ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        return widest;
    }
    // Groups of inked pixels touching side by side or corner to corner.
    static int inkGroups(const QImage &band, QColor base)
    {
        QVector<int> seen(band.width() * band.height(), 0);
        int groups = 0;
        for (int y0 = 0; y0 < band.height(); ++y0)
            for (int x0 = 0; x0 < band.width(); ++x0) {
                if (seen[y0 * band.width() + x0] || band.pixelColor(x0, y0) == base)
                    continue;
                ++groups;
                QList<QPoint> stack{{x0, y0}};
                seen[y0 * band.width() + x0] = 1;
                while (!stack.isEmpty()) {
                    const QPoint p = stack.takeLast();
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const QPoint q = p + QPoint(dx, dy);
                            if (!band.rect().contains(q) || seen[q.y() * band.width() + q.x()] ||
                                band.pixelColor(q) == base)
                                continue;
                            seen[q.y() * band.width() + q.x()] = 1;
                            stack.append(q);
                        }
                }
            }
        return groups;
    }

    // Every combination of the styles: bold heavier than without it (italic
    // or not), italic as heavy as upright and slanted, letters of a word no
    // further apart slanted than upright, and no glyph run into its neighbour.
    void styleCombinations_data()
    {
        QTest::addColumn<QString>("upright");
        QTest::addColumn<QString>("slanted");
        QTest::newRow("regular") << QString() << QStringLiteral("i");
        QTest::newRow("bold") << QStringLiteral("b") << QStringLiteral("bi");
        QTest::newRow("underlined") << QStringLiteral("u") << QStringLiteral("iu");
        QTest::newRow("bold underlined") << QStringLiteral("bu") << QStringLiteral("biu");
    }
    void styleCombinations()
    {
        QFETCH(QString, upright);
        QFETCH(QString, slanted);
        const QColor base = m_w->Text1->palette().color(QPalette::Base);
        const QString words = QStringLiteral("word2026 jumping gypsy");
        const QImage up = styledRow(upright, words), sl = styledRow(slanted, words);
        QCOMPARE(inked(sl, base), inked(up, base));
        if (!upright.contains(u'b')) {
            QString bolder = upright + u'b';
            QVERIFY(inked(styledRow(bolder, words), base) * 10 >= inked(up, base) * 13);
            bolder = slanted + u'b';
            QVERIFY2(
                inked(styledRow(bolder, words), base) * 10 >= inked(sl, base) * 13, "bold italic too light");
        }
        const QString word = QStringLiteral("word2026");
        QVERIFY2(widestGap(styledRow(slanted, word), base) <= widestGap(styledRow(upright, word), base),
            "letters drift apart when slanted");
        // Slanted: the top of an upright stroke stands right of its foot.
        const QImage l = styledRow(slanted, QStringLiteral("l"));
        QList<int> leftOfRow;
        for (int y = 0; y < l.height(); ++y)
            for (int x = 0; x < l.width(); ++x)
                if (l.pixelColor(x, y) != base) {
                    leftOfRow << x;
                    break;
                }
        QVERIFY(leftOfRow.size() > 4);
        QVERIFY2(leftOfRow.first() > leftOfRow.last(),
            qPrintable(QStringLiteral("top %1, foot %2").arg(leftOfRow.first()).arg(leftOfRow.last())));
        // "\u2122" then "\u201c": as many groups of ink together as each alone
        // (an underline would join them all).
        if (upright.contains(u'u'))
            return;
        for (const QString &style : {upright, slanted}) {
            const int apart = inkGroups(styledRow(style, QStringLiteral("\u2122")), base) +
                inkGroups(styledRow(style, QStringLiteral("\u201c")), base);
            QCOMPARE(inkGroups(styledRow(style, QStringLiteral("\u2122\u201c")), base), apart);
        }
    }

    void boldIsHeavierAndUnderlineShows()
    {
        m_w->Text1->Append(kCapitals);
        const QRect band(0, rowTop(0), m_w->Text1->viewport()->width(), m_w->Text1->CursorRect(0).height());
        const int plain = darkPixels(transcriptPixels(), band);
        chooseStyles(QStringLiteral("b"));
        const QRect boldBand(0, rowTop(0), band.width(), m_w->Text1->CursorRect(0).height());
        const int bold = darkPixels(transcriptPixels(), boldBand);
        QVERIFY2(
            bold * 10 >= plain * 13, qPrintable(QStringLiteral("plain %1, bold %2").arg(plain).arg(bold)));

        m_w->mnunone->Action()->trigger();
        chooseStyles(QStringLiteral("u"));
        const QImage img = transcriptPixels();
        const form::RowMetrics m = form::rowMetricsFor(form::uprightFont(m_w->Text1->font()));
        const int top = rowTop(0);
        const int textLeft = m_w->Text1->CursorRect(0).left();
        const int textWidth =
            QFontMetrics(form::uprightFont(m_w->Text1->font())).horizontalAdvance(kCapitals);
        // A dark run across the text's width on some row below the baseline.
        QVERIFY2(longestDarkRun(img, top + m.baseline, top + m.height) >= textWidth - 2,
            "no underline across the text");
        Q_UNUSED(textLeft);
    }

    // Underlined plain rows (which the quick road for Latin-1 rows could draw
    // without their underline, or with it below the row, where the next row
    // covers it): each row shows a dark run across its text, below the
    // baseline and within the row.
    void underlineWithinEveryPlainRow_data()
    {
        QTest::addColumn<QString>("styles");
        QTest::newRow("underlined") << QStringLiteral("u");
        QTest::newRow("bold underlined") << QStringLiteral("bu");
        QTest::newRow("italic underlined") << QStringLiteral("iu");
    }
    void underlineWithinEveryPlainRow()
    {
        QFETCH(QString, styles);
        chooseStyles(styles);
        const QString text = QStringLiteral("Hello world");
        m_w->Text1->Append(QString(text + QStringLiteral("\r\n") + text + QStringLiteral("\r\n") + text));
        const QImage img = transcriptPixels();
        const form::RowMetrics m = form::rowMetricsFor(form::uprightFont(m_w->Text1->font()));
        const int textWidth = QFontMetrics(form::uprightFont(m_w->Text1->font())).horizontalAdvance(text);
        for (int row = 0; row < 3; ++row) {
            const int top = rowTop(row * (text.size() + 2));
            const int best = longestDarkRun(img, top + m.baseline, top + m.height);
            QVERIFY2(best >= textWidth - 2,
                qPrintable(QStringLiteral("row %1: longest dark run %2 px, text %3 px")
                               .arg(row)
                               .arg(best)
                               .arg(textWidth)));
        }
    }

    void frameOutlineClearOfControls()
    {
        form::Frame *frame = m_w->Frame1;
        QImage img(frame->size(), QImage::Format_RGB32);
        const QColor bg = frame->palette().color(QPalette::Window);
        img.fill(bg);
        frame->render(&img, QPoint(), QRegion(), QWidget::RenderFlags()); // the frame alone, no children
        // The outline's top edge: the first row with ink in the frame's left column.
        int lineY = -1;
        for (int y = 0; y < img.height() && lineY < 0; ++y)
            if (img.pixelColor(0, y) != bg)
                lineY = y;
        QVERIFY(lineY >= 0);
        // Controls that lie over the frame sit clear of every pixel it draws.
        QList<QRect> controls;
        for (QWidget *c : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (c->isVisible())
                controls << c->geometry();
        controls << QRect(
            frame->mapFrom(m_w.get(), m_w->CmdConnect->mapTo(m_w.get(), QPoint())), m_w->CmdConnect->size());
        QVERIFY(controls.size() >= 5);
        for (const QRect &r : controls)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (img.rect().contains(x, y))
                        QVERIFY2(img.pixelColor(x, y) == bg,
                            qPrintable(QStringLiteral("frame ink at %1,%2 under a control").arg(x).arg(y)));
        // The caption sits on the line: its ink lies above and below the line's row.
        const QFontMetrics fm(frame->font());
        const int captionRight = 16 + fm.horizontalAdvance(frame->title());
        bool above = false, below = false;
        for (int y = 0; y < fm.height(); ++y)
            for (int x = 8; x < captionRight; ++x)
                if (img.pixelColor(x, y) != bg) {
                    above |= y < lineY;
                    below |= y > lineY;
                }
        QVERIFY(above && below);
    }

    void listShowsWholeRowsOnly()
    {
        form::ListBox *list = m_w->List1;
        for (int i = 0; i < 60; ++i)
            m_w->Session().Roster().AddItem(QStringLiteral("USER%1").arg(i));
        m_w->Session().Roster().AddItem(
            QStringLiteral("A VERY LONG NICKNAME THAT IS MUCH WIDER THAN THE LIST BOX ITSELF"));
        QCoreApplication::processEvents();
        const int rowH = list->RowHeight();
        QCOMPARE(list->viewport()->height() % rowH, 0);
        // Shrunk from its laid-out height, never by a whole row or more.
        QVERIFY(list->height() <= form::px(6885));
        QVERIFY(list->height() > form::px(6885) - rowH);
        QCOMPARE(list->geometry().topLeft(), QPoint(form::px(9720), form::px(1320)));
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        // A margin between the top border and the first row.
        QVERIFY(list->viewport()->y() > list->frameWidth());
        QCOMPARE(list->visualRect(list->model()->index(0, 0)).top(), 0);
        // Scrolled to the end, the last entry is whole at the bottom.
        list->scrollToBottom();
        QCoreApplication::processEvents();
        const QRect last = list->visualRect(list->model()->index(list->ListCount() - 1, 0));
        QCOMPARE(last.bottom(), list->viewport()->height() - 1);
    }

    // The picture boxes take the focus in their turn (and from a click on a
    // banner in them) but never draw a focus box.
    void pictureBoxesDrawNoFocusBox()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "OpenUrl");
        for (form::PictureBox *box : {m_w->picTitle, m_w->picAD}) {
            const QImage before = box->grab().toImage();
            box->setFocus(Qt::TabFocusReason);
            QVERIFY(box->hasFocus());
            QCOMPARE(box->grab().toImage(), before);
        }
        m_w->TxtNick->setFocus();
        const QImage before = m_w->picAD->grab().toImage();
        QTest::mouseClick(m_w->lblADHome, Qt::LeftButton);
        QTest::mouseClick(m_w->lblAD, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), m_w->picAD);
        QCOMPARE(m_w->picAD->grab().toImage(), before);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // The roster shows the focus as a dotted rectangle round its current entry,
    // and only while it has the focus.
    void rosterShowsItsFocus()
    {
        form::ListBox *list = m_w->List1;
        for (const char *name : {"ANN", "BOB"})
            m_w->Session().Roster().AddItem(QString::fromLatin1(name));
        QCoreApplication::processEvents();
        const QRect first = list->visualRect(list->model()->index(0, 0));
        const QColor text = list->palette().color(QPalette::Text);
        const auto dotsRound = [&] {
            const QImage img = list->viewport()->grab().toImage();
            int dots = 0;
            for (int x = first.left(); x <= first.right(); ++x)
                dots += img.pixelColor(x, first.top()) == text;
            return dots;
        };
        QCOMPARE(dotsRound(), 0);
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(list->hasFocus());
        QCOMPARE(list->ListIndex(), -1); // the focus selects nothing
        QTRY_VERIFY(dotsRound() >= first.width() / 3);
        m_w->TxtNick->setFocus();
        QTRY_COMPARE(dotsRound(), 0);
    }

    // The transcript shows the focus in its frame and by its caret.
    void transcriptShowsItsFocus()
    {
        m_w->Frame2->SetEnabled(true);
        m_w->Text1->Append(u"hello\r\n");
        QCoreApplication::processEvents();
        const QColor highlight = m_w->Text1->palette().color(QPalette::Highlight);
        const auto frameLit = [&] {
            const QImage img = m_w->Text1->grab().toImage();
            return img.pixelColor(img.width() / 2, 0) == highlight &&
                img.pixelColor(0, img.height() / 2) == highlight;
        };
        QVERIFY(!frameLit());
        m_w->Text1->setFocus(Qt::TabFocusReason);
        QVERIFY(m_w->Text1->hasFocus());
        QTRY_VERIFY(frameLit());
        const QRect caret = m_w->Text1->CursorRect(m_w->Text1->SelStart());
        QVERIFY(!caret.isEmpty());
        const QImage view = transcriptPixels();
        QCOMPARE(view.pixelColor(caret.center()), m_w->Text1->palette().color(QPalette::Text));
        m_w->TxtNick->setFocus();
        QTRY_VERIFY(!frameLit());
    }

    void oneFontThroughout()
    {
        const QFont window = m_w->font();
        QMenu *format = m_w->mnuformat->Action()->menu();
        QCOMPARE(format->font().family(), window.family());
        QCOMPARE(format->font().pixelSize(), window.pixelSize());
        QCOMPARE(m_w->menuBar()->font().family(), window.family());
        QCOMPARE(QToolTip::font().family(), window.family());
        QCOMPARE(QToolTip::font().pixelSize(), window.pixelSize());
        QFont boxFont, labelFont;
        bool okIcon = true;
        MsgBoxWatch watch([&](QMessageBox *box) {
            boxFont = box->font();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                labelFont = label->font();
            okIcon = !box->button(QMessageBox::Ok)->icon().isNull();
            box->button(QMessageBox::Ok)->click();
        });
        form::msgBox(QStringLiteral("10061: Connection is forcefully rejected"));
        QCOMPARE(boxFont.family(), window.family());
        QCOMPARE(boxFont.pixelSize(), window.pixelSize());
        QCOMPARE(labelFont.family(), window.family());
        QVERIFY2(!okIcon, "the OK button carries an icon");
    }

    void checkMarkOnlyWhereChecked()
    {
        QMenu *format = m_w->mnuformat->Action()->menu();
        format->popup(m_w->mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(format));
        const QImage img = format->grab().toImage();
        format->hide();
        // The column left of the captions: the same for an unchecked item as for
        // an item that cannot carry a mark, different for the checked one.
        const auto markArea = [&](form::MenuItem *item) {
            const QRect r = format->actionGeometry(item->Action());
            return img.copy(QRect(r.left() + 2, r.top() + 2, 16, r.height() - 4)); // inside the menu's border
        };
        QCOMPARE(markArea(m_w->mnubold), markArea(m_w->mnucleartxt));
        QCOMPARE(markArea(m_w->mnuitallic), markArea(m_w->mnucleartxt));
        QVERIFY(markArea(m_w->mnunone) != markArea(m_w->mnucleartxt));
    }

    void defaultButtonShownAsDefault()
    {
        m_w->TxtNick->setFocus();
        QTRY_VERIFY(m_w->TxtNick->hasFocus());
        QVERIFY(m_w->Command1->isDefault());
        m_w->cmdAbout->setFocus();
        QTRY_VERIFY(m_w->cmdAbout->hasFocus());
        QVERIFY(m_w->cmdAbout->isDefault());
        QVERIFY(!m_w->Command1->isDefault());
        m_w->Text3->setFocus();
        QTRY_VERIFY(m_w->Command1->isDefault());
        QVERIFY(!m_w->cmdAbout->isDefault());
    }

    void reportsCascade()
    {
        QList<QPoint> at;
        MsgBoxWatch watch([&](QMessageBox *box) {
            at << box->pos();
            if (at.size() == 1) {
                form::msgBox(QStringLiteral("10053: second"));
                box->button(QMessageBox::Ok)->click();
            } else {
                QCOMPARE(watch.Open().size(), 2);
                box->button(QMessageBox::Ok)->click();
            }
        });
        form::msgBox(QStringLiteral("10061: first"));
        QCOMPARE(at.size(), 2);
        const QPoint step = at[1] - at[0];
        QVERIFY2(
            step.x() > 0 && step.y() > 0, qPrintable(QStringLiteral("%1,%2").arg(step.x()).arg(step.y())));
        QCOMPARE(step, form::cascadeOffset());
    }

    void copyGivesLineFeeds()
    {
        m_w->Text1->Append(u"alpha\r\n");
        m_w->Text1->Append(u"beta\r\n");
        m_w->Text1->SelectAll();
        m_w->Text1->Copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha\nbeta\n"));
        QCOMPARE(m_w->Text1->Text(), QStringLiteral("alpha\r\nbeta\r\n"));
    }
};

QTEST_MAIN(TestLook)
#include "tst_look.moc"
