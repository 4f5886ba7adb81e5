// Connections that end badly: the server closes or resets a channel in the
// middle of a stream, or the user reconnects while one pours in; and a server
// that accepts the chat channel but never reads it while the user keeps sending.
#include "chat/Session.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/Winsock.h"
#include "support/Rig.h"
#include "ui/frmMain.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

using chat::Channel;
using namespace hostile;
Q_DECLARE_METATYPE(chat::Channel)

namespace {
const QString kAddr = testAddress("127.0.0.103");

enum class Cut { ServerCloses, ServerResets, ClientReconnects };

QByteArray chunk(int k)
{
    QByteArray c = "chunk " + QByteArray::number(k) + ": ";
    c += QByteArray(4096 - c.size(), char('a' + k % 26));
    return c;
}
} // namespace
Q_DECLARE_METATYPE(Cut)

class TestHostileConn : public QObject {
    Q_OBJECT
    std::unique_ptr<Rig> m_rig;

    net::Winsock *socketOf(Channel ch) const { return &m_rig->w->Session().Socket(ch); }
    // Until the channel's connection has ended on the client's side too and the
    // arrival it queued on the way has been handled.
    bool endedAndTaken(Channel ch)
    {
        net::Winsock *ws = socketOf(ch);
        const bool ended = spinUntil(
            [ws] {
                for (QTcpSocket *s : ws->findChildren<QTcpSocket *>())
                    if (s->state() != QAbstractSocket::UnconnectedState)
                        return false;
                return true;
            },
            30000);
        // Queued behind whatever the socket layer posted before it ended.
        bool flushed = false;
        QMetaObject::invokeMethod(
            ws, [&flushed] { flushed = true; }, Qt::QueuedConnection);
        return ended && spinUntil([&] { return flushed; }, 10000);
    }
    bool reconnect()
    {
        m_rig->log.NextEpoch();
        const int before = m_rig->server.Accepted(Channel::Roster);
        QTest::mouseClick(m_rig->w->CmdConnect, Qt::LeftButton);
        return spinUntil(
            [&] {
                for (Channel c : kAllChannels)
                    if (m_rig->server.Accepted(c) != before + 1 || m_rig->ConnectEvents(c) != before + 1)
                        return false;
                return true;
            },
            10000);
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>(kAddr);
        QVERIFY(m_rig->server.Listening());
        QVERIFY(m_rig->ConnectAs(QStringLiteral("bob")));
    }
    void cleanup() { m_rig.reset(); }

