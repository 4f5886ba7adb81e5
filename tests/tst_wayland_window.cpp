// The window as a client of a Wayland compositor (a headless weston): it shows,
// takes typing and chats; what only X11 offers (the window hints) is left out
// without a word on the terminal.
#include "app/mdlMain.h"
#include "chat/Wire.h"
#include "form/TranscriptView.h"
#include "support/TestServer.h"
#include "ui/frmMain.h"

#include <QGuiApplication>
#include <QTest>

using chat::Channel;

namespace {
const QString kAddr = QStringLiteral("127.0.0.40");

QStringList g_complaints;
QtMessageHandler g_testLibHandler = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_complaints << QStringLiteral("%1: %2").arg(QLatin1String(context.category), message);
    g_testLibHandler(type, context, message);
}
} // namespace

class TestWaylandWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        g_testLibHandler = qInstallMessageHandler(record);
    }
    void cleanupTestCase() { qInstallMessageHandler(g_testLibHandler); }
    void init() { g_complaints.clear(); }
    void cleanup() { QVERIFY2(g_complaints.isEmpty(), qPrintable(g_complaints.join(u'\n'))); }

    void showsTypesAndChats()
    {
        TestServer server(kAddr);
        QVERIFY(server.listening());
        auto w = mdlMain::Main(QString());
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->centralWidget()->size(), QSize(792, 644));
        QCOMPARE(w->focusWidget(), w->TxtNick); // the compositor has no keyboard to give it
        QTest::keyClicks(w->TxtNick, QStringLiteral("WANDA")); // no keyboard focus, so never upper-cased
        w->Text3->setFocus();
        QTest::keyClicks(w->Text3, kAddr);
        QTest::mouseClick(w->CmdConnect, Qt::LeftButton);
        QTRY_COMPARE(server.received(Channel::Join), QByteArray("WANDA"));
        QVERIFY(server.send(Channel::Chat, "<ANN> hello from the compositor"));
        QTRY_COMPARE(w->Text1->Text(), QStringLiteral("<ANN> hello from the compositor\r\n"));
        w->Text2->setFocus();
        QTest::keyClicks(w->Text2, QStringLiteral("hi"));
        QTest::keyClick(w->Text2, Qt::Key_Return);
        QTRY_COMPARE(server.received(Channel::Chat), QByteArray("<WANDA> hi"));
    }

    void switchStMinimisesQuietly()
    {
        // Shown first, then minimised: the compositor takes it off the screen
        // (Wayland tells a client nothing of a minimised state; Qt counts the
        // window as hidden once the frames it asks for stop coming, so keep
        // asking, or a loaded machine may have asked for none since).
        auto w = mdlMain::Main(QStringLiteral("-st"));
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                w->update();
                return !w->windowHandle()->isExposed();
            },
            20000));
    }
};

QTEST_MAIN(TestWaylandWindow)
#include "tst_wayland_window.moc"
