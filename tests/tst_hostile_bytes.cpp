// Every byte value, NUL included, and text that looks like markup, on each of the
// four channels: as one arrival, and as one arrival per byte. Nothing is lost,
// nothing is changed, nothing is read as markup.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/Rig.h"
#include "ui/frmMain.h"

#include <QTest>

using chat::Channel;
using namespace hostile;
// Sends all 256 byte values and a markup-like string down one channel at a time, and checks both
// the logged arrivals and what the window displays. sendOneByOne() runs a script on the server
// that holds back each message until the client has taken the one before. The test then looks at
// the logs first and the widgets after. Roster text must end up in List1 alone, while the other
// channels write to the transcript, and Leave also fills Text4.
Q_DECLARE_METATYPE(chat::Channel)

namespace {
const QString kAddr = testAddress("127.0.0.100");

// The byte with value i sits at index i, so the checks further down can use a byte's value as its
// position.
QByteArray everyByte()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// Plain ASCII throughout, so fromLatin1() gives the expected text whatever code page the client
// applies to the upper half.
const QByteArray kMarkup =
    "<b>bold</b> &amp; <img src=\"x.png\"> <a href='http://127.0.0.1/'>x</a> &lt;i&gt; <br/>";
} // namespace

class TestHostileBytes : public QObject {
    Q_OBJECT
    std::unique_ptr<Rig> m_rig;

    // Sends each message as a write of its own, the next only once the window
    // has taken the one before, so that each is one arrival.
    void sendOneByOne(Channel ch, const QList<QByteArray> &messages)
    {
        ArrivalLog *log = &m_rig->log;
        m_rig->server.Run([ch, messages, log](HostileServer &s) {
            // Counts all bytes sent so far, because Taken() is compared with a running sum. For
            // single bytes the script waits for 1, then 2, and so on up to 256, and then for the
            // markup as well.
            qint64 total = 0;
            for (const QByteArray &m : messages) {
                total += m.size();
                if (!s.Write(ch, m) || !s.WaitUntil([&] { return log->Taken(ch) >= total; }))
                    return s.Fail(QStringLiteral("stuck after %1 bytes").arg(total));
            }
        });
        // The event loop has to keep running here: the window takes arrivals only through it, and
        // the script cannot go on until it does.
        QVERIFY(spinUntil([&] { return !m_rig->server.Busy(); }, 60000));
        QCOMPARE(m_rig->server.Failures(), QStringList());
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>(kAddr);
        QVERIFY(m_rig->server.Listening());
        QVERIFY(m_rig->ConnectAs(QStringLiteral("bob")));
    }
    void cleanup() { m_rig.reset(); }

    void everyByteValueArrivesUnchanged_data()
    {
        QTest::addColumn<Channel>("channel");
        QTest::addColumn<bool>("bytePerArrival");
        for (Channel ch : kAllChannels) {
            QTest::addRow("%s, one arrival", nameOf(ch)) << ch << false;
            QTest::addRow("%s, one arrival per byte", nameOf(ch)) << ch << true;
        }
    }
    void everyByteValueArrivesUnchanged()
    {
        QFETCH(Channel, channel);
        QFETCH(bool, bytePerArrival);
        QList<QByteArray> messages;
        if (bytePerArrival) {
            // The explicit length of 1 is what carries the NUL; a C string would end before it.
            for (int i = 0; i < 256; ++i)
                messages << QByteArray(1, char(i));
        } else {
            messages << everyByte();
        }
        messages << kMarkup;
        sendOneByOne(channel, messages);

        // Each message must have come in as exactly one arrival: 257 when the bytes are sent
        // singly, otherwise 2.
        QCOMPARE(m_rig->log.Count(channel), messages.size());
        QVERIFY2(m_rig->ChannelProblem(channel).isEmpty(), qPrintable(m_rig->ChannelProblem(channel)));
        QVERIFY2(m_rig->TranscriptProblem().isEmpty(), qPrintable(m_rig->TranscriptProblem()));

        const QString text = m_rig->w->Text1->Text();
        if (channel == Channel::Roster) {
            form::ListBox *list = m_rig->w->List1;
            QCOMPARE(text, QString());
            QCOMPARE(list->ListCount(), messages.size());
            // A byte's value is either its row or its place within row 0. For 0x80 that is row
            // 128, or character 128 of the first entry.
            const auto entryOf = [&](int byte) {
                return bytePerArrival ? list->List(byte) : QString(list->List(0)[byte]);
            };
            QCOMPARE(list->List(0).size(), bytePerArrival ? 1 : 256);
            QCOMPARE(entryOf(0), QString(QChar(0)));
            QCOMPARE(entryOf(0x0A), QStringLiteral("\n"));
            QCOMPARE(entryOf(0x80), QString(QChar(0x20AC)));
            QCOMPARE(entryOf(0xFF), QString(QChar(0xFF)));
            QCOMPARE(list->List(messages.size() - 1), QString::fromLatin1(kMarkup));
            // Asks the model for what a view would draw, which must be the same unaltered text as
            // the stored entry.
            QCOMPARE(list->model()->index(messages.size() - 1, 0).data(Qt::DisplayRole).toString(),
                QString::fromLatin1(kMarkup));
            QTRY_COMPARE(m_rig->w->Label4->Caption(), QStringLiteral("%1 Users Online").arg(messages.size()));
        } else {
            const QString tail =
                channel == Channel::Leave ? QStringLiteral(" left the room.\r\n") : QStringLiteral("\r\n");
            const qsizetype lineLength = (bytePerArrival ? 1 : 256) + tail.size();
            // The Leave tail has 17 characters. Sent singly, the bytes make 256 lines of 18, which
            // is 4608 characters; sent at once they make 256 + 17. The markup line and its tail
            // are added in both cases.
            QCOMPARE(text.size(),
                256 * (bytePerArrival ? lineLength : 1) + (bytePerArrival ? 0 : tail.size()) +
                    kMarkup.size() + tail.size());
            // The first, a C0 control, a CR and an LF of their own, the euro sign
            // of the code page, and the last byte value.
            const auto at = [&](int byte) { return text[bytePerArrival ? byte * lineLength : byte]; };
            QCOMPARE(at(0), QChar(0));
            QCOMPARE(at(0x07), QChar(0x07));
            QCOMPARE(at(0x0A), QChar('\n'));
            QCOMPARE(at(0x0D), QChar('\r'));
            QCOMPARE(at(0x41), QChar('A'));
            QCOMPARE(at(0x80), QChar(0x20AC));
            QCOMPARE(at(0xFF), QChar(0xFF));
            QVERIFY(text.endsWith(QString::fromLatin1(kMarkup) + tail));
            if (channel == Channel::Leave)
                QCOMPARE(m_rig->w->Text4->Text(), QString::fromLatin1(kMarkup));
        }
        QCOMPARE(m_rig->boxes.boxes.size(), 0);
        QVERIFY(keyReaches(*m_rig->w));
    }
};

QTEST_MAIN(TestHostileBytes)
#include "tst_hostile_bytes.moc"
