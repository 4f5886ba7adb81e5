// The compiled-in pictures and the window-icon loader. This program links no
// resources of its own, so it also shows that they reach an executable
// through the static libraries.
#include "TarvoloArt.h"
#include "form/WinIcons.h"
#include "ui/mdlSetFormIcon32.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWindow>
#include <QtEndian>

#include <algorithm>
#include <memory>

using namespace form::winicons;

namespace {

// One image as the file's directory describes it, plus the depth its own bitmap header states, so
// that a test can compare the two. For a cursor, bits stays 0, because those directory bytes hold
// the hot spot instead.
struct DirEntry {
    int width, height, bits;
    int hotX = 0, hotY = 0; // cursors only
    int headerBits = 0; // biBitCount of the stored bitmap
};

// Reads the directory of an .ico/.cur file (type 1 or 2).
QList<DirEntry> readDirectory(const QByteArray &d, int type)
{
    // The list comes back empty when the data is too short for the 6-byte header, the reserved
    // word is not 0 or the type differs, so a caller sees a wrong kind of file, or one that
    // readAll could not open, as a count of 0.
    QList<DirEntry> out;
    const auto u16 = [&](int at) { return int(qFromLittleEndian<quint16>(d.constData() + at)); };
    const auto u32 = [&](int at) { return int(qFromLittleEndian<quint32>(d.constData() + at)); };
    if (d.size() < 6 || u16(0) != 0 || u16(2) != type)
        return out;
    for (int i = 0; i < u16(4); ++i) {
        // Entries of 16 bytes follow the 6-byte header: the second one starts at 6 + 16 * 1 = 22,
        // and an icon's bit count is then at 22 + 6 = 28.
        const int e = 6 + 16 * i;
        // The cast to quint8 keeps a side of 128 or more from turning negative where char is
        // signed. The format writes 256 as 0, and it stays 0 here.
        DirEntry entry{quint8(d[e]), quint8(d[e + 1]), type == 1 ? u16(e + 6) : 0};
        if (type == 2) {
            entry.hotX = u16(e + 4);
            entry.hotY = u16(e + 6);
        }
        // The directory gives the image's file offset at byte 12 of the entry, and biBitCount lies
        // 14 bytes into the bitmap header found there: an image at offset 134 has its depth at
        // 148.
        entry.headerBits = u16(u32(e + 12) + 14);
        out.append(entry);
    }
    return out;
}

// A file that cannot be opened reads as empty data, which callers catch by a check of their own
// rather than by an error from here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Widths of the images in the window's icon, sorted so that the result can be compared with a
// fixed list whatever order the icon holds them in. windowIcon() falls back to another icon when
// the window has none, so whether a window has its own is tested by WA_SetWindowIcon instead.
QList<int> iconSides(QWidget *w)
{
    QList<int> sides;
    for (const QSize &s : w->windowIcon().availableSizes())
        sides << s.width();
    std::sort(sides.begin(), sides.end());
    return sides;
}

// True if some pixel is neither fully clear nor fully opaque: alpha 1 or 254 counts, 0 and 255 do
// not. A 1-bit mask cannot produce such a pixel, so this tells a 32-bit icon image from one of
// lower depth.
bool hasPartialAlpha(const QImage &img)
{
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (const int a = qAlpha(argb.pixel(x, y)); a > 0 && a < 255)
                return true;
    return false;
}

// Icon sizes other than the usual 32 and 16.
class IconSizeStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style made here, and QApplication::setStyle takes
    // ownership of the proxy, so the tests create one with new and never delete it.
    IconSizeStyle(int large, int small)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_large(large), m_small(small)
    {
    }
    int pixelMetric(PixelMetric m, const QStyleOption *o = nullptr, const QWidget *w = nullptr) const override
    {
        if (m == PM_LargeIconSize)
            return m_large;
        if (m == PM_SmallIconSize)
            return m_small;
        // Every other metric goes to Fusion, so only the two icon sizes differ between the tests.
        return QProxyStyle::pixelMetric(m, o, w);
    }

private:
    int m_large, m_small;
};

