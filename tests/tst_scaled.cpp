// The window on a scaled screen (run once per scale factor, QT_SCALE_FACTOR or
// QT_SCREEN_SCALE_FACTORS set by CTest): every text whole and its letters
// apart, every border drawn, bold still bold. Pixels are the window's own, at
// the screen's device pixel ratio.
#include "chat/Session.h"
#include "form/FormLayer.h"
#include "form/GlyphRows.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/Window.h"

#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTextLayout>

#include <cmath>

namespace {

// The window's pixels: as the window system shows them where it can tell
// (X11), else as the window paints itself.
QImage windowPixels(QWidget *w)
{
    QCoreApplication::processEvents();
    if (QGuiApplication::platformName() == u"xcb")
        return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The device pixels of a child widget's rectangle within the window grab.
QRect deviceRect(QWidget *window, QWidget *child, qreal dpr)
{
    const QPoint at = child->mapTo(window, QPoint());
    const QPoint end = at + QPoint(child->width(), child->height());
    return QRect(QPoint(int(std::floor(at.x() * dpr)), int(std::floor(at.y() * dpr))),
        QPoint(int(std::ceil(end.x() * dpr)) - 1, int(std::ceil(end.y() * dpr)) - 1));
}

// How much darker than its face an area is, summed over its pixels.
double inkMass(const QImage &img, QRect area, QColor face)
{
    double m = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            m += std::max(0, qGray(face.rgb()) - qGray(img.pixel(x, y)));
    return m;
}

} // namespace

class TestScaled : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;
    qreal dpr = 1;

    void expectBorders(QWidget *c)
    {
        const QImage img = windowPixels(w.get());
        const QColor face = w->palette().color(QPalette::Window);
        const QRect r = deviceRect(w.get(), c, dpr);
        const QRgb inside = img.pixel(r.center().x(), r.top() + r.height() / 2 + 2);
        // Along each side, within its outer device pixels, something that is
        // neither the control's face nor the window's.
        const int band = int(std::ceil(dpr)) + 1;
        const auto border = [&](int x, int y, int dx, int dy) {
            for (int i = 0; i < band; ++i) {
                const QRgb p = img.pixel(x + i * dx, y + i * dy);
                if (p != inside && QColor(p) != face)
                    return true;
            }
            return false;
        };
        static const char *const names[] = {"top", "bottom", "left", "right"};
        for (int side = 0; side < 4; ++side) {
            int missing = 0, n = 0;
            const bool horizontal = side < 2;
            const int from = horizontal ? r.left() + r.width() / 5 : r.top() + r.height() / 5;
            const int to = horizontal ? r.right() - r.width() / 5 : r.bottom() - r.height() / 5;
            for (int t = from; t <= to; ++t, ++n) {
                const bool ok = side == 0 ? border(t, r.top(), 0, 1)
                    : side == 1           ? border(t, r.bottom(), 0, -1)
                    : side == 2           ? border(r.left(), t, 1, 0)
                                          : border(r.right(), t, -1, 0);
                missing += ok ? 0 : 1;
            }
            QVERIFY2(missing * 10 < n,
                qPrintable(QStringLiteral("%1 (%2 px high): %3 border missing at %4 of %5 places")
                               .arg(c->objectName())
                               .arg(c->height())
                               .arg(QLatin1String(names[side]))
                               .arg(missing)
                               .arg(n)));
        }
    }

private slots:
    void initTestCase()
    {
        w = StartWindow();
        dpr = w->devicePixelRatioF();
        QVERIFY2(dpr != 1.0, "run with a scale factor");
        QVERIFY(!form::DrawsFromStrikes());
    }
    void cleanupTestCase() { w.reset(); }

