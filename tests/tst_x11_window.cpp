// The real window under an X server and a window manager: its size, that it
// cannot be resized, "-st" minimising it, links reaching the desktop, and the
// mark of a line that came while the user was elsewhere.
#include "form/TranscriptView.h"
#include "support/TestServer.h"
#include "support/Window.h"
#include "ui/WebLinks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {
// Gives back standard output alone; the exit status and error output are dropped. A program that
// cannot start yields an empty string, which a contains() check reads as "not there". The wait of
// up to 10 seconds blocks the event loop, so this process's windows handle no events meanwhile.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}
QString windowId(QWidget *w) { return QString::number(w->winId()); }
// The two marks the window manager keeps: the newer attention state and the
// older urgency hint. They must always agree.
std::pair<bool, bool> attentionMarks(QWidget *w)
{
    const QString id = windowId(w);
    return {run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")})
                .contains(QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION")),
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_HINTS")})
            .contains(QLatin1String("urgency"), Qt::CaseInsensitive)};
}
const std::pair<bool, bool> kMarked{true, true};
const std::pair<bool, bool> kUnmarked{false, false};
} // namespace

class TestX11Window : public QObject {
    Q_OBJECT
private slots:
    // The tests pass winId() to X tools, so it must be a real X window id. On another platform
    // plugin this fails first and Qt Test skips the remaining tests.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void fixedSizeAndNotResizable()
    {
        auto w = startWindow();
        QCOMPARE(w->centralWidget()->size(), QSize(792, 644));
        // Taken from the whole window, not its central widget, because the size hints and the
        // resize request below both concern the top-level window.
        const QSize before = w->size();
        const QString hints = run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), windowId(w.get()), QStringLiteral("WM_NORMAL_HINTS")});
        QVERIFY2(
            hints.contains(QStringLiteral("minimum size: %1 by %2").arg(before.width()).arg(before.height())),
            qPrintable(hints));
        QVERIFY2(
            hints.contains(QStringLiteral("maximum size: %1 by %2").arg(before.width()).arg(before.height())),
            qPrintable(hints));
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowsize"), windowId(w.get()), QStringLiteral("1000"), QStringLiteral("900")});
        // The request comes from outside the process, so its effect would only show once events
        // are handled; comparing at once could pass too early.
        QTest::qWait(300);
        QCOMPARE(w->size(), before);
        // Centred on the screen.
        const QRect screen = w->screen()->availableGeometry();
        // Only the horizontal centre is checked, within 8 pixels: on a screen 1280 wide starting
        // at 0 the centre is 639, so 631 to 647 passes.
        QVERIFY(qAbs(w->frameGeometry().center().x() - screen.center().x()) <= 8);
    }

    void switchStMinimisesUnderTheWindowManager()
    {
        auto w = startWindow(QStringLiteral("-st"));
        // The window manager sets the state in its own time, so xprop is run afresh on each retry.
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xprop"),
                                     {QStringLiteral("-id"), windowId(w.get()), QStringLiteral("WM_STATE")})
                                     .contains(QLatin1String("Iconic")),
            5000);
        QVERIFY(w->isMinimized());
    }

    void withoutSwitchTheWindowIsNormal()
    {
        auto w = startWindow();
        QTest::qWait(200);
        QVERIFY(run(
            QStringLiteral("xprop"), {QStringLiteral("-id"), windowId(w.get()), QStringLiteral("WM_STATE")})
                    .contains(QLatin1String("Normal")));
    }

    // A line that arrives while another window is active marks this one as
    // wanting attention, and nothing else; the mark goes when the user comes
    // back, and a line that arrives while the user is here leaves none.
    void lineWhileAwayAsksForAttention()
    {
        TestServer server(QStringLiteral("127.0.0.41"));
        QVERIFY(server.Listening());
        auto w = startWindow();
        w->TxtNick->setText(QStringLiteral("ANN"));
        w->Text3->setText(server.Address());
        w->CmdConnect_Click();
        // The nickname arriving on the Join channel shows that the connection is up before any
        // chat line is sent.
        QTRY_COMPARE(server.Received(chat::Channel::Join), QByteArray("ANN"));
        QWidget elsewhere;
        elsewhere.setWindowTitle(QStringLiteral("elsewhere"));
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        const QRect place = w->frameGeometry();
        // The baseline: without it, a mark left by start-up or by losing focus could be taken for
        // the line's effect.
        QCOMPARE(attentionMarks(w.get()), kUnmarked);

        server.Send(chat::Channel::Chat, "<BOB> are you there?");
        QTRY_COMPARE_WITH_TIMEOUT(attentionMarks(w.get()), kMarked, 5000);
        // The mark must come without the window taking focus, moving or being minimised.
        QVERIFY(elsewhere.isActiveWindow());
        QCOMPARE(w->frameGeometry(), place);
        QVERIFY(!w->isMinimized());

        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTRY_COMPARE_WITH_TIMEOUT(attentionMarks(w.get()), kUnmarked, 5000);
        server.Send(chat::Channel::Chat, "<BOB> there you are");
        // Wait for the text first; otherwise the check for no mark could pass before the line had
        // arrived.
        QTRY_VERIFY(w->Text1->Text().endsWith(QStringLiteral("there you are\r\n")));
        QCOMPARE(attentionMarks(w.get()), kUnmarked);
    }

    void linkReachesTheDesktopsOpener()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("opened.txt"));
        QFile script(dir.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(log).toUtf8());
        // Closing flushes the script, and Linux refuses to execute a file still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's directory goes first so that its xdg-open is found before the system's. The
        // change lasts for the rest of the process; slots run in declaration order and this is the
        // last.
        qputenv("PATH", (dir.path() + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
        qunsetenv("XDG_CURRENT_DESKTOP");
        auto w = startWindow();
        QTest::mouseClick(w->Control(QStringLiteral("cmdHomePage")), Qt::LeftButton);
        // Gives an empty string until the script has created the log, so the compare below keeps
        // retrying. As the script appends, a second opening seen by then would add a line and
        // break the exact match.
        auto opened = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(
            opened(), QStringLiteral("https://www.kestrova.example/tarvolo.html\n"), 5000);
    }
};

QTEST_MAIN(TestX11Window)
#include "tst_x11_window.moc"
