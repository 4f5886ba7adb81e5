// Connecting, sending and receiving through the real window against a loopback
// stand-in server: the bytes on the wire, the window states and the reports.
#include "chat/Session.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/AnsiCodec.h"
#include "net/Winsock.h"
#include "support/MsgBoxes.h"
#include "support/TestServer.h"
#include "support/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using chat::Channel;

namespace {
const QString kAddr = QStringLiteral("127.0.0.2");
const QString kNobody = QStringLiteral("127.0.0.3"); // nothing listens here
} // namespace

class TestChat : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;
    std::unique_ptr<TestServer> server;

    void type(QWidget *target, const QString &text)
    {
        target->setFocus();
        QTest::keyClicks(target, text);
    }
    void connectAs(const QString &nick, const QString &host = kAddr)
    {
        type(w->TxtNick, nick);
        type(w->Text3, host);
        QTest::mouseClick(w->CmdConnect, Qt::LeftButton);
    }
    bool waitConnected()
    {
        return QTest::qWaitFor([&] {
            for (const auto &c : chat::kChannels)
                if (server->open(c.channel) != 1)
                    return false;
            return server->received(Channel::Roster).size() > 0 && server->received(Channel::Join).size() > 0;
        });
    }
    bool isConnectedState() const
    {
        return !w->Frame1->isEnabled() && w->Frame2->isEnabled() && !w->mnuconnect->Enabled() &&
            w->mnudisconnect->Enabled() && !w->mnuexit->Enabled();
    }
    bool isDisconnectedState() const
    {
        return w->Frame1->isEnabled() && !w->Frame2->isEnabled() && w->mnuconnect->Enabled() &&
            !w->mnudisconnect->Enabled() && w->mnuexit->Enabled();
    }

