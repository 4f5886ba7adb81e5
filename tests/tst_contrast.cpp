// Every text of the window readable whatever the desktop's theme: at least
// 4.5:1 contrast between each text's pixels and what they are drawn on, on a
// light and on a dark desktop palette.
#include "chat/Session.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/MsgBoxes.h"
#include "support/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white.
double luminance(QColor c)
{
    // Undoes the sRGB encoding, since the weights below hold for linear light only.
    const auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double contrast(QColor a, QColor b)
{
    double x = luminance(a), y = luminance(b);
    if (x < y)
        std::swap(x, y);
    return (x + 0.05) / (y + 0.05);
}

// A text's contrast with what it is drawn on: each pixel the text changes,
// against the pixel it covers, the median of them (0 when it changes none).
double textContrast(const QImage &with, const QImage &without)
{
    // Smoothed glyph edges mix text and background and have a low contrast of their own; the
    // median keeps a few of them from deciding the result.
    std::vector<double> c;
    for (int y = 0; y < std::min(with.height(), without.height()); ++y)
        for (int x = 0; x < std::min(with.width(), without.width()); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                c.push_back(contrast(with.pixelColor(x, y), without.pixelColor(x, y)));
    if (c.empty())
        return 0;
    // Only the middle element has to be in its place, so a full sort is not needed. With an even
    // count it is the upper of the two middle values.
    std::nth_element(c.begin(), c.begin() + qsizetype(c.size() / 2), c.end());
    return c[c.size() / 2];
}

// Where a text lies on a face of its own (a highlight): the two commonest
// colours of the area.
double twoColourContrast(const QImage &img, QRect area)
{
    std::map<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++count[img.pixel(x, y)];
    std::vector<std::pair<int, QRgb>> byCount;
    byCount.reserve(count.size());
    for (const auto &[rgb, n] : count)
        byCount.push_back({n, rgb});
    // Reverse iterators sort the largest count to the front; the commonest is normally the face
    // and the next the text.
    std::sort(byCount.rbegin(), byCount.rend());
    // A single colour means no text can be seen, and 0 is sure to fail the limit.
    if (byCount.size() < 2)
        return 0;
    return contrast(QColor(byCount[0].second), QColor(byCount[1].second));
}

// As the widget shows in its window, whatever lies behind it included.
QImage pixels(QWidget *w)
{
    // Grabbing the window and not the widget matters for labels, which may paint no background
    // themselves.
    QWidget *top = w->window();
    return top->grab(QRect(w->mapTo(top, QPoint()), w->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QPalette darkDesktop()
{
    const QColor face(0x33, 0x33, 0x33), light(0xee, 0xee, 0xee);
    // The arguments are window text, button, light, dark, mid, text, bright text, base and window,
    // in that order.
    QPalette p(light, QColor(0x44, 0x44, 0x44), QColor(0x55, 0x55, 0x55), QColor(0x22, 0x22, 0x22),
        QColor(0x2a, 0x2a, 0x2a), light, Qt::white, QColor(0x2a, 0x2a, 0x2a), face);
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::ToolTipBase, QColor(0x22, 0x22, 0x22));
    p.setColor(QPalette::ToolTipText, light);
    return p;
}

// The WCAG AA minimum for text of normal size.
constexpr double kLeast = 4.5;

} // namespace

// Starts the window under one desktop palette, then takes each text in turn through the states it
// can show in. Texts on a plain background are measured by drawing them with and without the text;
// selected entries and menu items by the two main colours of their area.
class TestContrast : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;
    // Collected instead of failing at the first, so one run names every text that is too faint.
    QStringList m_failures;

    void expect(const QString &what, double c)
    {
        if (c < kLeast)
            m_failures << QStringLiteral("%1: %2:1").arg(what).arg(c, 0, 'f', 2);
    }
    // The text of `w` drawn, then taken away by `clear` and put back by `restore`.
    void expectText(const QString &what, QWidget *widget, const std::function<void()> &clear,
        const std::function<void()> &restore)
    {
        // Without its text a widget may be laid out smaller. The old size is forced back so that
        // both pictures cover the same pixels and differ in the text alone.
        const QSize size = widget->size();
        const QImage with = pixels(widget);
        clear();
        widget->resize(size);
        const QImage without = pixels(widget);
        // Put back before the result is judged, so later checks find the window as it was.
        restore();
        expect(what, textContrast(with, without));
    }

private slots:
    void everyTextReadable_data()
    {
        QTest::addColumn<bool>("dark");
        // The light row has to stay first: the dark row sets palettes for the whole application,
        // and nothing here sets them back.
        QTest::newRow("light desktop") << false;
        QTest::newRow("dark desktop") << true;
    }
    void everyTextReadable()
    {
        QFETCH(bool, dark);
        if (dark) {
            // As a dark platform theme sets it up, before the program starts.
            const QPalette p = darkDesktop();
            QApplication::setPalette(p);
            // A palette set for a class takes precedence over the general one for that class and
            // those derived from it, so setting only the general one could leave some widgets
            // light.
            for (const char *cls : {"QAbstractButton", "QAbstractItemView", "QLabel", "QGroupBox", "QMenu",
                     "QMenuBar", "QLineEdit", "QTipLabel"})
                QApplication::setPalette(p, cls);
            QToolTip::setPalette(p);
        }
        m_w = startWindow();
        m_failures.clear();

        for (form::Label *l :
            {m_w->Label1, m_w->Label2, m_w->Label3, m_w->Label4, m_w->lblADHome, m_w->lblAD}) {
            // Copied before the text is cleared, since the restoring lambda runs when the label is
            // already empty.
            const QString caption = l->Caption();
            expectText(
                l->objectName(), l, [l] { l->setText(QString()); }, [l, caption] { l->setText(caption); });
        }
        // lblTitle keeps the product's own colours (white on #8B9BB8), not the palette's.
        for (form::CommandButton *b :
            {m_w->cmdHomePage, m_w->cmdSupport, m_w->cmdAbout, m_w->Command1, m_w->CmdConnect}) {
            // Buttons are measured as they stand at the start, and a disabled one is marked as
            // such in the failure text.
            const QString caption = b->text();
            expectText(
                b->objectName() + (b->isEnabled() ? QString() : QStringLiteral(" (disabled)")), b,
                [b] { b->setText(QString()); }, [b, caption] { b->setText(caption); });
        }
        const QString title = m_w->Frame1->title();
        expectText(
            QStringLiteral("Frame1"), m_w->Frame1, [&] { m_w->Frame1->setTitle(QString()); },
            [&] { m_w->Frame1->setTitle(title); });
        for (form::TextBox *t : {m_w->TxtNick, m_w->Text3}) {
            // The fields start without text to measure. Nothing is put back afterwards, as no
            // later step reads them.
            t->setText(QStringLiteral("ANN 127"));
            expectText(
                t->objectName(), t, [t] { t->setText(QString()); }, [] {});
        }

        // The chat frame as when connected.
        m_w->Frame1->SetEnabled(false);
        m_w->Frame2->SetEnabled(true);
        m_w->Text2->setText(QStringLiteral("hello"));
        expectText(
            QStringLiteral("Text2"), m_w->Text2, [&] { m_w->Text2->setText(QString()); }, [] {});
        m_w->Text1->Append(u"WWWW hello world\r\n");
        QCoreApplication::processEvents();
        expectText(
            QStringLiteral("Text1"), m_w->Text1->viewport(), [&] { m_w->Text1->SetText(QString()); },
            [&] { m_w->Text1->Append(u"WWWW hello world\r\n"); });
        // Four wide letters: their strokes cover enough of the highlight for the text colour to
        // come second in the count.
        m_w->Text1->Select(0, 4);
        QTRY_VERIFY(m_w->Text1->SelLength() == 4);
        const QRect row = m_w->Text1->CursorRect(0);
        // From the left edge of character 0 to the pixel before character 4, so that no unselected
        // background is counted.
        const QRect selected(row.topLeft(), QPoint(m_w->Text1->CursorRect(4).left() - 1, row.bottom()));
        // The repaint may come later than the selection itself, so the corner pixel is watched
        // until it has the highlight colour.
        QTRY_COMPARE(QColor(pixels(m_w->Text1->viewport()).pixel(selected.topLeft())),
            m_w->Text1->palette().color(QPalette::Highlight));
        expect(
            QStringLiteral("Text1, selected"), twoColourContrast(pixels(m_w->Text1->viewport()), selected));

        // Entries go in through the session's roster, which the list box shows, not through the
        // widget.
        m_w->Session().Roster().AddItem(QStringLiteral("WWWWWW"));
        QCoreApplication::processEvents();
        expectText(
            QStringLiteral("List1"), m_w->List1->viewport(), [&] { m_w->Session().Roster().Clear(); },
            [&] { m_w->Session().Roster().AddItem(QStringLiteral("WWWWWW")); });
        QCoreApplication::processEvents();
        m_w->List1->SetListIndex(0);
        const QRect entry = m_w->List1->visualRect(m_w->List1->model()->index(0, 0));
        // Trimmed by 2 pixels at the sides and 1 above and below, to keep a frame around the entry
        // out of the colour count.
        expect(QStringLiteral("List1, selected"),
            twoColourContrast(pixels(m_w->List1->viewport()), entry.adjusted(2, 1, -2, -1)));

        // The menus, an item under the pointer among them.
        QMenu *format = m_w->mnuformat->Action()->menu();
        format->popup(m_w->mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(format));
        // Makes one item active, so the same picture holds a highlighted item and ordinary ones.
        format->setActiveAction(m_w->mnubold->Action());
        const QImage menu = pixels(format);
        for (form::MenuItem *item : {m_w->mnubold, m_w->mnuitallic, m_w->mnucleartxt}) {
            const QRect r = format->actionGeometry(item->Action());
            // The middle of the item, away from its edges: 120 wide and 24 high gives 60 by 20,
            // starting 40 from the left and 2 from the top.
            const QRect text(r.left() + r.width() / 3, r.top() + 2, r.width() / 2, r.height() - 4);
            expect(item->objectName(), twoColourContrast(menu, text));
        }
        format->hide();

        // Taken from the palette, since no tooltip is on the screen to be measured.
        const QPalette tip = QToolTip::palette();
        expect(QStringLiteral("tooltips"),
            contrast(tip.color(QPalette::ToolTipText), tip.color(QPalette::ToolTipBase)));

        // Must exist before msgBox is called, which opens the box; the callback measures the text
        // while the box is up and then closes it with Ok.
        MsgBoxWatch watch([&](QMessageBox *box) {
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                const QString text = label->text();
                expectText(
                    QStringLiteral("message box"), label, [label] { label->setText(QString()); },
                    [label, text] { label->setText(text); });
            }
            box->button(QMessageBox::Ok)->click();
        });
        form::msgBox(QStringLiteral("10061: Connection is forcefully rejected"));

        QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(QStringLiteral("; "))));
    }

    // Destroys the window after each row, so the next one is built under the palette its row sets.
    void cleanup() { m_w.reset(); }
};

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
