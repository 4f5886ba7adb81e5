// Start-up: identity values, the application title and the "-st" switch.
#include "support/MsgBoxes.h"
#include "support/Window.h"
#include "ui/mdlModes.h"

#include <QApplication>
#include <QTest>

// Checks what the program settles at start: the product values, the title built from them, and
// whether the window opens minimised. The switch tests pass the argument text straight to
// mdlMain::Main(), while a separate test checks how argumentText() makes that text from argc and
// argv. The last test records message boxes to see which caption they carry.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void identity()
    {
        // Called twice with the values copied in between: a second call must not change anything,
        // for instance by appending to a string again.
        mdlModes::InitProductIdentity();
        const QStringList first{mdlModes::ProductName, mdlModes::ProductVersion, mdlModes::HomePageUrl,
            mdlModes::ProductId, mdlModes::TitleBackColor, form::appTitle()};
        mdlModes::InitProductIdentity();
        const QStringList second{mdlModes::ProductName, mdlModes::ProductVersion, mdlModes::HomePageUrl,
            mdlModes::ProductId, mdlModes::TitleBackColor, form::appTitle()};
        QCOMPARE(first, second);
        QCOMPARE(mdlModes::ProductName, QStringLiteral("Tarvolo"));
        QCOMPARE(mdlModes::ProductVersion, QStringLiteral("1.0"));
        QCOMPARE(mdlModes::ProductId, QStringLiteral("tarvolo"));
        QCOMPARE(mdlModes::TitleBackColor, QStringLiteral("12098443"));
        QCOMPARE(form::appTitle(), QStringLiteral("Tarvolo 1.0"));
        QVERIFY(mdlModes::HomePageUrl.startsWith(QLatin1String("http")));
        QVERIFY(!mdlModes::HomePageUrl.endsWith(u'/'));
        // No application display name: Qt would append it to every window title.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    }

    void switchSt_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("none") << "" << false;
        QTest::newRow("-st") << "-st" << true;
        // The whole text has to equal "-st": another case, another prefix, a further word or even
        // a trailing blank leaves the window as it is.
        QTest::newRow("-ST") << "-ST" << false;
        QTest::newRow("/st") << "/st" << false;
        QTest::newRow("-st x") << "-st x" << false;
        QTest::newRow("blank after") << "-st " << false;
        // Begins with "-st" as well, so a test on the prefix alone would wrongly minimise here.
        // The row after it uses Qt's switch for right-to-left layout, which must have no effect
        // either.
        QTest::newRow("qt option") << "-style fusion" << false;
        QTest::newRow("reverse") << "-reverse" << false;
    }
    void switchSt()
    {
        QFETCH(QString, arguments);
        QFETCH(bool, minimised);
        auto w = mdlMain::Main(arguments);
        QVERIFY(w->isVisible());
        // Minimised once the window is on screen.
        QTest::qWait(100);
        // For the rows that expect false this passes at the first try, so the wait before it is
        // what gives a late minimise time to show.
        QTRY_COMPARE(bool(w->windowState() & Qt::WindowMinimized), minimised);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }

    void argumentTextJoinsWithSingleBlanks()
    {
        char prog[] = "tarvolo", a[] = "-st", b[] = "x";
        char *one[] = {prog, a};
        char *two[] = {prog, a, b};
        // The program name is left out: a count of 1 gives an empty text.
        QCOMPARE(mdlMain::argumentText(1, one), QString());
        QCOMPARE(mdlMain::argumentText(2, one), QStringLiteral("-st"));
        QCOMPARE(mdlMain::argumentText(3, two), QStringLiteral("-st x"));
    }

    void messageBoxWithoutCaptionCarriesTheTitle()
    {
        auto w = startWindow();
        // The recorder has to exist before the boxes are raised, as their captions and icons are
        // read from it afterwards.
        MsgBoxRecorder rec;
        form::msgBox(QStringLiteral("x"));
        form::msgBox(QStringLiteral("y"), form::MsgIcon::Information, QStringLiteral("Error"));
        QCOMPARE(rec.boxes.size(), 2);
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        QCOMPARE(rec.boxes[1].caption, QStringLiteral("Error"));
        QCOMPARE(rec.boxes[1].icon, QMessageBox::Information);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