private slots:
    void init()
    {
        server = std::make_unique<TestServer>(kAddr);
        QVERIFY(server->listening());
        w = StartWindow();
    }
    void cleanup()
    {
        w.reset();
        server.reset();
    }

    void connectSendsTheNicknameOnRosterAndJoin()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(isConnectedState());
        QCOMPARE(form::CurrentMousePointer(), form::MousePointer::Default);
        QVERIFY(waitConnected());
        QTest::qWait(50);
        QCOMPARE(server->received(Channel::Roster), QByteArray("BOB"));
        QCOMPARE(server->received(Channel::Join), QByteArray("BOB"));
        QCOMPARE(server->received(Channel::Chat), QByteArray());
        QCOMPARE(server->received(Channel::Leave), QByteArray());
        QCOMPARE(w->TxtNick->Text(), QStringLiteral("BOB"));
    }

    void theNicknameAnnouncedIsTheFieldsTextWhenTheChannelComesUp()
    {
        // The connections come up after the command has ended; each announces
        // what the field holds at that moment, not a copy taken by Connect.
        connectAs(QStringLiteral("bob"));
        w->TxtNick->SetText(QStringLiteral("CAT"));
        QVERIFY(waitConnected());
        QCOMPARE(server->received(Channel::Roster), QByteArray("CAT"));
        QCOMPARE(server->received(Channel::Join), QByteArray("CAT"));
    }

    void sendPutsExactlyTheChatLineOnTheWire()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        type(w->Text2, QStringLiteral("hello"));
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QTRY_COMPARE(server->received(Channel::Chat), QByteArray("<BOB> hello"));
        QCOMPARE(w->Text2->Text(), QString());
        QCOMPARE(w->Text1->Text(), QString()); // shown only when the server sends it back

        type(w->Text2, QStringLiteral("   "));
        QTest::keyClick(w->Text2, Qt::Key_Return);
        QTRY_COMPARE(server->received(Channel::Chat), QByteArray("<BOB> hello<BOB>    "));

        // An empty compose box sends nothing and shows nothing.
        MsgBoxRecorder rec;
        QTest::keyClick(w->Text2, Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(server->received(Channel::Chat).size(), 20);
        QCOMPARE(rec.boxes.size(), 0);
    }

    // What the nickname field and the compose box show is what goes out: a
    // character the code page lacks shows as the "?" it is sent as, however
    // it came in, and the caret stays after what was entered.
    void fieldsShowWhatIsSent_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"typed", "pasted", "input method", "set"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void fieldsShowWhatIsSent()
    {
        QFETCH(QString, how);
        const auto enter = [&](form::TextBox *box, const QString &text) {
            box->setFocus();
            if (how == u"typed") {
                for (const char32_t c : text.toUcs4())
                    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString::fromUcs4(&c, 1), {});
            } else if (how == u"pasted") {
                QGuiApplication::clipboard()->setText(text);
                QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            } else if (how == u"input method") {
                QInputMethodEvent commit;
                commit.setCommitString(text);
                QCoreApplication::sendEvent(box, &commit);
            } else {
                box->SetText(text);
            }
        };
        enter(w->TxtNick, QStringLiteral("zo\u00eb \u03a9"));
        QCOMPARE(w->TxtNick->Text(), QStringLiteral("zo\u00eb ?"));
        if (how != u"set")
            QCOMPARE(w->TxtNick->cursorPosition(), 5);
        type(w->Text3, kAddr);
        QTest::mouseClick(w->CmdConnect, Qt::LeftButton);
        QVERIFY(waitConnected());
        QCOMPARE(server->received(Channel::Roster), QByteArray("ZO\xcb ?"));

        const QString message = QStringLiteral(
            "\u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d \U0001F600 \u20ac \u00e9 \u2122");
        const QString shown = QStringLiteral("?????? ?? ? \u20ac \u00e9 \u2122");
        enter(w->Text2, message);
        QCOMPARE(w->Text2->Text(), shown);
        if (how != u"set")
            QCOMPARE(w->Text2->cursorPosition(), shown.size());
        QTest::keyClick(w->Text2, Qt::Key_Return);
        const QString line = QStringLiteral("<ZO\u00cb ?> ") + shown;
        QTRY_COMPARE(server->received(Channel::Chat), net::encodeAnsi(line));
        // Arrivals are shown as they come, whatever they hold.
        server->send(Channel::Chat, net::encodeAnsi(line));
        QTRY_COMPARE(w->Text1->Text(), line + QStringLiteral("\r\n"));
    }

    void disconnectSendsTheLeaveNoticeAndKeepsConnectionsOpen()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        server->send(Channel::Roster, "ANN");
        QTRY_COMPARE(w->List1->ListCount(), 1);
        w->mnudisconnect->action()->trigger();
        QVERIFY(isDisconnectedState());
        QCOMPARE(w->List1->ListCount(), 0);
        QTRY_COMPARE(server->received(Channel::Leave), QByteArray("BOB"));
        QTest::qWait(50);
        for (const auto &c : chat::kChannels)
            QCOMPARE(server->open(c.channel), 1);
        // Still open: arrivals are handled as at any other time.
        server->send(Channel::Chat, "late");
        QTRY_COMPARE(w->Text1->Text(), QStringLiteral("late\r\n"));
        server->send(Channel::Roster, "CAT");
        QTRY_COMPARE(w->List1->ListCount(), 1);
    }

    void secondConnectReplacesTheFourConnections()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        server->send(Channel::Roster, "ANN");
        QTRY_COMPARE(w->List1->ListCount(), 1);
        QTest::mouseClick(w->CmdConnect, Qt::LeftButton); // enabled in the connected state too
        QVERIFY(isConnectedState());
        QTRY_VERIFY(server->accepted(Channel::Join) == 2 && server->accepted(Channel::Roster) == 2 &&
            server->accepted(Channel::Chat) == 2 && server->accepted(Channel::Leave) == 2);
        QTRY_COMPARE(server->received(Channel::Roster), QByteArray("BOBBOB"));
        QTRY_COMPARE(server->open(Channel::Chat), 1);
        QCOMPARE(server->received(Channel::Leave), QByteArray()); // no leave notice
        QCOMPARE(w->List1->ListCount(), 1); // nor is the roster emptied
    }

    void nothingListeningGivesTwoStackedReports()
    {
        MsgBoxRecorder rec(2);
        connectAs(QStringLiteral("bob"), kNobody);
        QVERIFY(isConnectedState());
        QTRY_COMPARE(rec.boxes.size(), 2);
        for (const ShownBox &b : rec.boxes) {
            QCOMPARE(b.caption, QStringLiteral("Tarvolo 1.0"));
            QVERIFY2(b.text.startsWith(QLatin1String("10061: ")), qPrintable(b.text));
            QCOMPARE(b.icon, QMessageBox::NoIcon);
            QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        QTest::qWait(100);
        QCOMPARE(rec.boxes.size(), 2); // join and leave report nothing
        QVERIFY(isConnectedState());
        QCOMPARE(form::CurrentMousePointer(), form::MousePointer::Default);
    }

    void sendWhileNotConnectedReportsAndEmptiesTheBox()
    {
        MsgBoxRecorder rec;
        w->Text2->setText(QStringLiteral("hello"));
        QTest::mouseClick(w->Command1, Qt::LeftButton);
        QCOMPARE(rec.boxes.size(), 1);
        QVERIFY2(rec.boxes[0].text.startsWith(QLatin1String("10057: ")), qPrintable(rec.boxes[0].text));
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        QCOMPARE(w->Text2->Text(), QString());
        QCOMPARE(w->Text1->Text(), QString());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("focus");
        QTest::newRow("empty nick, empty server") << ""
                                                  << ""
                                                  << "Enter a Nickname."
                                                  << "TxtNick";
        QTest::newRow("one blank") << " "
                                   << "x"
                                   << "Enter a Nickname."
                                   << "TxtNick";
        QTest::newRow("two blanks, no server") << "  "
                                               << ""
                                               << "Enter a Remote Server Name or IP."
                                               << "Text3";
        QTest::newRow("no server") << "BOB"
                                   << ""
                                   << "Enter a Remote Server Name or IP."
                                   << "Text3";
    }
    void refusals()
    {
        QFETCH(QString, nick);
        QFETCH(QString, host);
        QFETCH(QString, prompt);
        QFETCH(QString, focus);
        MsgBoxRecorder rec;
        w->TxtNick->setText(nick);
        w->Text3->setText(host);
        w->TxtNick->setFocus();
        w->mnuconnect->action()->trigger(); // also when the button is disabled
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].text, prompt);
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Error"));
        QCOMPARE(rec.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(w->focusWidget() ? w->focusWidget()->objectName() : QString(), focus);
        QVERIFY(isDisconnectedState());
        QCOMPARE(form::CurrentMousePointer(), form::MousePointer::Default);
    }

    void serverFieldOfOneBlankFailsAtOnce()
    {
        MsgBoxRecorder rec;
        connectAs(QStringLiteral("bob"), QStringLiteral(" "));
        QCOMPARE(rec.boxes.size(), 1);
        QVERIFY(rec.boxes[0].text.contains(QLatin1String(": ")));
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        QVERIFY(isDisconnectedState()); // step 5 was never reached
        QCOMPARE(form::CurrentMousePointer(), form::MousePointer::Default);
    }

    void arrivalsBecomeBlocks()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        server->send(Channel::Chat, "hello");
        QTRY_COMPARE(w->Text1->Length(), 7);
        server->send(Channel::Join, "world");
        QTRY_COMPARE(w->Text1->Text(), QStringLiteral("hello\r\nworld\r\n"));
        QCOMPARE(w->Text1->SelStart(), 14);
        server->send(Channel::Leave, "ANN");
        QTRY_COMPARE(w->Text1->Text(), QStringLiteral("hello\r\nworld\r\nANN left the room.\r\n"));
        QCOMPARE(w->Text4->Text(), QStringLiteral("ANN"));
        QVERIFY(w->Timer2->Enabled());
        server->send(Channel::Chat, "<b>bold</b>&amp;\r\n");
        QTRY_VERIFY(w->Text1->Text().endsWith(QStringLiteral("<b>bold</b>&amp;\r\n\r\n")));
        w->mnucleartxt->action()->trigger();
        QCOMPARE(w->Text1->Text(), QString());
        QCOMPARE(w->Text1->SelStart(), 0);
        server->send(Channel::Chat, "again");
        QTRY_COMPARE(w->Text1->Text(), QStringLiteral("again\r\n"));
    }

    void everyByteValueSurvives_data()
    {
        QTest::addColumn<int>("channel");
        QTest::newRow("chat") << int(Channel::Chat);
        QTest::newRow("join") << int(Channel::Join);
        QTest::newRow("leave") << int(Channel::Leave);
        QTest::newRow("roster") << int(Channel::Roster);
    }
    void everyByteValueSurvives()
    {
        QFETCH(int, channel);
        const auto ch = Channel(channel);
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        QList<QByteArray> taken;
        const auto tap = connect(&w->session().Socket(ch), &net::Winsock::DataTaken, this,
            [&](const QByteArray &bytes) { taken << bytes; });
        server->send(ch, all);
        QTRY_COMPARE(taken.join(), all);
        disconnect(tap);
        QString expected;
        for (const QByteArray &t : taken)
            expected += net::decodeAnsi(t) +
                (ch == Channel::Leave ? QStringLiteral(" left the room.\r\n") : QStringLiteral("\r\n"));
        if (ch == Channel::Roster) {
            QStringList entries;
            for (int i = 0; i < w->List1->ListCount(); ++i)
                entries << w->List1->List(i);
            QCOMPARE(net::encodeAnsi(entries.join(QString())), all);
        } else {
            QCOMPARE(w->Text1->Text(), expected);
        }
    }

    void closingTheWindowSendsNothing()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        w->close();
        w.reset();
        QTRY_COMPARE(server->open(Channel::Leave), 0);
        QCOMPARE(server->received(Channel::Leave), QByteArray());
    }

    void aRealMessageBoxIsAnswered()
    {
        // No hook: the box is a real modal dialog, found and closed as a user would.
        QTimer::singleShot(100, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
            QCOMPARE(box->text(), QStringLiteral("Enter a Nickname."));
            QTest::keyClick(box, Qt::Key_Return);
        });
        w->mnuconnect->action()->trigger();
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