// top <- mid <- child: each dialog is owned by the one before.
struct OwnerChain {
    // The order of declaration matters: members are destroyed last to first, so each dialog leaves
    // its parent before the parent goes. With top destroyed first, it would try to delete dialogs
    // that are not on the heap.
    QWidget top;
    QDialog mid{&top};
    QDialog child{&mid};
    OwnerChain()
    {
        top.setObjectName(QStringLiteral("top"));
        mid.setObjectName(QStringLiteral("mid"));
        child.setObjectName(QStringLiteral("child"));
    }
};

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot, with initTestCase once
// beforehand and cleanup after each row.
class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void iconGroups_data();
    void iconGroups();
    void buttonPictures_data();
    void buttonPictures();
    void handCursor();

    void iconsLandOn_data();
    void iconsLandOn();
    void windowGetsBigAndSmall();
    void sizesFollowStyle_data();
    void sizesFollowStyle();
    void loadImage_data();
    void loadImage();
    void setIconKeepsTheOtherSize();
    void unknownNameClearsIcon();
    void owner_data();
    void owner();
};

void TestIcons::initTestCase()
{
    // Icon files are read through Qt's ico image plugin. If it is absent, the run stops here with
    // a clear cause instead of failing in each test that reads an icon.
    QVERIFY(QImageReader::supportedImageFormats().contains("ico"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// The style belongs to the whole application, so a test that installs an IconSizeStyle would pass
// its sizes on to the next. This runs after a failed row too, which is why the tests do not
// restore the style themselves.
void TestIcons::cleanup() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

void TestIcons::iconGroups_data()
{
    // The order of the images counts: the list is compared whole with the directory and then used
    // by index against what Qt reads.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("images"); // width x height x bits, in file order

    QTest::newRow("AAA") << QString::fromLatin1(art::kAppIcon)
                         << QStringList{"16x16x8", "24x24x8", "32x32x8", "48x48x8", "16x16x32", "24x24x32",
                                "32x32x32", "48x48x32"};
    QTest::newRow("1") << QString::fromLatin1(art::kDesignIcon)
                       << QStringList{
                              "16x16x8", "32x32x8", "48x48x8", "32x32x4", "16x16x32", "32x32x32", "48x48x32"};
}

void TestIcons::iconGroups()
{
    QFETCH(QString, path);
    QFETCH(QStringList, images);

    const QByteArray data = readAll(path);
    QVERIFY2(!data.isEmpty(), qPrintable(path));
    QStringList found;
    for (const DirEntry &e : readDirectory(data, 1)) {
        found << QStringLiteral("%1x%2x%3").arg(e.width).arg(e.height).arg(e.bits);
        QCOMPARE(e.headerBits, e.bits); // the bitmap agrees with the directory
    }
    // This also catches a directory that could not be read, since the loop above then adds nothing
    // and checks nothing.
    QCOMPARE(found, images);

    // Qt reads every image at its size; corners are see-through, the middle is not.
    QImageReader reader(path);
    QCOMPARE(reader.imageCount(), images.size());
    for (int i = 0; i < images.size(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage img = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
        // The expected text is cut to its first two parts: "24x24x32" gives "24x24". The depth is
        // left out because the image has already been converted to 32 bits.
        QCOMPARE(QStringLiteral("%1x%2").arg(img.width()).arg(img.height()), images[i].section(u'x', 0, 1));
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 255);
        // Below 32 bits the mask is 1-bit: nothing half transparent.
        if (!images[i].endsWith(QLatin1String("x32")))
            QVERIFY(!hasPartialAlpha(img));
    }
}

void TestIcons::buttonPictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("globe") << QString::fromLatin1(art::kGlobe);
    QTest::newRow("butterfly") << QString::fromLatin1(art::kButterfly);
    QTest::newRow("question") << QString::fromLatin1(art::kQuestion);
}

void TestIcons::buttonPictures()
{
    QFETCH(QString, path);
    const QImage img(path);
    QVERIFY2(!img.isNull(), qPrintable(path));
    QCOMPARE(img.size(), QSize(16, 16));
    QCOMPARE(img.format(), QImage::Format_Indexed8); // 256 colours
    QVERIFY(img.colorCount() <= 256);
}

void TestIcons::handCursor()
{
    // The cursor built by the program is checked first on its own, then pixel by pixel against the
    // pointer file, so the two cannot drift apart unnoticed.
    const QCursor cursor = art::HandCursor();
    QCOMPARE(cursor.hotSpot(), QPoint(5, 0));
    const QImage img = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(img.size(), QSize(32, 32));
    QCOMPARE(img.pixel(5, 0), qRgba(0, 0, 0, 255)); // the fingertip's outline
    QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
    // Monochrome: black, white or clear, nothing in between.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb p = img.pixel(x, y);
            QVERIFY2(p == qRgba(0, 0, 0, 255) || p == qRgba(255, 255, 255, 255) || qAlpha(p) == 0,
                qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }

    // The Windows pointer file: one 1-bit 32x32 image, same hot spot, same pixels.
    const QString cur = QStringLiteral(TARVOLO_SOURCE_DIR "/resources/cursors/hand.cur");
    const QList<DirEntry> dir = readDirectory(readAll(cur), 2);
    // Must come before dir[0] is used: a missing or unreadable file gives an empty list, and
    // QCOMPARE leaves the test here.
    QCOMPARE(dir.size(), 1);
    QCOMPARE(dir[0].width, 32);
    QCOMPARE(dir[0].height, 32);
    // The depth comes from the bitmap header, as a cursor's directory entry has no field for it.
    QCOMPARE(dir[0].headerBits, 1);
    QCOMPARE(QPoint(dir[0].hotX, dir[0].hotY), QPoint(5, 0));
    QImageReader reader(cur, "cur");
    const QImage fromCur = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!fromCur.isNull(), qPrintable(reader.errorString()));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb a = img.pixel(x, y), b = fromCur.pixel(x, y);
            // Where the built cursor is clear, only the file's alpha is compared, since the colour
            // under a clear pixel is never seen and may differ. Elsewhere colour and alpha must
            // both match.
            QVERIFY2(qAlpha(a) == 0 ? qAlpha(b) == 0 : a == b,
                qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
}

void TestIcons::iconsLandOn_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("setOnOwner");
    // In the chain, mid is child's direct owner but top is the end of the line, so setting on the
    // owner reaches top and skips mid.
    QTest::addColumn<QStringList>("withIcons"); // the windows of the chain that get both sizes

    QTest::newRow("owned window, not on owner") << "child" << false << QStringList{"child"};
    QTest::newRow("owned window, on owner: its top owner too")
        << "child" << true << QStringList{"top", "child"};
    QTest::newRow("unowned window, on owner: it is its own top owner") << "top" << true << QStringList{"top"};
    QTest::newRow("unowned window, not on owner") << "top" << false << QStringList{"top"};
}

void TestIcons::iconsLandOn()
{
    QFETCH(QString, window);
    QFETCH(bool, setOnOwner);
    QFETCH(QStringList, withIcons);

    OwnerChain chain;
    QWidget *w = window == QLatin1String("top") ? &chain.top : static_cast<QWidget *>(&chain.child);
    // The style has to be in place before SetFormIcon, which takes its two sizes from it. With 32
    // and 16 the expected widths below are fixed.
    QApplication::setStyle(new IconSizeStyle(32, 16));
    SetFormIcon(w, QStringLiteral("AAA"), setOnOwner);
    // Windows between the window and its top owner are left alone.
    for (QWidget *c : {static_cast<QWidget *>(&chain.top), static_cast<QWidget *>(&chain.mid),
             static_cast<QWidget *>(&chain.child)}) {
        const bool expected = withIcons.contains(c->objectName());
        // The attribute is set only by a non-null icon of the window's own, so mid cannot pass or
        // fail on an icon it merely inherits.
        QCOMPARE(c->testAttribute(Qt::WA_SetWindowIcon), expected);
        if (expected)
            QCOMPARE(iconSides(c), (QList<int>{16, 32}));
    }
}

void TestIcons::windowGetsBigAndSmall()
{
    QApplication::setStyle(new IconSizeStyle(32, 16));
    QWidget w;
    SetFormIcon(&w, QStringLiteral("AAA"), true);
    const QIcon icon = w.windowIcon();
    QCOMPARE(iconSides(&w), (QList<int>{16, 32}));
    // AAA stores both sizes at 8 and at 32 bits, so the size alone does not show which image was
    // picked; the pixels must.
    for (int side : {16, 32}) {
        const QImage img = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(img.size(), QSize(side, side));
        // The 32-bit image of each size is the one chosen, not the 8-bit one.
        QVERIFY(hasPartialAlpha(img));
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        // The flower's golden centre: red and green well above blue.
        const QRgb centre = img.pixel(side / 2, side / 2);
        QVERIFY2(qRed(centre) > qBlue(centre) + 80 && qGreen(centre) > qBlue(centre) + 30,
            qPrintable(QString::number(centre, 16)));
    }
}

void TestIcons::sizesFollowStyle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("large");
    QTest::addColumn<int>("small");
    // AAA stores 16, 24, 32 and 48, and 1 stores 16, 32 and 48. So 48/24 is a direct hit for AAA,
    // needs a scaled 24 for 1, and 64 is beyond the largest image of either.
    QTest::newRow("AAA at 48/24, both stored") << "AAA" << 48 << 24;
    QTest::newRow("AAA at 40/20, scaled") << "AAA" << 40 << 20;
    QTest::newRow("1 at 48/24, small one scaled") << "1" << 48 << 24;
    QTest::newRow("AAA at 64/32, big one enlarged") << "AAA" << 64 << 32;
}

