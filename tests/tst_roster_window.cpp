// The roster as a user sees it: entries arrive from the server, repeats go within
// half a second, a leaver goes two seconds after the notice, the count follows.
// The leave timeline runs on a clock the test moves; Timer2's ticks come when
// that clock reaches them.
#include "chat/Session.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/MsgBoxes.h"
#include "support/TestServer.h"
#include "support/Window.h"

#include <QTest>

using chat::Channel;

namespace {
// The server listens on this address and init() types the same one into Text3, so both sides must
// use it; it lies in the loopback range.
const QString kAddr = QStringLiteral("127.0.0.4");
}

// Two kinds of time meet here: arrivals, the repeat sweep and the captions run in real time and
// are waited for, while removals are stepped with advanceBy().
class TestRosterWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;
    std::unique_ptr<TestServer> m_server;
    // In milliseconds; the session reads it through the lambda set in init(), so a new value
    // counts from its next reading of the clock.
    std::int64_t m_now = 0;

    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < m_w->List1->ListCount(); ++i)
            out << m_w->List1->List(i);
        return out;
    }
    // Sends the messages one by one. A roster name shows as a changed List1 count; a leave notice
    // leaves the count alone until its removal is due, so there the growth of Text1 ends the wait.
    void sendEach(Channel ch, const QList<QByteArray> &messages)
    {
        for (const QByteArray &m : messages) {
            const int before = m_w->List1->ListCount();
            const qsizetype text = m_w->Text1->Length();
            m_server->Send(ch, m);
            // One arrival each: wait until the window took it.
            QVERIFY(QTest::qWaitFor(
                [&] { return m_w->List1->ListCount() != before || m_w->Text1->Length() != text; }));
        }
    }

    // Moves the session's clock on, through every Timer2 tick due until then.
    void advanceBy(std::int64_t ms)
    {
        const std::int64_t to = m_now + ms;
        chat::Session &session = m_w->Session();
        // Timer and due time are asked again on each turn, since a tick may re-arm Timer2 or stop
        // it. With removals due at 2000 and 2500, going from 500 to 2000 ticks once, and 2500
        // stays pending.
        while (m_w->Timer2->Enabled() && session.RemovalDueAt() >= 0 && session.RemovalDueAt() <= to) {
            // The tick must see the moment it was due, not the end of the whole step.
            m_now = session.RemovalDueAt();
            m_w->Timer2_Timer();
        }
        m_now = to;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<TestServer>(kAddr);
        QVERIFY(m_server->Listening());
        m_w = startWindow();
        m_now = 0;
        // Set before connecting, so that due times count from 0 on the test's clock.
        m_w->Session().SetClock([this] { return m_now; });
        m_w->TxtNick->setText(QStringLiteral("ME"));
        m_w->Text3->setText(kAddr);
        m_w->CmdConnect_Click();
        QVERIFY(QTest::qWaitFor(
            [&] { return m_server->Open(Channel::Roster) == 1 && m_server->Open(Channel::Leave) == 1; }));
    }
    void cleanup()
    {
        // The window goes first, while the server it is connected to still exists.
        m_w.reset();
        m_server.reset();
    }

    void repeatsGoWithinHalfASecond()
    {
        QVERIFY(m_w->Timer1->Enabled());
        QCOMPARE(m_w->Timer1->Interval(), 500);
        // Names are compared exactly: "bob" and "BOB " stay beside "BOB". Of eight arrivals three
        // are repeats, which leaves five.
        sendEach(Channel::Roster, {"ANN", "BOB", "ANN", "ANN", "CAT", "BOB", "bob", "BOB "});
        QTRY_COMPARE(entries(), (QStringList{"ANN", "BOB", "CAT", "bob", "BOB "}));
        QTRY_COMPARE(m_w->Label4->Caption(), QStringLiteral("5 Users Online"));
    }

    void leaverGoesTwoSecondsLater()
    {
        sendEach(Channel::Roster, {"BOBBY", "BOB", "CAT"});
        sendEach(Channel::Leave, {"BOB"});
        QCOMPARE(m_w->List1->ListIndex(), 1); // BOB, not BOBBY
        QCOMPARE(m_w->Text4->Text(), QStringLiteral("BOB"));
        QVERIFY(m_w->Timer2->Enabled());
        QCOMPARE(m_w->Timer2->Interval(), 2000);
        // One millisecond short of the due time, so no tick comes and the entry must still be
        // there.
        advanceBy(1999);
        QCOMPARE(entries(), (QStringList{"BOBBY", "BOB", "CAT"}));
        advanceBy(1);
        QCOMPARE(entries(), (QStringList{"BOBBY", "CAT"}));
        QCOMPARE(m_w->List1->ListIndex(), -1);
        QCOMPARE(m_w->Text4->Text(), QString());
        QVERIFY(!m_w->Timer2->Enabled());
        QTRY_COMPARE(m_w->Label4->Caption(), QStringLiteral("2 Users Online"));
        QVERIFY(m_w->Text1->Text().endsWith(QStringLiteral("BOB left the room.\r\n")));
    }

    void twoNoticesEachRemoveTheirOwnLeaver()
    {
        sendEach(Channel::Roster, {"ANN", "BOB", "CAT"});
        sendEach(Channel::Leave, {"ANN"});
        advanceBy(500);
        sendEach(Channel::Leave, {"CAT"});
        QCOMPARE(m_w->List1->ListIndex(), 2); // the latest pending name is highlighted
        // The clock reaches 2000: ANN, noted at 0, goes, and CAT moves from row 2 to row 1 with
        // the highlight following it.
        advanceBy(1500);
        QCOMPARE(entries(), (QStringList{"BOB", "CAT"}));
        QCOMPARE(m_w->Text4->Text(), QStringLiteral("CAT")); // still pending
        QCOMPARE(m_w->List1->List(m_w->List1->ListIndex()), QStringLiteral("CAT"));
        QVERIFY(m_w->Timer2->Enabled());
        // CAT was noted at 500 and is due at 2500, so the timer is re-armed for the remaining 500.
        QCOMPARE(m_w->Timer2->Interval(), 500);
        advanceBy(500);
        QCOMPARE(entries(), QStringList{"BOB"});
        QCOMPARE(m_w->Text4->Text(), QString());
        QVERIFY(!m_w->Timer2->Enabled());
    }

    void aClickMeanwhileDoesNotRemoveTheClickedUser()
    {
        sendEach(Channel::Roster, {"ANN", "BOB"});
        sendEach(Channel::Leave, {"ANN"});
        // The removal goes by the name in the notice, not by the row selected when it falls due.
        m_w->List1->SetListIndex(1); // the user clicks BOB
        advanceBy(2000);
        QCOMPARE(entries(), QStringList{"BOB"});
    }

    void disconnectEmptiesTheRoster()
    {
        sendEach(Channel::Roster, {"A", "B", "C", "D", "E"});
        QTRY_COMPARE(m_w->Label4->Caption(), QStringLiteral("5 Users Online"));
        sendEach(Channel::Leave, {"C"});
        m_w->mnudisconnect_Click();
        QCOMPARE(m_w->List1->ListCount(), 0);
        QTRY_COMPARE(m_w->Label4->Caption(), QStringLiteral("0 Users Online"));
        sendEach(Channel::Roster, {"C"}); // arrives after: the pending removal must not take it
        // Runs past 2000, when the removal noted before the disconnect would have been due.
        advanceBy(2300);
        QCOMPARE(entries(), QStringList{"C"});
        QVERIFY(!m_w->Timer2->Enabled());
    }

    void anArrivalWithALineBreakIsOneEntry()
    {
        sendEach(Channel::Roster, {"ANN\r\nBOB"});
        QCOMPARE(entries(), QStringList{"ANN\r\nBOB"});
        QTRY_COMPARE(m_w->Label4->Caption(), QStringLiteral("1 Users Online"));
    }
};

// The class has Q_OBJECT in a .cpp file, so moc's output is included after it.
QTEST_MAIN(TestRosterWindow)
#include "tst_roster_window.moc"