    // "Tarvolo" in the title strip: no letter set onto the next. Each letter
    // is drawn alone where the label's text puts it, at the screen's pixel
    // ratio; neighbours share no inked pixel.
    void titleLettersApart()
    {
        const QString text = w->lblTitle->Caption();
        QCOMPARE(text, QStringLiteral("Tarvolo"));
        const QFont font = w->lblTitle->font();
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const QSize size(int(std::ceil((line.naturalTextWidth() + 20) * dpr)), int(std::ceil(40 * dpr)));
        const auto letter = [&](int i) {
            QImage img(size, QImage::Format_RGB32);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::white);
            QPainter p(&img);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QPointF(10 + line.cursorToX(i), 30), text.mid(i, 1));
            return img;
        };
        for (int i = 0; i + 1 < text.size(); ++i) {
            const QImage a = letter(i), b = letter(i + 1);
            int shared = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    shared += qGray(a.pixel(x, y)) < 128 && qGray(b.pixel(x, y)) < 128;
            QVERIFY2(shared == 0,
                qPrintable(
                    QStringLiteral("%1%2: %3 pixels of both").arg(text[i]).arg(text[i + 1]).arg(shared)));
        }
    }

    // Every framed control shows its border on all four sides; the roster's
    // also at each height its whole rows may give it (the bottom line once
    // vanished under the rows where the height met the scale badly).
    void everyBorderDrawn()
    {
        w->Frame2->SetEnabled(true);
        w->session().roster().AddItem(QStringLiteral("ANN"));
        for (QWidget *c : std::initializer_list<QWidget *>{
                 w->List1, w->Text1, w->TxtNick, w->Text3, w->Text2, w->CmdConnect, w->Command1, w->cmdAbout})
            expectBorders(c);
        const QSize laidOut = w->List1->size();
        for (int rows = 0; rows < 4; ++rows) {
            w->List1->resize(laidOut.width(), laidOut.height() - rows * w->List1->RowHeight());
            expectBorders(w->List1);
        }
        w->List1->resize(laidOut);
    }

    // "Users Online" stays bold: a fifth more ink than the same words in
    // regular at least (both measured without the underline, which weighs the
    // same in either).
    void boldStaysBold()
    {
        const QRect area = deviceRect(w.get(), w->Label3, dpr);
        const QColor face = w->palette().color(QPalette::Window);
        const QFont asLaidOut = w->Label3->font();
        const auto mass = [&](bool bold) {
            QFont f = asLaidOut;
            f.setUnderline(false);
            f.setBold(bold);
            w->Label3->setFont(f);
            return inkMass(windowPixels(w.get()), area, face);
        };
        const double bold = mass(true), plain = mass(false);
        w->Label3->setFont(asLaidOut);
        QVERIFY2(bold >= 1.2 * plain, qPrintable(QStringLiteral("bold %1, regular %2").arg(bold).arg(plain)));
    }

    // At twice the density the button pictures are the 32-pixel art itself,
    // not the 16-pixel pictures blown up: every opaque pixel of the art is on
    // the button as it is in the file. Elsewhere Qt scales that art smoothly.
    void picturesFromArtOfTheirSize()
    {
        if (dpr != 2.0)
            QSKIP("no art at this density: drawn from the 32-pixel art, scaled smoothly");
        const QImage img = windowPixels(w.get());
        const struct {
            form::CommandButton *button;
            const char *art;
        } pictures[] = {{w->cmdImgHomePage, ":/pictures/globe@2x.png"},
            {w->mndImgSupport, ":/pictures/butterfly@2x.png"},
            {w->cmdImgAbout, ":/pictures/question@2x.png"}};
        for (const auto &[button, path] : pictures) {
            const QImage art =
                form::ReadPng(QString::fromLatin1(path)).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(art.size(), QSize(32, 32));
            const QRect face = deviceRect(w.get(), button, dpr);
            bool found = false;
            for (int oy = face.top(); oy + 32 <= face.bottom() && !found; ++oy)
                for (int ox = face.left(); ox + 32 <= face.right() && !found; ++ox) {
                    bool all = true;
                    for (int y = 0; y < 32 && all; ++y)
                        for (int x = 0; x < 32 && all; ++x)
                            if (qAlpha(art.pixel(x, y)) == 255)
                                all = (img.pixel(ox + x, oy + y) & 0xffffff) == (art.pixel(x, y) & 0xffffff);
                    found = all;
                }
            QVERIFY2(found,
                qPrintable(
                    QStringLiteral("%1 not drawn from %2").arg(button->objectName(), QLatin1String(path))));
        }
    }
};

QTEST_MAIN(TestScaled)
#include "tst_scaled.moc"
