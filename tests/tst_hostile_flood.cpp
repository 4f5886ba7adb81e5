// A server that pours data in: 16 MiB without a line break or a blank in one
// send on the chat, join and leave channels, and a million short lines written
// as fast as the kernel takes them, on the chat channel alone and on all four
// channels at once. The window keeps taking keys, and the transcript is exactly
// what arrived, in handler order.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/HostileServer.h"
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
    std::unique_ptr<Rig> rig;

    bool allTaken(const QList<Channel> &channels) const
    {
        if (rig->server.busy())
            return false;
        for (Channel ch : channels)
            if (rig->log.taken(ch) != rig->server.sent(ch).size())
                return false;
        return true;
    }

private slots:
    void init()
    {
        rig = std::make_unique<Rig>(kAddr);
        QVERIFY(rig->server.listening());
        QVERIFY(rig->connectAs(QStringLiteral("bob")));
    }
    void cleanup() { rig.reset(); }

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
        rig->server.run([word, channel](HostileServer &s) {
            if (!s.write(channel, word))
                s.fail(QStringLiteral("it did not all go out"));
        });
        QVERIFY(keyReaches(*rig->w)); // while it pours in, or just after
        QVERIFY(spinUntil([&] { return allTaken({channel}); }, 120000));
        QCOMPARE(rig->server.failures(), QStringList());
        QCOMPARE(rig->server.sent(channel).size(), size);

        QVERIFY2(rig->channelProblem(channel).isEmpty(), qPrintable(rig->channelProblem(channel)));
        QVERIFY2(rig->transcriptProblem().isEmpty(), qPrintable(rig->transcriptProblem()));
        const int arrivals = rig->log.count(channel);
        const int added = channel == Channel::Leave ? 17 : 2; // " left the room." and CR LF
        QCOMPARE(rig->w->Text1->Length(), size + added * arrivals);
        QVERIFY(keyReaches(*rig->w));
        QCOMPARE(rig->boxes.boxes.size(), 0);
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
        rig->server.run([channels, lines](HostileServer &s) {
            for (int i = 0; i < lines; ++i) {
                const QByteArray line = "<ANN> line " + QByteArray::number(i) + "\r\n";
                if (!s.write(channels[i % channels.size()], line))
                    return s.fail(QStringLiteral("line %1 did not go out").arg(i));
            }
        });
        QVERIFY(keyReaches(*rig->w)); // while the lines pour in, or just after
        QVERIFY(spinUntil([&] { return allTaken(channels); }, 120000));
        QCOMPARE(rig->server.failures(), QStringList());

        qsizetype sent = 0;
        for (Channel ch : channels) {
            QVERIFY2(rig->channelProblem(ch).isEmpty(), qPrintable(rig->channelProblem(ch)));
            sent += rig->server.sent(ch).size();
        }
        // 13 bytes a line besides the number's digits.
        QCOMPARE(sent, lines == 1000000 ? 18888890 : 1788890);
        QVERIFY2(rig->transcriptProblem().isEmpty(), qPrintable(rig->transcriptProblem()));
        if (channels.size() == 1) {
            const QString text = rig->w->Text1->Text();
            QVERIFY(text.startsWith(QStringLiteral("<ANN> line 0\r\n")));
            QVERIFY(text.endsWith(QStringLiteral("<ANN> line %1\r\n\r\n").arg(lines - 1)));
        }
        QVERIFY(keyReaches(*rig->w));
        QCOMPARE(rig->boxes.boxes.size(), 0);
    }
};

QTEST_MAIN(TestHostileFlood)
#include "tst_hostile_flood.moc"
