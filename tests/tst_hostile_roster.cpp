// A server that overfills the roster: 40,000 names, each an arrival of its own,
// against a list that holds 32,767; then leave notices that match nobody, one of
// them 1 MiB long, and one that does match, which makes room for one more name.
#include "form/FormLayer.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/Rig.h"
#include "ui/frmMain.h"

#include <QTest>

using chat::Channel;
using namespace hostile;

namespace {
const QString kAddr = testAddress("127.0.0.102");

QByteArray nameNo(int i) { return "U" + QByteArray::number(i).rightJustified(5, '0'); }
} // namespace

class TestHostileRoster : public QObject {
    Q_OBJECT
    std::unique_ptr<Rig> m_rig;

    // Each message a write of its own, the next once the window has taken all
    // of the one before (a long one may come in several arrivals).
    void sendInTurn(Channel ch, const QList<QByteArray> &messages, int timeoutMs = 60000)
    {
        ArrivalLog *log = &m_rig->log;
        m_rig->server.Run([ch, messages, log](HostileServer &s) {
            qint64 total = log->Taken(ch);
            for (const QByteArray &m : messages) {
                total += m.size();
                if (!s.Write(ch, m) || !s.WaitUntil([&] { return log->Taken(ch) >= total; }))
                    return s.Fail(QStringLiteral("stuck at %1 bytes").arg(total));
            }
        });
        QVERIFY(spinUntil([&] { return !m_rig->server.Busy(); }, timeoutMs));
        QCOMPARE(m_rig->server.Failures(), QStringList());
    }
    void verifyNothingLost()
    {
        for (Channel ch : kAllChannels)
            QVERIFY2(m_rig->ChannelProblem(ch).isEmpty(), qPrintable(m_rig->ChannelProblem(ch)));
        QVERIFY2(m_rig->TranscriptProblem().isEmpty(), qPrintable(m_rig->TranscriptProblem()));
        QVERIFY(keyReaches(*m_rig->w));
        QCOMPARE(m_rig->boxes.boxes.size(), 0);
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>(kAddr);
        QVERIFY(m_rig->server.Listening());
        QVERIFY(m_rig->ConnectAs(QStringLiteral("bob")));
    }
    void cleanup() { m_rig.reset(); }

    void aHugeNameInViewLeavesTheWindowResponsive()
    {
        // Megabytes without a blank or a break on the roster channel: a few
        // entries, all in view. Taken while the list is hidden, so that the cost
        // shows only in the one repaint asked for below, as each later roster
        // arrival or sweep would ask for one.
        QByteArray word;
        for (int i = 0; word.size() < scaled(6 << 20, 4 << 20); ++i)
            word += QByteArray::number(i);
        form::ListBox *list = m_rig->w->List1;
        list->hide();
        m_rig->server.Run([word](HostileServer &s) { s.Write(Channel::Roster, word); });
        QVERIFY(spinUntil(
            [&] { return !m_rig->server.Busy() && m_rig->log.Taken(Channel::Roster) == word.size(); },
            60000));
        list->show();
        QVERIFY(keyReaches(*m_rig->w, 5000, [list] { list->viewport()->repaint(); }));

        QVERIFY2(m_rig->ChannelProblem(Channel::Roster).isEmpty(),
            qPrintable(m_rig->ChannelProblem(Channel::Roster)));
        QString entries;
        for (int i = 0; i < list->ListCount(); ++i)
            entries += list->List(i);
        QCOMPARE(entries, QString::fromLatin1(word));
        QCOMPARE(list->ListCount(), m_rig->log.Count(Channel::Roster));
        QCOMPARE(m_rig->boxes.boxes.size(), 0);
    }

    void fortyThousandNamesFillTheRosterAndTheRestAreDropped()
    {
        // A shown list repaints all its rows for every entry added, some
        // milliseconds each: tens of thousands of arrivals would be minutes of
        // painting. So it fills hidden up to 300 short of full, and is shown
        // for the last of the room and everything beyond it.
        form::ListBox *list = m_rig->w->List1;
        QList<QByteArray> names;
        for (int i = 0; i < 32467; ++i)
            names << nameNo(i);
        list->hide();
        sendInTurn(Channel::Roster, names, 120000);
        list->show();
        names.clear();
        for (int i = 32467; i < 40000; ++i)
            names << nameNo(i);
        sendInTurn(Channel::Roster, names, 120000);
        QCOMPARE(m_rig->log.Count(Channel::Roster), 40000);
        QCOMPARE(list->ListCount(), 32767);
        QCOMPARE(list->List(0), QStringLiteral("U00000"));
        QCOMPARE(list->List(32766), QStringLiteral("U32766"));
        QTRY_COMPARE(m_rig->w->Label4->Caption(), QStringLiteral("32767 Users Online"));
        verifyNothingLost();

        // Leave notices no entry begins with: nothing is selected or removed.
        sendInTurn(Channel::Leave, {"NOBODY", "u0000x", QByteArray(1 << 20, 'Z')});
        QCOMPARE(list->ListIndex(), -1);
        QVERIFY(m_rig->w->Text4->Text().endsWith(u'Z'));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->w->Timer2->Enabled(), 10000);
        QCOMPARE(m_rig->w->Text4->Text(), QString());
        QCOMPARE(list->ListCount(), 32767);
        QVERIFY(m_rig->w->Text1->Text().startsWith(
            QStringLiteral("NOBODY left the room.\r\nu0000x left the room.\r\nZZZ")));
        QVERIFY(m_rig->w->Text1->Text().endsWith(QStringLiteral("ZZZ left the room.\r\n")));
        QCOMPARE(m_rig->w->Text1->Text().count(u'Z'), 1 << 20);
        verifyNothingLost();

        // One that matches, letter case ignored: its entry goes and makes room
        // for one more name, and only one.
        sendInTurn(Channel::Leave, {"u00005"});
        QCOMPARE(list->ListIndex(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(list->ListCount(), 32766, 10000);
        QCOMPARE(list->List(5), QStringLiteral("U00006"));
        sendInTurn(Channel::Roster, {"LATE", "LATER"});
        QCOMPARE(list->ListCount(), 32767);
        QCOMPARE(list->List(32766), QStringLiteral("LATE"));
        QTRY_COMPARE(m_rig->w->Label4->Caption(), QStringLiteral("32767 Users Online"));
        verifyNothingLost();

        // Disconnect empties it, and the count follows.
        m_rig->w->mnudisconnect->Action()->trigger();
        QCOMPARE(list->ListCount(), 0);
        QTRY_COMPARE(m_rig->w->Label4->Caption(), QStringLiteral("0 Users Online"));
        QTRY_COMPARE(m_rig->server.Received(Channel::Leave), QByteArray("BOB"));
        verifyNothingLost();
    }
};

QTEST_MAIN(TestHostileRoster)
#include "tst_hostile_roster.moc"
