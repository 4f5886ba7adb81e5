// The eight link controls and where each one leads; the desktop's opener when
// no browser can be started.
#include "support/MsgBoxes.h"
#include "support/Window.h"
#include "ui/WebLinks.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Each test clicks or calls its way to a web address and checks where it ends up. init starts a
// new window and then points five URL schemes at Open, so an address that would reach the desktop
// lands in m_opened as text; cleanup takes those handlers away. The table test walks the link
// controls, two others call the URL helpers directly, and the opener test puts the program's own
// handler back to watch it run a substitute xdg-open.
class TestWebLinks : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;
    QStringList m_opened;

public slots:
    // Where the desktop would open it.
    void Open(const QUrl &url) { m_opened << url.toString(); }

private slots:
    void init()
    {
        m_opened.clear();
        m_w = startWindow(); // installs the program's own opener, which these replace
        // Schemes the program must refuse are caught as well: if one got through, it would show up
        // in m_opened and fail the test instead of reaching the desktop.
        for (const char *scheme : {"http", "https", "file", "javascript", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    void cleanup()
    {
        m_w.reset();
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
        QTest::mouseClick(m_w->Control(control), Qt::LeftButton);
        QCOMPARE(m_opened, QStringList{address});
        QTest::mouseClick(m_w->Control(control), Qt::LeftButton); // every click opens again
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(m_opened, (QStringList{address, address}));
    }

    void productPageHasOneSlash()
    {
        QCOMPARE(ui::productPageUrl(QStringLiteral("https://a.example"), QStringLiteral("tarvolo")),
            QStringLiteral("https://a.example/tarvolo.html"));
    }

    void onlyWebAddressesAreOpened()
    {
        for (const char *a : {"file:///etc/passwd", "javascript:alert(1)", "", "ftp://x.example"})
            ui::OpenWebPage(m_w.get(), QString::fromLatin1(a));
        QCOMPARE(m_opened, QStringList());
    }

    // The program's own opener runs xdg-open; where there is none, or it finds
    // no browser, a message box names the address. A browser that starts shows
    // nothing more.
    void noBrowserIsSaidWithTheAddress_data()
    {
        QTest::addColumn<QString>("opener"); // the xdg-open script's body; none at all when empty
        QTest::addColumn<bool>("box");
        QTest::newRow("no opener") << QString() << true;
        QTest::newRow("the opener finds no browser") << QStringLiteral("exit 3") << true;
        QTest::newRow("a browser starts") << QStringLiteral("exit 0") << false;
    }
    void noBrowserIsSaidWithTheAddress()
    {
        QFETCH(QString, opener);
        QFETCH(bool, box);
        QTemporaryDir dir;
        if (!opener.isEmpty()) {
            QFile script(dir.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n" + opener.toUtf8() + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH now holds nothing but the temporary directory, so an xdg-open installed on the
        // machine cannot be picked up. The script itself needs no PATH: its shell is named in full
        // and exit is built into it.
        qputenv("PATH", dir.path().toLocal8Bit());
        // Takes the place of the recording handler that init set, which is why m_opened must still
        // be empty after the click.
        form::installWebOpener();
        MsgBoxRecorder rec;
        QTest::mouseClick(m_w->Control(QStringLiteral("cmdHomePage")), Qt::LeftButton);
        // Done once the opener has ended and been let go.
        QTRY_VERIFY(!rec.boxes.isEmpty() || qApp->findChildren<QProcess *>().isEmpty());
        // Put back before the checks below, because a failing check returns from the function at
        // once and would leave the later tests with the temporary PATH.
        qputenv("PATH", path);
        QCOMPARE(m_opened, QStringList());
        if (!box) {
            QCOMPARE(rec.boxes.size(), 0);
            return;
        }
        const QString page = QStringLiteral("https://www.kestrova.example/tarvolo.html");
        QTRY_COMPARE(rec.boxes.size(), 1);
        QVERIFY2(rec.boxes[0].text.contains(page), qPrintable(rec.boxes[0].text));
        QCOMPARE(rec.boxes[0].caption, page);
        QCOMPARE(rec.boxes[0].icon, QMessageBox::Critical);
    }

    void bannersShowAPointingHand()
    {
        for (QWidget *l :
            {m_w->Control(QStringLiteral("lblAD")), m_w->Control(QStringLiteral("lblADHome"))}) {
            // The hand is a bitmap of the program's own, as Qt's built-in one would report
            // Qt::PointingHandCursor. Clicks count at its hot spot, 5 pixels from the left in the
            // top row.
            QCOMPARE(l->cursor().shape(), Qt::BitmapCursor);
            QCOMPARE(l->cursor().hotSpot(), QPoint(5, 0));
        }
    }
};

QTEST_MAIN(TestWebLinks)
#include "tst_weblinks.moc"
