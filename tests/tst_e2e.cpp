// Real client windows chatting through the real tarvolo-server on loopback.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/MsgBoxes.h"
#include "support/Window.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace {
// Runs each test against a freshly started server process and one or more real windows, and judges
// the result by what the windows' rosters, transcripts and captions show. init() launches the
// server and holds the test back until port 10082 accepts. open() connects a window and waits for
// its own nickname to be listed, and say() sends a line without waiting for it to arrive. The
// tests therefore poll for every expected effect of a send. cleanup() destroys the windows before
// it stops the server.
const QString kAddr = QStringLiteral("127.0.0.20");

// Rows are copied in list order with duplicates kept, so comparing the result with a QStringList
// also checks the order and catches a name listed twice.
QStringList entries(const frmMain &w)
{
    QStringList out;
    for (int i = 0; i < w.List1->ListCount(); ++i)
        out << w.List1->List(i);
    return out;
}
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
    QProcess m_server;
    // Owns the windows. Growing the vector moves the pointers and not the windows, so the raw
    // pointers from open() stay good until an element is reset or the vector is cleared.
    std::vector<std::unique_ptr<frmMain>> m_windows;

    // A nickname that never appears gives only a warning after five seconds. The window is
    // returned all the same, and the caller's own checks have to fail.
    frmMain *open(const QString &nick)
    {
        m_windows.push_back(startWindow());
        frmMain *w = m_windows.back().get();
        w->TxtNick->setText(nick);
        w->Text3->setText(kAddr);
        w->CmdConnect_Click();
        // One at a time: roster names that reach a busy client together would run
        // into one entry, the protocol having no framing.
        if (!QTest::qWaitFor([&] { return entries(*w).contains(nick); }, 5000))
            qWarning("%s never saw itself online", qPrintable(nick));
        // Keeps the event loop turning a little longer, so arrivals still on their way to any open
        // window can be handled before the caller connects another.
        QTest::qWait(50);
        return w;
    }
    void say(frmMain *w, const QString &text)
    {
        w->Text2->setText(text);
        w->Command1_Click();
    }