void TestIcons::sizesFollowStyle()
{
    QFETCH(QString, name);
    QFETCH(int, large);
    QFETCH(int, small);
    QApplication::setStyle(new IconSizeStyle(large, small));
    OwnerChain chain;
    // Started from mid, so the window and its top owner are next to each other in the chain; both
    // must get the same pair of sizes.
    SetFormIcon(&chain.mid, name, true);
    for (QWidget *c : {static_cast<QWidget *>(&chain.mid), static_cast<QWidget *>(&chain.top)}) {
        QCOMPARE(iconSides(c), (QList<int>{small, large}));
        // QIcon does not enlarge a pixmap on request, so getting the full size back shows that an
        // image of that size was really put in.
        for (int side : {small, large})
            QCOMPARE(c->windowIcon().pixmap(QSize(side, side)).size(), QSize(side, side));
    }
}

void TestIcons::loadImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("loads");
    QTest::newRow("stored size") << "AAA" << QSize(24, 24) << true;
    QTest::newRow("not stored, shrunk") << "1" << QSize(24, 24) << true;
    QTest::newRow("not square") << "AAA" << QSize(32, 16) << true;
    QTest::newRow("unknown group") << "BBB" << QSize(32, 32) << false;
    QTest::newRow("empty name") << "" << QSize(32, 32) << false;
    // A name is a group's name, not a path: this one and the next must give a null pixmap even
    // though such a path could lead to a real file.
    QTest::newRow("path out of the icon folder") << "../icons/AAA" << QSize(32, 32) << false;
    QTest::newRow("picture, not an icon group") << "../pictures/globe" << QSize(16, 16) << false;
    // A size of zero gives a null pixmap, not the image at its stored size.
    QTest::newRow("zero size") << "AAA" << QSize(0, 0) << false;
}

