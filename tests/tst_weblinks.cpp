// The eight link controls and where each one leads.
#include "support/Window.h"
#include "ui/WebLinks.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

// Clicks link controls in a real main window and checks which address the desktop would be asked
// to open. Before the window is built, init points the URL handlers at the open slot, so a click
// ends in the opened list instead of a browser. The list and the window are fresh for each test
// and data row, which lets a test compare the whole list.
class TestWebLinks : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;
    QStringList opened;

public slots:
    // Where the desktop would open it.
    void open(const QUrl &url) { opened << url.toString(); }

private slots:
    void init()
    {
        opened.clear();
        // Schemes that must be refused are hooked too, so one that slipped through would show in
        // opened. The handler is found by its name as a string, so open must stay a slot that
        // takes a QUrl.
        for (const char *scheme : {"http", "https", "file", "javascript", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        w = StartWindow();
    }
    void cleanup()
    {
        w.reset();
        for (const char *scheme : {"http", "https", "file", "javascript", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void destinations_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("address");
        const QString root = QStringLiteral("https://www.kestrova.example");
        const QString page = root + QStringLiteral("/tarvolo.html");
        QTest::newRow("cmdAbout") << "cmdAbout" << root;
        QTest::newRow("cmdImgAbout") << "cmdImgAbout" << root;
        QTest::newRow("lblADHome") << "lblADHome" << root;
        QTest::newRow("cmdHomePage") << "cmdHomePage" << page;
        QTest::newRow("cmdImgHomePage") << "cmdImgHomePage" << page;
        QTest::newRow("cmdSupport") << "cmdSupport" << page;
        QTest::newRow("mndImgSupport") << "mndImgSupport" << page;
        QTest::newRow("lblAD") << "lblAD"
                               << "https://www.harbourline.example";
    }
    void destinations()
    {
        QFETCH(QString, control);
        QFETCH(QString, address);
        // The result is compared straight after the click, so the link has to open synchronously.
        QTest::mouseClick(w->control(control), Qt::LeftButton);
        QCOMPARE(opened, QStringList{address});
        QTest::mouseClick(w->control(control), Qt::LeftButton); // every click opens again
        QCOMPARE(opened, (QStringList{address, address}));
    }

    void productPageHasOneSlash()
    {
        QCOMPARE(ui::ProductPageUrl(QStringLiteral("https://a.example"), QStringLiteral("tarvolo")),
            QStringLiteral("https://a.example/tarvolo.html"));
    }

    void onlyWebAddressesAreOpened()
    {
        for (const char *a : {"file:///etc/passwd", "javascript:alert(1)", "", "ftp://x.example"})
            ui::OpenWebPage(w.get(), QString::fromLatin1(a));
        QCOMPARE(opened, QStringList());
    }

    void bannersShowAPointingHand()
    {
        for (QWidget *l : {w->control(QStringLiteral("lblAD")), w->control(QStringLiteral("lblADHome"))}) {
            // BitmapCursor means a cursor made from an image; Qt's own hand would report
            // PointingHandCursor. The hot spot is 5 pixels in, on the top row.
            QCOMPARE(l->cursor().shape(), Qt::BitmapCursor);
            QCOMPARE(l->cursor().hotSpot(), QPoint(5, 0));
        }
    }
};

QTEST_MAIN(TestWebLinks)
#include "tst_weblinks.moc"
