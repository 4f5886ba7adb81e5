// The roster as a user sees it: entries arrive from the server, repeats go within
// half a second, a leaver goes two seconds after the notice, the count follows.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/MsgBoxes.h"
#include "support/TestServer.h"
#include "support/Window.h"

#include <QElapsedTimer>
#include <QTest>

using chat::Channel;

namespace {
const QString kAddr = QStringLiteral("127.0.0.4");
}

// Runs the real window against a local server, with real sockets and timers. init() and cleanup()
// give each test a fresh pair, so no entry or pending removal carries over. Effects that take time
// are polled for, not read once.
class TestRosterWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;
    std::unique_ptr<TestServer> server;

    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < w->List1->ListCount(); ++i)
            out << w->List1->List(i);
        return out;
    }
    // TCP could merge messages sent together into one read, so each waits until the one before has
    // shown up. A roster message changes the list count; a leave notice adds a line to Text1.
    void sendEach(Channel ch, const QList<QByteArray> &messages)
    {
        for (const QByteArray &m : messages) {
            // Both values are read before sending, so that even a quick arrival shows as a change.
            const int before = w->List1->ListCount();
            const qsizetype text = w->Text1->Length();
            server->send(ch, m);
            // One arrival each: wait until the window took it.
            QVERIFY(QTest::qWaitFor(
                [&] { return w->List1->ListCount() != before || w->Text1->Length() != text; }));
        }
    }

private slots:
    void init()
    {
        server = std::make_unique<TestServer>(kAddr);
        QVERIFY(server->listening());
        w = StartWindow();
        w->TxtNick->setText(QStringLiteral("ME"));
        w->Text3->setText(kAddr);
        w->CmdConnect_Click();
        // A message sent before its channel is open would reach nobody, so tests start with both
        // connected.
        QVERIFY(QTest::qWaitFor(
            [&] { return server->open(Channel::Roster) == 1 && server->open(Channel::Leave) == 1; }));
    }
    // The window goes first, while its server still exists. Left to member order, the server would
    // be destroyed first.
    void cleanup()
    {
        w.reset();
        server.reset();
    }

    void repeatsGoWithinHalfASecond()
    {
        sendEach(Channel::Roster, {"ANN", "BOB", "ANN", "ANN", "CAT", "BOB", "bob", "BOB "});
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE(entries(), (QStringList{"ANN", "BOB", "CAT", "bob", "BOB "}));
        // Counted from the last arrival: half a second for the sweep, plus 200 ms of slack for
        // slow machines.
        QVERIFY(t.elapsed() <= 700);
        QTRY_COMPARE(w->Label4->Caption(), QStringLiteral("5 Users Online"));
    }

    void leaverGoesTwoSecondsLater()
    {
        sendEach(Channel::Roster, {"BOBBY", "BOB", "CAT"});
        QElapsedTimer t;
        sendEach(Channel::Leave, {"BOB"});
        // Starts once the notice has arrived, a little into the two seconds, so the check below
        // asks for 1900 ms rather than 2000.
        t.start();
        QCOMPARE(w->List1->ListIndex(), 1); // BOB, not BOBBY
        QCOMPARE(w->Text4->Text(), QStringLiteral("BOB"));
        QVERIFY(w->Timer2->Enabled());
        QTRY_COMPARE_WITH_TIMEOUT(entries(), (QStringList{"BOBBY", "CAT"}), 4000);
        QVERIFY2(t.elapsed() >= 1900, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(w->List1->ListIndex(), -1);
        QCOMPARE(w->Text4->Text(), QString());
        QVERIFY(!w->Timer2->Enabled());
        QTRY_COMPARE(w->Label4->Caption(), QStringLiteral("2 Users Online"));
        QVERIFY(w->Text1->Text().endsWith(QStringLiteral("BOB left the room.\r\n")));
    }

    void twoNoticesEachRemoveTheirOwnLeaver()
    {
        sendEach(Channel::Roster, {"ANN", "BOB", "CAT"});
        sendEach(Channel::Leave, {"ANN"});
        QTest::qWait(500);
        sendEach(Channel::Leave, {"CAT"});
        QCOMPARE(w->List1->ListIndex(), 2); // the latest pending name is highlighted
        QTRY_COMPARE_WITH_TIMEOUT(entries(), (QStringList{"BOB", "CAT"}), 4000);
        QCOMPARE(w->Text4->Text(), QStringLiteral("CAT")); // still pending
        // ANN's removal has moved CAT from row 2 to row 1, so the highlighted entry is checked by
        // name.
        QCOMPARE(w->List1->List(w->List1->ListIndex()), QStringLiteral("CAT"));
        QTRY_COMPARE_WITH_TIMEOUT(entries(), QStringList{"BOB"}, 4000);
        QCOMPARE(w->Text4->Text(), QString());
        QVERIFY(!w->Timer2->Enabled());
    }

    void aClickMeanwhileDoesNotRemoveTheClickedUser()
    {
        sendEach(Channel::Roster, {"ANN", "BOB"});
        sendEach(Channel::Leave, {"ANN"});
        w->List1->SetListIndex(1); // the user clicks BOB
        QTRY_COMPARE_WITH_TIMEOUT(entries(), QStringList{"BOB"}, 4000);
    }

    void disconnectEmptiesTheRoster()
    {
        sendEach(Channel::Roster, {"A", "B", "C", "D", "E"});
        QTRY_COMPARE(w->Label4->Caption(), QStringLiteral("5 Users Online"));
        sendEach(Channel::Leave, {"C"});
        w->mnudisconnect_Click();
        QCOMPARE(w->List1->ListCount(), 0);
        QTRY_COMPARE(w->Label4->Caption(), QStringLiteral("0 Users Online"));
        sendEach(Channel::Roster, {"C"}); // arrives after: the pending removal must not take it
        // The notice for the first C came before the disconnect, so 2300 ms from here is past the
        // time its removal was due.
        QTest::qWait(2300);
        QCOMPARE(entries(), QStringList{"C"});
    }

    void anArrivalWithALineBreakIsOneEntry()
    {
        sendEach(Channel::Roster, {"ANN\r\nBOB"});
        // The raw text keeps its line break; only what the list displays replaces it.
        QCOMPARE(entries(), QStringList{"ANN\r\nBOB"});
        QTRY_COMPARE(w->Label4->Caption(), QStringLiteral("1 Users Online"));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestRosterWindow)
#include "tst_roster_window.moc"