void TestIcons::loadImage()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, loads);
    // The result has exactly the size asked for or is null. The 32 by 16 row shows that the
    // proportions of the stored image are not kept.
    const QPixmap p = LoadImageA(name, size.width(), size.height());
    QCOMPARE(!p.isNull(), loads);
    if (loads)
        QCOMPARE(p.size(), size);
}

void TestIcons::setIconKeepsTheOtherSize()
{
    QWidget w;
    const QIcon design(QString::fromLatin1(art::kDesignIcon));
    w.setWindowIcon(design);

    // Until the small icon is replaced, the design-time one stays at that size.
    SendMessageA(&w, WM_SETICON, ICON_BIG, LoadImageA(QStringLiteral("AAA"), 32, 32));
    QCOMPARE(iconSides(&w), (QList<int>{16, 32}));
    QCOMPARE(w.windowIcon().pixmap(QSize(16, 16)).toImage(), design.pixmap(QSize(16, 16)).toImage());

    const QPixmap small = LoadImageA(QStringLiteral("AAA"), 16, 16);
    SendMessageA(&w, WM_SETICON, ICON_SMALL, small);
    QCOMPARE(iconSides(&w), (QList<int>{16, 32}));
    // Compared by pixels, since the widths were 16 and 32 before the message as well and would not
    // show that the small image changed.
    QCOMPARE(w.windowIcon().pixmap(QSize(16, 16)).toImage(), small.toImage());

    // A null icon takes away that size only; the reply is the icon replaced.
    QCOMPARE(SendMessageA(&w, WM_SETICON, ICON_BIG, QPixmap()).size(), QSize(32, 32));
    QCOMPARE(iconSides(&w), (QList<int>{16}));
    // With both sizes gone the window's icon is null, which clears the attribute.
    SendMessageA(&w, WM_SETICON, ICON_SMALL, QPixmap());
    QVERIFY(!w.testAttribute(Qt::WA_SetWindowIcon));

    // Messages other than WM_SETICON leave the icon alone.
    SendMessageA(&w, WM_SETICON + 1, ICON_BIG, small);
    QVERIFY(!w.testAttribute(Qt::WA_SetWindowIcon));
}

