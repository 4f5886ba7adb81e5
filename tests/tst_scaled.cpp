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
    std::unique_ptr<frmMain> m_w;
    qreal m_dpr = 1;

    void expectBorders(QWidget *c)
    {
        const QImage img = windowPixels(m_w.get());
        const QColor face = m_w->palette().color(QPalette::Window);
        const QRect r = deviceRect(m_w.get(), c, m_dpr);
        const QRgb inside = img.pixel(r.center().x(), r.top() + r.height() / 2 + 2);
        // Along each side, within its outer device pixels, something that is
        // neither the control's face nor the window's.
        const int band = int(std::ceil(m_dpr)) + 1;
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
        m_w = startWindow();
        m_dpr = m_w->devicePixelRatioF();
        QVERIFY2(m_dpr != 1.0, "run with a scale factor");
        QVERIFY(!form::drawsFromStrikes());
    }
    void cleanupTestCase() { m_w.reset(); }

    // "Tarvolo" in the title strip: no letter set onto the next. Each letter
    // is drawn alone where the label's text puts it, at the screen's pixel
    // ratio; neighbours share no inked pixel.
    void titleLettersApart()
    {
        const QString text = m_w->lblTitle->Caption();
        QCOMPARE(text, QStringLiteral("Tarvolo"));
        const QFont font = m_w->lblTitle->font();
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const QSize size(int(std::ceil((line.naturalTextWidth() + 20) * m_dpr)), int(std::ceil(40 * m_dpr)));
        const auto letter = [&](int i) {
            QImage img(size, QImage::Format_RGB32);
            img.setDevicePixelRatio(m_dpr);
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
        m_w->Frame2->SetEnabled(true);
        m_w->Session().Roster().AddItem(QStringLiteral("ANN"));
        for (QWidget *c : std::initializer_list<QWidget *>{m_w->List1, m_w->Text1, m_w->TxtNick, m_w->Text3,
                 m_w->Text2, m_w->CmdConnect, m_w->Command1, m_w->cmdAbout})
            expectBorders(c);
        const QSize laidOut = m_w->List1->size();
        for (int rows = 0; rows < 4; ++rows) {
            m_w->List1->resize(laidOut.width(), laidOut.height() - rows * m_w->List1->RowHeight());
            expectBorders(m_w->List1);
        }
        m_w->List1->resize(laidOut);
    }

    // "Users Online" stays bold: a fifth more ink than the same words in
    // regular at least (both measured without the underline, which weighs the
    // same in either).
    void boldStaysBold()
    {
        const QRect area = deviceRect(m_w.get(), m_w->Label3, m_dpr);
        const QColor face = m_w->palette().color(QPalette::Window);
        const QFont asLaidOut = m_w->Label3->font();
        const auto mass = [&](bool bold) {
            QFont f = asLaidOut;
            f.setUnderline(false);
            f.setBold(bold);
            m_w->Label3->setFont(f);
            return inkMass(windowPixels(m_w.get()), area, face);
        };
        const double bold = mass(true), plain = mass(false);
        m_w->Label3->setFont(asLaidOut);
        QVERIFY2(bold >= 1.2 * plain, qPrintable(QStringLiteral("bold %1, regular %2").arg(bold).arg(plain)));
    }

    // At twice the density the button pictures are the 32-pixel art itself,
    // not the 16-pixel pictures blown up: every opaque pixel of the art is on
    // the button as it is in the file. Elsewhere Qt scales that art smoothly.
    void picturesFromArtOfTheirSize()
    {
        if (m_dpr != 2.0)
            QSKIP("no art at this density: drawn from the 32-pixel art, scaled smoothly");
        const QImage img = windowPixels(m_w.get());
        const struct {
            form::CommandButton *button;
            const char *art;
        } pictures[] = {{m_w->cmdImgHomePage, ":/pictures/globe@2x.png"},
            {m_w->mndImgSupport, ":/pictures/butterfly@2x.png"},
            {m_w->cmdImgAbout, ":/pictures/question@2x.png"}};
        for (const auto &[button, path] : pictures) {
            const QImage art =
                form::readPng(QString::fromLatin1(path)).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(art.size(), QSize(32, 32));
            const QRect face = deviceRect(m_w.get(), button, m_dpr);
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
