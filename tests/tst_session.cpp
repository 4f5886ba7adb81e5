// The chat session without a window: what each channel's arrival becomes and
// which failures come back to the caller.
#include "chat/Session.h"
#include "net/Winsock.h"

#include <QSignalSpy>
#include <QTest>

using chat::Channel;

// Feeds text to a chat::Session as if it had come in on a channel, then compares the signals it
// raises, its roster list and its removal time with the expected ones. The removal test replaces
// the clock with a variable, so the due times come out exact without waiting. The failure tests
// work with unconnected sockets and with a host text that Connect() refuses. Each test builds its
// own Session, so no state passes from one to the next.
class TestSession : public QObject {
    Q_OBJECT
private slots:
    void arrivals_data()
    {
        QTest::addColumn<Channel>("channel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("transcript");
        QTest::addColumn<QStringList>("roster");
        // A null string means that no leaver, and so no pending removal, is expected; arrivals()
        // decides by isNull().
        QTest::addColumn<QString>("leaver");
        QTest::newRow("chat") << Channel::Chat << "<BOB> hi" << QStringList{"<BOB> hi\r\n"} << QStringList{}
                              << QString();
        QTest::newRow("join") << Channel::Join << "ANN joined" << QStringList{"ANN joined\r\n"}
                              << QStringList{} << QString();
        QTest::newRow("leave") << Channel::Leave << "ANN" << QStringList{"ANN left the room.\r\n"}
                               << QStringList{} << "ANN";
        // The break is not trimmed: it stays in the middle of the notice and at the end of the
        // leaver's name.
        QTest::newRow("leave ending in a break")
            << Channel::Leave << "ANN\r\n"
            << QStringList{"ANN\r\n left the room.\r\n"} << QStringList{} << "ANN\r\n";
        // One arrival gives one roster entry, even with a break inside, and adds nothing to the
        // transcript.
        QTest::newRow("roster, two names in one arrival")
            << Channel::Roster << "ANN\r\nBOB" << QStringList{} << QStringList{"ANN\r\nBOB"} << QString();
        QTest::newRow("empty chat arrival")
            << Channel::Chat << "" << QStringList{"\r\n"} << QStringList{} << QString();
    }
    void arrivals()
    {
        QFETCH(Channel, channel);
        QFETCH(QString, text);
        QFETCH(QStringList, transcript);
        QFETCH(QStringList, roster);
        QFETCH(QString, leaver);
        chat::Session s;
        QStringList blocks, leavers;
        // Sender and receiver live in the same thread, so the lambdas run inside Arrived() and
        // both lists are complete when it returns.
        connect(&s, &chat::Session::TranscriptGrows, this, [&](const QString &b) { blocks << b; });
        connect(&s, &chat::Session::LeaverChanged, this, [&](const QString &n) { leavers << n; });
        s.Arrived(channel, text);
        QCOMPARE(blocks, transcript);
        QStringList entries;
        for (int i = 0; i < s.Roster().ListCount(); ++i)
            entries << s.Roster().List(i);
        QCOMPARE(entries, roster);
        QCOMPARE(leavers, leaver.isNull() ? QStringList{} : QStringList{leaver});
        QCOMPARE(s.RemovalDueAt() >= 0, !leaver.isNull());
    }

    // A leaver is due 2000 ms after the notice. ANN at 5000 gives 7000; BOB at 6000 would be due
    // at 8000, so the timer is set again for the 1000 ms left to ANN. The tick at 7000 leaves BOB
    // with another 1000, and the tick at 8000 leaves nothing, reported as -1.
    void removalTimerFollowsTheClock()
    {
        chat::Session s;
        std::int64_t now = 5000;
        s.SetClock([&] { return now; });
        QList<int> timer;
        connect(&s, &chat::Session::RemovalTimerChanged, this, [&](int ms) { timer << ms; });
        s.Arrived(Channel::Leave, QStringLiteral("ANN"));
        QCOMPARE(s.RemovalDueAt(), 7000);
        now = 6000;
        s.Arrived(Channel::Leave, QStringLiteral("BOB")); // the earlier removal is still due first
        QCOMPARE(s.RemovalDueAt(), 7000);
        now = 7000;
        s.RemovalTimerTick();
        QCOMPARE(s.RemovalDueAt(), 8000);
        now = 8000;
        s.RemovalTimerTick();
        QCOMPARE(s.RemovalDueAt(), -1);
        QCOMPARE(timer, (QList<int>{2000, 1000, 1000, -1}));
    }

    // Nothing is connected: every send fails, and only the chat line says so.
    void sendFailuresReportedOnlyForTheChatLine_data()
    {
        QTest::addColumn<Channel>("channel");
        QTest::addColumn<bool>("reported");
        QTest::newRow("chat") << Channel::Chat << true;
        QTest::newRow("roster") << Channel::Roster << false;
        QTest::newRow("leave") << Channel::Leave << false;
        QTest::newRow("join") << Channel::Join << false;
    }
    void sendFailuresReportedOnlyForTheChatLine()
    {
        QFETCH(Channel, channel);
        QFETCH(bool, reported);
        chat::Session s;
        const auto err = s.Send(channel, QStringLiteral("BOB"));
        QCOMPARE(err.has_value(), reported);
        if (err)
            QCOMPARE(err->number, net::errorFor(net::ErrorCode::NotConnected).number);
        s.SendLeaveNotice(QStringLiteral("BOB")); // ignored, whatever happens
        // Reporting the channel as connected does not connect its socket, so the chat line must
        // still come back with an error.
        s.Connected(channel);
        QVERIFY(s.SendChatLine(QStringLiteral("BOB"), QStringLiteral("hi")).has_value());
    }

    void connectPointsEachChannelAtItsPort()
    {
        chat::Session s;
        // An empty result means that no error came back; host and port can then be read from each
        // socket.
        QVERIFY(!s.Connect(QStringLiteral("127.0.62.1")));
        for (const auto &info : chat::kChannels) {
            QCOMPARE(s.Socket(info.channel).RemoteHost(), QStringLiteral("127.0.62.1"));
            QCOMPARE(s.Socket(info.channel).RemotePort(), info.port);
            s.Socket(info.channel).Close();
        }
    }

    void aConnectFailureStopsAtThatChannel()
    {
        chat::Session s;
        const auto err = s.Connect(QStringLiteral("no host\x01"));
        QVERIFY(err.has_value());
        // The first channel failed; the others were not touched.
        QCOMPARE(s.Socket(Channel::Roster).RemotePort(), 0);
    }
};

// QTEST_MAIN supplies main(). The moc file has to be included after the class because Q_OBJECT is
// used in a .cpp file.
QTEST_MAIN(TestSession)
#include "tst_session.moc"
