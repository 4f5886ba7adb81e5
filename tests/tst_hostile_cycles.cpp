// Five hundred Connect and Disconnect commands in a row, the server answering
// every connect with a roster name and a join text: no connection, answer or
// leave notice goes astray, and the window ends in the state the last command
// left it in.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/Winsock.h"
#include "support/HostileServer.h"
#include "ui/frmMain.h"

#include <QTest>

using chat::Channel;
using namespace hostile;

namespace {
// Runs one window through many rounds of Connect and Disconnect and checks that nothing is lost,
// repeated or left half switched. Each round clicks Connect, waits for all four connections and
// both greetings, then disconnects and checks the controls and the list. The expected transcript
// grows alongside, and the totals on the server and in the arrival log are compared after the last
// round. The greetings are set in init(), before the first connection can ask for them.
const QString kAddr = testAddress("127.0.0.104");
constexpr int kCycles = 500;

// The number makes each text unique, so a lost, doubled or swapped answer shows in the final
// transcript. Round 7 expects "ANN joined (7)".
QByteArray joinText(int cycle) { return "ANN joined (" + QByteArray::number(cycle) + ")"; }
} // namespace

class TestHostileCycles : public QObject {
    Q_OBJECT
    std::unique_ptr<Rig> rig;

    bool isConnectedState() const
    {
        const frmMain &w = *rig->w;
        return !w.Frame1->isEnabled() && w.Frame2->isEnabled() && !w.mnuconnect->Enabled() &&
            w.mnudisconnect->Enabled() && !w.mnuexit->Enabled();
    }
    // All five controls are the reverse of the connected state. Both states are spelled out
    // because a half-switched window must match neither.
    bool isDisconnectedState() const
    {
        const frmMain &w = *rig->w;
        return w.Frame1->isEnabled() && !w.Frame2->isEnabled() && w.mnuconnect->Enabled() &&
            !w.mnudisconnect->Enabled() && w.mnuexit->Enabled();
    }

private slots:
    void init()
    {
        rig = std::make_unique<Rig>(kAddr);
        QVERIFY(rig->server.listening());
        rig->server.setGreeting(Channel::Roster, [](const QByteArray &, int) { return QByteArray("ANN"); });
        // n has to count connections from 0 for this text to match the joinText(cycle) expected in
        // the loop.
        rig->server.setGreeting(Channel::Join, [](const QByteArray &, int n) { return joinText(n); });
    }
    void cleanup() { rig.reset(); }

    void fiveHundredConnectAndDisconnectCycles()
    {
        frmMain &w = *rig->w;
        w.TxtNick->setFocus();
        QTest::keyClicks(w.TxtNick, QStringLiteral("bob"));
        w.Text3->SetText(kAddr);
        QString transcript;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            // Each Connect replaces the four connections; what the old ones still
            // held would be dropped, so every answer is waited for first.
            QTest::mouseClick(w.CmdConnect, Qt::LeftButton);
            // Checked without waiting: the controls must switch with the click itself, not when
            // the connections come up.
            QVERIFY(isConnectedState());
            // Extended before the wait, which takes the transcript's new length as its sign that
            // the join text is in.
            transcript += QString::fromLatin1(joinText(cycle) + "\r\n");
            QVERIFY2(spinUntil(
                         [&] {
                             for (Channel ch : kAllChannels)
                                 if (rig->connectEvents(ch) != cycle + 1)
                                     return false;
                             // Disconnect emptied the list in the round before, so one row means
                             // this round's name has arrived. Comparing lengths keeps the polling
                             // cheap; the contents are compared once at the end.
                             return w.List1->ListCount() == 1 && w.Text1->Text().size() == transcript.size();
                         },
                         10000),
                qPrintable(QStringLiteral("cycle %1").arg(cycle)));
            QCOMPARE(w.List1->List(0), QStringLiteral("ANN"));
            w.mnudisconnect->action()->trigger();
            QVERIFY(isDisconnectedState());
            QCOMPARE(w.List1->ListCount(), 0);
        }

        // The last leave notice may still be on its way. Its connection can be counted before any
        // bytes have come, so the last entry's content is awaited too. The size test comes first
        // and keeps back() off an empty list.
        QVERIFY(spinUntil(
            [&] {
                return rig->server.receivedByConnection(Channel::Leave).size() == kCycles &&
                    rig->server.receivedByConnection(Channel::Leave).back() == "BOB";
            },
            10000));
        for (Channel ch : kAllChannels)
            QCOMPARE(rig->server.accepted(ch), kCycles);
        // One entry per connection, each exactly one nickname: a notice sent twice on a connection
        // would read "BOBBOB" and fail.
        QCOMPARE(rig->server.receivedByConnection(Channel::Leave), QList<QByteArray>(kCycles, "BOB"));
        QCOMPARE(rig->server.receivedByConnection(Channel::Roster), QList<QByteArray>(kCycles, "BOB"));
        QCOMPARE(rig->server.receivedByConnection(Channel::Join), QList<QByteArray>(kCycles, "BOB"));
        QCOMPARE(rig->server.received(Channel::Chat), QByteArray());
        // Every old connection was ended by the next Connect; Disconnect ended none.
        for (Channel ch : kAllChannels)
            QVERIFY(spinUntil([&] { return rig->server.open(ch) == 1; }, 10000));

        QVERIFY(isDisconnectedState());
        QCOMPARE(w.List1->ListCount(), 0);
        // Polled, unlike the list, because the caption may follow the list's change a little
        // later.
        QVERIFY(spinUntil([&] { return w.Label4->Caption() == QStringLiteral("0 Users Online"); }, 5000));
        QCOMPARE(w.Text1->Text(), transcript);
        QCOMPARE(rig->log.count(Channel::Roster), kCycles);
        QCOMPARE(rig->log.count(Channel::Join), kCycles);
        for (Channel ch : kAllChannels)
            QVERIFY2(rig->channelProblem(ch).isEmpty(), qPrintable(rig->channelProblem(ch)));
        QVERIFY2(rig->transcriptProblem().isEmpty(), qPrintable(rig->transcriptProblem()));
        QCOMPARE(rig->boxes.boxes.size(), 0);
        QVERIFY(keyReaches(w));
        // Typed as "bob" but held in capitals, the same form the server received. It must also
        // have survived the key check just above.
        QCOMPARE(w.TxtNick->Text(), QStringLiteral("BOB"));
    }
};

QTEST_MAIN(TestHostileCycles)
#include "tst_hostile_cycles.moc"
