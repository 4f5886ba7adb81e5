// A server that pours data in: 16 MiB without a line break or a blank in one
// send on the chat, join and leave channels, and a million short lines written
// as fast as the kernel takes them, on the chat channel alone and on all four
// channels at once. The window keeps taking keys, and the transcript is exactly
// what arrived, in handler order.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/Rig.h"
#include "ui/frmMain.h"

#include <QTest>

using chat::Channel;
using namespace hostile;
Q_DECLARE_METATYPE(chat::Channel)

namespace {
const QString kAddr = testAddress("127.0.0.101");
}

class TestHostileFlood : public QObject {
    Q_OBJECT
    std::unique_ptr<Rig> m_rig;

    bool allTaken(const QList<Channel> &channels) const
    {
        if (m_rig->server.Busy())
            return false;
        for (Channel ch : channels)
            if (m_rig->log.Taken(ch) != m_rig->server.Sent(ch).size())
                return false;
        return true;
    }

private slots:
    void init()
    {
        m_rig = std::make_unique<Rig>(kAddr);
        QVERIFY(m_rig->server.Listening());
        QVERIFY(m_rig->ConnectAs(QStringLiteral("bob")));
    }
    void cleanup() { m_rig.reset(); }

    void sixteenMiBInOneSendWithoutALineBreak_data()
    {
        QTest::addColumn<Channel>("channel");
        QTest::addColumn<int>("size");
        QTest::newRow("chat") << Channel::Chat << (16 << 20);
        QTest::newRow("join") << Channel::Join << (16 << 20);
        // Each leave notice also becomes the text of the hidden Text4, laid out
        // whole: slower, so less under the sanitizers.
        QTest::newRow("leave") << Channel::Leave << scaled(16 << 20, 4 << 20);
    }
    void sixteenMiBInOneSendWithoutALineBreak()
    {
        QFETCH(Channel, channel);
        QFETCH(int, size);
        // One word: no blank to wrap at, no line break to end it.
        QByteArray word(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < word.size(); ++i)
            word[i] = char(0x21 + i % 94);
        m_rig->server.Run([word, channel](HostileServer &s) {
            if (!s.Write(channel, word))
                s.Fail(QStringLiteral("it did not all go out"));
        });
        QVERIFY(keyReaches(*m_rig->w)); // while it pours in, or just after
        QVERIFY(spinUntil([&] { return allTaken({channel}); }, 120000));
        QCOMPARE(m_rig->server.Failures(), QStringList());
        QCOMPARE(m_rig->server.Sent(channel).size(), size);

        QVERIFY2(m_rig->ChannelProblem(channel).isEmpty(), qPrintable(m_rig->ChannelProblem(channel)));
        QVERIFY2(m_rig->TranscriptProblem().isEmpty(), qPrintable(m_rig->TranscriptProblem()));
        const int arrivals = m_rig->log.Count(channel);
        const int added = channel == Channel::Leave ? 17 : 2; // " left the room." and CR LF
        QCOMPARE(m_rig->w->Text1->Length(), size + added * arrivals);
        QVERIFY(keyReaches(*m_rig->w));
        QCOMPARE(m_rig->boxes.boxes.size(), 0);
    }

    void shortLinesAsFastAsTheServerWrites_data()
    {
        QTest::addColumn<QList<Channel>>("channels");
        QTest::newRow("chat") << QList<Channel>{Channel::Chat};
        QTest::newRow("all four channels at once")
            << QList<Channel>{Channel::Chat, Channel::Join, Channel::Leave, Channel::Roster};
    }
    void shortLinesAsFastAsTheServerWrites()
    {
        QFETCH(QList<Channel>, channels);
        const int lines = scaled(1000000, 100000);
        m_rig->server.Run([channels, lines](HostileServer &s) {
            for (int i = 0; i < lines; ++i) {
                const QByteArray line = "<ANN> line " + QByteArray::number(i) + "\r\n";
                if (!s.Write(channels[i % channels.size()], line))
                    return s.Fail(QStringLiteral("line %1 did not go out").arg(i));
            }
        });
        QVERIFY(keyReaches(*m_rig->w)); // while the lines pour in, or just after
        QVERIFY(spinUntil([&] { return allTaken(channels); }, 120000));
        QCOMPARE(m_rig->server.Failures(), QStringList());

        qsizetype sent = 0;
        for (Channel ch : channels) {
            QVERIFY2(m_rig->ChannelProblem(ch).isEmpty(), qPrintable(m_rig->ChannelProblem(ch)));
            sent += m_rig->server.Sent(ch).size();
        }
        // 13 bytes a line besides the number's digits.
        QCOMPARE(sent, lines == 1000000 ? 18888890 : 1788890);
        QVERIFY2(m_rig->TranscriptProblem().isEmpty(), qPrintable(m_rig->TranscriptProblem()));
        if (channels.size() == 1) {
            const QString text = m_rig->w->Text1->Text();
            QVERIFY(text.startsWith(QStringLiteral("<ANN> line 0\r\n")));
            QVERIFY(text.endsWith(QStringLiteral("<ANN> line %1\r\n\r\n").arg(lines - 1)));
        }
        QVERIFY(keyReaches(*m_rig->w));
        QCOMPARE(m_rig->boxes.boxes.size(), 0);
    }
};

QTEST_MAIN(TestHostileFlood)
#include "tst_hostile_flood.moc"