void TestIcons::unknownNameClearsIcon()
{
    OwnerChain chain;
    // Both windows must have icons first, or their absence at the end would prove nothing.
    SetFormIcon(&chain.child, QStringLiteral("AAA"), true);
    QCOMPARE(iconSides(&chain.top), (QList<int>{16, 32}));

    SetFormIcon(&chain.child, QStringLiteral("NoSuchIcon"), true);
    // The null icons are still sent, to both windows, and leave them without one of their own.
    QVERIFY(!chain.top.testAttribute(Qt::WA_SetWindowIcon));
    QVERIFY(!chain.child.testAttribute(Qt::WA_SetWindowIcon));
}

void TestIcons::owner_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("owner");
    // The owner column holds an object name, with "null" for no window. An owner is always a
    // window: a dialog parented to a control belongs to the window around that control, while the
    // control itself has none.
    QTest::newRow("unowned window") << "top" << GW_OWNER << "null";
    QTest::newRow("dialog of a window") << "mid" << GW_OWNER << "top";
    QTest::newRow("dialog of a dialog") << "child" << GW_OWNER << "mid";
    QTest::newRow("dialog parented to a control") << "sub" << GW_OWNER << "top";
    QTest::newRow("control inside a window") << "control" << GW_OWNER << "null";
    QTest::newRow("transient window") << "transient" << GW_OWNER << "top";
    // mid does have an owner, so null here comes from the command alone.
    QTest::newRow("other command") << "mid" << 5 << "null";
    QTest::newRow("no window") << "null" << GW_OWNER << "null";
}

void TestIcons::owner()
{
    QFETCH(QString, window);
    QFETCH(int, command);
    QFETCH(QString, owner);

    OwnerChain chain;
    // control and sub are on the heap because their parents delete them; transient has no parent
    // and is tied to top only through its window handle.
    auto *control = new QWidget(&chain.top);
    control->setObjectName(QStringLiteral("control"));
    auto *sub = new QDialog(control);
    sub->setObjectName(QStringLiteral("sub"));
    QWidget transient;
    transient.setObjectName(QStringLiteral("transient"));
    // winId() forces the native window into being. Before that windowHandle() is null, and there
    // would be nothing to set the transient parent on.
    chain.top.winId();
    transient.winId();
    transient.windowHandle()->setTransientParent(chain.top.windowHandle());

    // findChild searches the whole tree below top, dialogs included, but neither top itself nor
    // transient, which is outside the tree. Those two are picked by hand below.
    QWidget *w = window == QLatin1String("null") ? nullptr : chain.top.findChild<QWidget *>(window);
    if (window == QLatin1String("top"))
        w = &chain.top;
    else if (window == QLatin1String("transient"))
        w = &transient;
    // A misspelt name in a row would leave w null and could pass for the "no window" case; this
    // stops it.
    QVERIFY(w || window == QLatin1String("null"));

    QWidget *got = GetWindow(w, command);
    QCOMPARE(got ? got->objectName() : QStringLiteral("null"), owner);
}

// Supplies main() with a QApplication, which the widgets, pixmaps and styles above need before any
// of them is made.
QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
