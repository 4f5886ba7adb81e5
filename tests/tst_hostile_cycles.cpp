// Five hundred Connect and Disconnect commands in a row, the server answering
// every connect with a roster name and a join text: no connection, answer or
// leave notice goes astray, and the window ends in the state the last command
// left it in.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/Winsock.h"
#include "support/Rig.h"
#include "ui/frmMain.h"

#include <QTest>

using chat::Channel;
using namespace hostile;

namespace {
// Connects and disconnects one window kCycles times and then accounts for every connection on both
// sides. The greetings set in init() make the server answer each connect with a roster entry and a
// numbered join text. Each cycle waits for all four connect events and both answers before it
// disconnects, so the expected transcript can be built up line by line. After the loop, the
// server's per-connection bytes, the client's log and the transcript must all match the number of
// cycles.
const QString kAddr = testAddress("127.0.0.104");
constexpr int kCycles = 500;

// The number makes every line different, so a lost, repeated or swapped answer shows up in the
// final comparison of the transcript.
QByteArray joinText(int cycle) { return "ANN joined (" + QByteArray::number(cycle) + ")"; }
} // namespace

class TestHostileCycles : public QObject {
    Q_OBJECT
    std::unique_ptr<Rig> m_rig;

    bool isConnectedState() const
    {
        const frmMain &w = *m_rig->w;
        return !w.Frame1->isEnabled() && w.Frame2->isEnabled() && !w.mnuconnect->Enabled() &&
            w.mnudisconnect->Enabled() && !w.mnuexit->Enabled();
    }
    // Stricter than the negation of isConnectedState(): a window in which only some of the five
    // controls have switched satisfies neither.
    bool isDisconnectedState() const
    {
        const frmMain &w = *m_rig->w;
        return w.Frame1->isEnabled() && !w.Frame2->isEnabled() && w.mnuconnect->Enabled() &&
            !w.mnudisconnect->Enabled() && w.mnuexit->Enabled();
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>(kAddr);
        QVERIFY(m_rig->server.Listening());
        m_rig->server.SetGreeting(Channel::Roster, [](const QByteArray &, int) { return QByteArray("ANN"); });
        // The count passed in has to start at 0 for the first connection, since the loop expects
        // "ANN joined (0)" in cycle 0.
        m_rig->server.SetGreeting(Channel::Join, [](const QByteArray &, int n) { return joinText(n); });
    }
    void cleanup() { m_rig.reset(); }

    void fiveHundredConnectAndDisconnectCycles()
    {
        frmMain &w = *m_rig->w;
        w.TxtNick->setFocus();
        QTest::keyClicks(w.TxtNick, QStringLiteral("bob"));
        w.Text3->SetText(kAddr);
        QString transcript;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            // Each Connect replaces the four connections; what the old ones still
            // held would be dropped, so every answer is waited for first.
            QTest::mouseClick(w.CmdConnect, Qt::LeftButton);
            // Checked without waiting: the controls have to switch during the click itself, not
            // when the connections come up.
            QVERIFY(isConnectedState());
            transcript += QString::fromLatin1(joinText(cycle) + "\r\n");
            QVERIFY2(spinUntil(
                         [&] {
                             // The events add up over the whole run, so cycle 0 waits for 1 on
                             // each channel and cycle 499 for 500.
                             for (Channel ch : kAllChannels)
                                 if (m_rig->ConnectEvents(ch) != cycle + 1)
                                     return false;
                             // The list was emptied by the last Disconnect, so a single row must
                             // be the new answer. Only the transcript's length is compared here,
                             // 16 characters after cycle 0; its content is checked after the loop.
                             return w.List1->ListCount() == 1 && w.Text1->Text().size() == transcript.size();
                         },
                         10000),
                qPrintable(QStringLiteral("cycle %1").arg(cycle)));
            QCOMPARE(w.List1->List(0), QStringLiteral("ANN"));
            w.mnudisconnect->Action()->trigger();
            QVERIFY(isDisconnectedState());
            QCOMPARE(w.List1->ListCount(), 0);
        }

        QVERIFY(spinUntil(
            [&] {
                // The last entry's bytes are checked along with the count, so a notice that is not
                // yet complete does not end the wait.
                return m_rig->server.ReceivedByConnection(Channel::Leave).size() == kCycles &&
                    m_rig->server.ReceivedByConnection(Channel::Leave).back() == "BOB";
            },
            10000));
        for (Channel ch : kAllChannels)
            QCOMPARE(m_rig->server.Accepted(ch), kCycles);
        // One entry per connection, each exactly "BOB": a notice sent twice on one connection
        // would read "BOBBOB" and fail.
        QCOMPARE(m_rig->server.ReceivedByConnection(Channel::Leave), QList<QByteArray>(kCycles, "BOB"));
        QCOMPARE(m_rig->server.ReceivedByConnection(Channel::Roster), QList<QByteArray>(kCycles, "BOB"));
        QCOMPARE(m_rig->server.ReceivedByConnection(Channel::Join), QList<QByteArray>(kCycles, "BOB"));
        QCOMPARE(m_rig->server.Received(Channel::Chat), QByteArray());
        // Every old connection was ended by the next Connect; Disconnect ended none.
        for (Channel ch : kAllChannels)
            QVERIFY(spinUntil([&] { return m_rig->server.Open(ch) == 1; }, 10000));

        // Looked at again after the waits, since nothing that arrived or closed in the meantime
        // may have changed the window's state.
        QVERIFY(isDisconnectedState());
        QCOMPARE(w.List1->ListCount(), 0);
        QVERIFY(spinUntil([&] { return w.Label4->Caption() == QStringLiteral("0 Users Online"); }, 5000));
        QCOMPARE(w.Text1->Text(), transcript);
        QCOMPARE(m_rig->log.Count(Channel::Roster), kCycles);
        QCOMPARE(m_rig->log.Count(Channel::Join), kCycles);
        for (Channel ch : kAllChannels)
            QVERIFY2(m_rig->ChannelProblem(ch).isEmpty(), qPrintable(m_rig->ChannelProblem(ch)));
        QVERIFY2(m_rig->TranscriptProblem().isEmpty(), qPrintable(m_rig->TranscriptProblem()));
        QCOMPARE(m_rig->boxes.boxes.size(), 0);
        QVERIFY(keyReaches(w));
        // The nickname was typed as "bob", so the box itself must hold the capital letters that
        // the server received.
        QCOMPARE(w.TxtNick->Text(), QStringLiteral("BOB"));
    }
};

QTEST_MAIN(TestHostileCycles)
#include "tst_hostile_cycles.moc"