    void streamCutShort_data()
    {
        QTest::addColumn<Channel>("channel");
        QTest::addColumn<Cut>("cut");
        for (Channel ch : kAllChannels) {
            QTest::addRow("%s, server closes", nameOf(ch)) << ch << Cut::ServerCloses;
            QTest::addRow("%s, server resets", nameOf(ch)) << ch << Cut::ServerResets;
            QTest::addRow("%s, user reconnects", nameOf(ch)) << ch << Cut::ClientReconnects;
        }
    }
    void streamCutShort()
    {
        QFETCH(Channel, channel);
        QFETCH(Cut, cut);
        // Long roster entries in view make every repaint of the list slow (see
        // tst_hostile_roster); that is not what is looked at here.
        if (channel == Channel::Roster)
            m_rig->w->List1->hide();
        // Big enough to be still on its way when it is cut.
        const int chunks = cut == Cut::ClientReconnects ? 8192 : 512;
        m_rig->server.Run([channel, cut, chunks](HostileServer &s) {
            for (int k = 0; k < chunks; ++k)
                if (!s.Write(channel, chunk(k)))
                    return; // the user's reconnect ended it
            if (cut == Cut::ServerCloses)
                s.Close(channel);
            else if (cut == Cut::ServerResets)
                s.Reset(channel);
            else
                s.Fail(QStringLiteral("all of it went out before the reconnect"));
        });
        if (cut == Cut::ClientReconnects) {
            QVERIFY(spinUntil([&] { return m_rig->log.Taken(channel) >= 1 << 20; }, 30000));
            QVERIFY(reconnect());
            QVERIFY(spinUntil([&] { return !m_rig->server.Busy(); }, 30000));
        } else {
            QVERIFY(spinUntil([&] { return !m_rig->server.Busy(); }, 30000));
            QVERIFY(endedAndTaken(channel));
            QVERIFY(keyReaches(*m_rig->w));
            QVERIFY(reconnect());
        }
        QCOMPARE(m_rig->server.Failures(), QStringList());

        // The old connection: all of it after a close; after a reset or the
        // user's reconnect, whatever the kernels had not dropped.
        const QByteArray before = m_rig->log.TakenBytes(channel, 0);
        const QByteArray sentBefore = m_rig->server.SentOn(channel, 0);
        if (cut == Cut::ServerCloses)
            QVERIFY2(difference(before, sentBefore).isEmpty(), qPrintable(difference(before, sentBefore)));
        else
            QVERIFY2(notAPrefix(before, sentBefore).isEmpty(), qPrintable(notAPrefix(before, sentBefore)));
        QVERIFY(before.size() >= (cut == Cut::ClientReconnects ? 1 << 20 : 0));

        // The new connection carries a message whole.
        m_rig->server.Run([channel](HostileServer &s) { s.Write(channel, "after the cut"); });
        QVERIFY(spinUntil([&] { return m_rig->log.TakenBytes(channel, 1) == "after the cut"; }, 10000));
        QCOMPARE(m_rig->server.SentOn(channel, 1), QByteArray("after the cut"));

        QVERIFY2(m_rig->TranscriptProblem().isEmpty(), qPrintable(m_rig->TranscriptProblem()));
        if (channel == Channel::Roster)
            QCOMPARE(
                m_rig->w->List1->List(m_rig->w->List1->ListCount() - 1), QStringLiteral("after the cut"));
        else
            QVERIFY(m_rig->w->Text1->Text().contains(QStringLiteral("after the cut")));
        QVERIFY(keyReaches(*m_rig->w));
        QCOMPARE(m_rig->boxes.boxes.size(), 0); // a server ending a connection is not reported
    }

    void serverThatNeverReadsTheChatChannel()
    {
        // A small receive window, so the kernels' buffers fill early.
        m_rig.reset();
        m_rig = std::make_unique<Rig>(kAddr, HostileServer::Options{4096});
        QVERIFY(m_rig->server.Listening());
        m_rig->server.SetReading(Channel::Chat, false);
        QVERIFY(m_rig->ConnectAs(QStringLiteral("bob")));

        const int clicks = 96; // 6 MiB: more than both kernels hold for the connection
        QByteArray expected;
        for (int k = 0; k < clicks; ++k) {
            const QString text = QStringLiteral("message %1 ").arg(k) + QString(65536, QChar('a' + k % 26));
            m_rig->w->Text2->SetText(text);
            const qsizetype reports = m_rig->boxes.boxes.size();
            QTest::mouseClick(m_rig->w->Command1, Qt::LeftButton);
            QCOMPARE(m_rig->w->Text2->Text(), QString());
            if (m_rig->boxes.boxes.size() == reports)
                expected += "<BOB> " + text.toLatin1();
            QCoreApplication::processEvents();
            if (k % 32 == 31)
                QVERIFY(keyReaches(*m_rig->w));
        }
        QVERIFY(keyReaches(*m_rig->w));
        QCOMPARE(m_rig->server.Received(Channel::Chat), QByteArray());

        // Once the server reads, every line that was not reported as failed
        // comes out, in order and whole.
        m_rig->server.SetReading(Channel::Chat, true);
        QVERIFY(spinUntil(
            [&] { return m_rig->server.Received(Channel::Chat).size() >= expected.size(); }, 60000));
        const QByteArray got = m_rig->server.Received(Channel::Chat);
        QVERIFY2(difference(got, expected).isEmpty(), qPrintable(difference(got, expected)));
        // A send may be refused along the way, but only ever with a failure report.
        for (const ShownBox &box : m_rig->boxes.boxes) {
            QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+: .+$")).match(box.text).hasMatch(),
                qPrintable(box.text));
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        QVERIFY(keyReaches(*m_rig->w));
    }
};

QTEST_MAIN(TestHostileConn)
#include "tst_hostile_conn.moc"