private slots:
    void init()
    {
        m_server.setProgram(QStringLiteral(TARVOLO_SERVER_PATH));
        m_server.setArguments({QStringLiteral("--bind"), kAddr, QStringLiteral("--grace"),
            QStringLiteral("400"), QStringLiteral("--write-gap"), QStringLiteral("25")});
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start();
        QVERIFY(m_server.waitForStarted());
        // A started process need not be listening yet, so short probe connections are tried until
        // one is accepted. Each probe closes when it goes out of scope.
        QVERIFY(QTest::qWaitFor(
            [] {
                QTcpSocket probe;
                probe.connectToHost(kAddr, 10082);
                return probe.waitForConnected(200);
            },
            5000));
    }
    void cleanup()
    {
        // The windows go first, while the server is still running to take whatever their closing
        // sends.
        m_windows.clear();
        m_server.terminate();
        QVERIFY(m_server.waitForFinished(5000));
        QCOMPARE(m_server.exitCode(), 0);
    }

    void twoUsersSeeEachOtherAndChat()
    {
        frmMain *ann = open(QStringLiteral("ANN"));
        QTRY_COMPARE(entries(*ann), QStringList{"ANN"});
        frmMain *bob = open(QStringLiteral("BOB"));
        QTRY_COMPARE(entries(*bob), (QStringList{"ANN", "BOB"}));
        QTRY_COMPARE(entries(*ann), (QStringList{"ANN", "BOB"}));
        QTRY_COMPARE(ann->Label4->Caption(), QStringLiteral("2 Users Online"));
        QTRY_VERIFY(ann->Text1->Text().contains(QLatin1String("BOB")));
        QVERIFY(ann->Text1->Text().contains(QLatin1String("ANN"))); // the user's own join

        say(ann, QStringLiteral("hello bob"));
        QTRY_VERIFY(bob->Text1->Text().endsWith(QStringLiteral("<ANN> hello bob\r\n")));
        QTRY_VERIFY(ann->Text1->Text().endsWith(QStringLiteral("<ANN> hello bob\r\n")));
        say(bob, QStringLiteral("hi ann"));
        QTRY_VERIFY(ann->Text1->Text().endsWith(QStringLiteral("<BOB> hi ann\r\n")));
    }

    void leavesAreAnnouncedAndReconnectsAreNot()
    {
        frmMain *ann = open(QStringLiteral("ANN"));
        frmMain *bob = open(QStringLiteral("BOB"));
        frmMain *cat = open(QStringLiteral("CAT"));
        QTRY_COMPARE(entries(*ann), (QStringList{"ANN", "BOB", "CAT"}));
        QTRY_COMPARE(ann->Label4->Caption(), QStringLiteral("3 Users Online"));

        // A reconnect (Connect while connected) is no leave. Its new roster
        // connection lists everyone again; a leave reaches it only after the
        // leaver's entry has, so wait for the list before BOB goes.
        QSignalSpy relisted(cat->List1->model(), &QAbstractItemModel::rowsInserted);
        cat->CmdConnect_Click();
        QTRY_VERIFY_WITH_TIMEOUT(relisted.count() >= 3, 10000);
        // An absence cannot be polled for: a leave notice that came late would be missed. The full
        // second has to pass before the transcript is looked at.
        QTest::qWait(1000);
        QVERIFY(!ann->Text1->Text().contains(QLatin1String("left the room.")));

        // Disconnect sends the leave notice: the others see it and drop the entry.
        bob->mnudisconnect_Click();
        QTRY_VERIFY(ann->Text1->Text().endsWith(QStringLiteral("BOB left the room.\r\n")));
        QTRY_VERIFY(cat->Text1->Text().contains(QStringLiteral("BOB left the room.\r\n")));
        QTRY_COMPARE_WITH_TIMEOUT(entries(*ann), (QStringList{"ANN", "CAT"}), 5000);
        QTRY_COMPARE(ann->Label4->Caption(), QStringLiteral("2 Users Online"));

        // A closed window is announced as a leave too.
        m_windows.back().reset();
        QTRY_VERIFY_WITH_TIMEOUT(ann->Text1->Text().endsWith(QStringLiteral("CAT left the room.\r\n")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(entries(*ann), QStringList{"ANN"}, 5000);
        QTRY_COMPARE(ann->Label4->Caption(), QStringLiteral("1 Users Online"));
    }

    void secondWindowWithTheSameNicknameIsToldWhy()
    {
        frmMain *ann = open(QStringLiteral("ANN"));
        QTRY_COMPARE(entries(*ann), QStringList{"ANN"});
        const QString before = ann->Text1->Text();

        // open() is not used here, because it waits for the nickname to appear in the window's own
        // list, which a refused window is not expected to show.
        m_windows.push_back(startWindow());
        frmMain *second = m_windows.back().get();
        second->TxtNick->setText(QStringLiteral("ANN"));
        second->Text3->setText(kAddr);
        second->CmdConnect_Click();
        QTRY_VERIFY_WITH_TIMEOUT(
            second->Text1->Text().contains(
                QStringLiteral("The nickname ANN is already in use here. Choose Disconnect in the Login "
                               "menu, type another nickname and connect again.")),
            15000);

        // The first window is untouched: still listed, still heard, nobody left.
        say(ann, QStringLiteral("still here"));
        QTRY_VERIFY(ann->Text1->Text().endsWith(QStringLiteral("<ANN> still here\r\n")));
        // Comparing the whole text, not just its end, shows that the second window's attempt added
        // neither a join nor a leave line to the first one's transcript.
        QCOMPARE(ann->Text1->Text(), before + QStringLiteral("<ANN> still here\r\n"));
        QCOMPARE(entries(*ann), QStringList{"ANN"});
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
