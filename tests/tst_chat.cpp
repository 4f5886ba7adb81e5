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

// Each test gets its own server and window. Input goes in through the widgets, and the results are
// read at both ends: bytes and connections from m_server, texts and enabled states from m_w.
// Sockets need the event loop, so results that cross the wire are awaited, while window states are
// compared directly after the command.
class TestChat : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;
    std::unique_ptr<TestServer> m_server;

    void type(QWidget *target, const QString &text)
    {
        target->setFocus();
        QTest::keyClicks(target, text);
    }
    // Returns as soon as the click is handled, before the connections are up; a test that needs
    // them calls waitConnected next.
    void connectAs(const QString &nick, const QString &host = kAddr)
    {
        type(m_w->TxtNick, nick);
        type(m_w->Text3, host);
        QTest::mouseClick(m_w->CmdConnect, Qt::LeftButton);
    }
    // True once each channel has exactly one open connection and the two channels that announce
    // the nickname have received something. Chat and Leave are not asked for bytes, since
    // connecting sends none there. Gives up with false when qWaitFor times out.
    bool waitConnected()
    {
        return QTest::qWaitFor([&] {
            for (const auto &c : chat::kChannels)
                if (m_server->Open(c.channel) != 1)
                    return false;
            return m_server->Received(Channel::Roster).size() > 0 &&
                m_server->Received(Channel::Join).size() > 0;
        });
    }
    // Reads the widgets alone and says nothing about the sockets:
    // nothingListeningGivesTwoStackedReports finds it true although the connections were refused.
    bool isConnectedState() const
    {
        return !m_w->Frame1->isEnabled() && m_w->Frame2->isEnabled() && !m_w->mnuconnect->Enabled() &&
            m_w->mnudisconnect->Enabled() && !m_w->mnuexit->Enabled();
    }
    // The opposite of isConnectedState in all five parts, so a window left half switched satisfies
    // neither.
    bool isDisconnectedState() const
    {
        return m_w->Frame1->isEnabled() && !m_w->Frame2->isEnabled() && m_w->mnuconnect->Enabled() &&
            !m_w->mnudisconnect->Enabled() && m_w->mnuexit->Enabled();
    }

private slots:
    void init()
    {
        // The listeners must be up before the window exists, so that a failed port is reported
        // here and not as a connection error in a test.
        m_server = std::make_unique<TestServer>(kAddr);
        QVERIFY(m_server->Listening());
        m_w = startWindow();
    }
    void cleanup()
    {
        // The window goes first, so its connections end while the server object is still there to
        // see it.
        m_w.reset();
        m_server.reset();
    }

    void connectSendsTheNicknameOnRosterAndJoin()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(isConnectedState());
        QCOMPARE(form::currentMousePointer(), form::MousePointer::Default);
        QVERIFY(waitConnected());
        // Leaves time for stray bytes to arrive; without it the two empty channels below would
        // prove little.
        QTest::qWait(50);
        // Typed as "bob" and sent in capitals, with no line end or other terminator after it.
        QCOMPARE(m_server->Received(Channel::Roster), QByteArray("BOB"));
        QCOMPARE(m_server->Received(Channel::Join), QByteArray("BOB"));
        QCOMPARE(m_server->Received(Channel::Chat), QByteArray());
        QCOMPARE(m_server->Received(Channel::Leave), QByteArray());
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("BOB"));
    }

    void theNicknameAnnouncedIsTheFieldsTextWhenTheChannelComesUp()
    {
        // The connections come up after the command has ended; each announces
        // what the field holds at that moment, not a copy taken by Connect.
        connectAs(QStringLiteral("bob"));
        m_w->TxtNick->SetText(QStringLiteral("CAT"));
        QVERIFY(waitConnected());
        // "BOB" must be gone entirely: a copy taken at the click would show up here.
        QCOMPARE(m_server->Received(Channel::Roster), QByteArray("CAT"));
        QCOMPARE(m_server->Received(Channel::Join), QByteArray("CAT"));
    }

    void sendPutsExactlyTheChatLineOnTheWire()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        type(m_w->Text2, QStringLiteral("hello"));
        QTest::mouseClick(m_w->Command1, Qt::LeftButton);
        QTRY_COMPARE(m_server->Received(Channel::Chat), QByteArray("<BOB> hello"));
        QCOMPARE(m_w->Text2->Text(), QString());
        QCOMPARE(m_w->Text1->Text(), QString()); // shown only when the server sends it back

        // Blanks count as a message. The line is "<BOB> " followed by the three blanks, hence four
        // blanks after the bracket.
        type(m_w->Text2, QStringLiteral("   "));
        QTest::keyClick(m_w->Text2, Qt::Key_Return);
        // Received joins everything a channel got, and the lines carry no terminator, so the
        // second one follows directly on the first.
        QTRY_COMPARE(m_server->Received(Channel::Chat), QByteArray("<BOB> hello<BOB>    "));

        // An empty compose box sends nothing and shows nothing.
        MsgBoxRecorder rec;
        QTest::keyClick(m_w->Text2, Qt::Key_Return);
        QTest::qWait(50);
        // 11 bytes for "<BOB> hello" and 9 for "<BOB>" with four blanks make 20; any more would
        // come from the empty box.
        QCOMPARE(m_server->Received(Channel::Chat).size(), 20);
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
        // Puts text into a box by the route the row names. The first three are ways a user enters
        // text and move the caret; "set" is the program's own call, so the caret is not checked
        // for it.
        const auto enter = [&](form::TextBox *box, const QString &text) {
            box->setFocus();
            if (how == u"typed") {
                // One key event for each code point, not for each UTF-16 unit, so a character
                // outside the basic plane arrives whole.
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
        enter(m_w->TxtNick, QStringLiteral("zo\u00eb \u03a9"));
        // The page has a byte for the e with diaeresis but none for the omega, so only the last
        // character changes.
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("zo\u00eb ?"));
        // The caret belongs after the fifth character: z, o, the accented e, the blank and the
        // "?".
        if (how != u"set")
            QCOMPARE(m_w->TxtNick->cursorPosition(), 5);
        type(m_w->Text3, kAddr);
        QTest::mouseClick(m_w->CmdConnect, Qt::LeftButton);
        QVERIFY(waitConnected());
        // Capitals apply to accented letters too: 0xEB in the field goes out as 0xCB.
        QCOMPARE(m_server->Received(Channel::Roster), QByteArray("ZO\xcb ?"));

        // Six Cyrillic letters, two Chinese characters and an emoji are outside the page; the euro
        // sign, the accented e and the trade mark sign are in it. The emoji is two UTF-16 units
        // but becomes one "?", so 17 units entered are 16 shown.
        const QString message = QStringLiteral(
            "\u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d \U0001F600 \u20ac \u00e9 \u2122");
        const QString shown = QStringLiteral("?????? ?? ? \u20ac \u00e9 \u2122");
        enter(m_w->Text2, message);
        QCOMPARE(m_w->Text2->Text(), shown);
        // The caret has to follow the shortened text: a position counted in the original units
        // would be 17, one past the end.
        if (how != u"set")
            QCOMPARE(m_w->Text2->cursorPosition(), shown.size());
        QTest::keyClick(m_w->Text2, Qt::Key_Return);
        const QString line = QStringLiteral("<ZO\u00cb ?> ") + shown;
        QTRY_COMPARE(m_server->Received(Channel::Chat), net::encodeAnsi(line));
        // Arrivals are shown as they come, whatever they hold.
        m_server->Send(Channel::Chat, net::encodeAnsi(line));
        // The server is not relaying here, so what shows is the line the test sent back and not an
        // echo made by the window.
        QTRY_COMPARE(m_w->Text1->Text(), line + QStringLiteral("\r\n"));
    }

    void disconnectSendsTheLeaveNoticeAndKeepsConnectionsOpen()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        m_server->Send(Channel::Roster, "ANN");
        QTRY_COMPARE(m_w->List1->ListCount(), 1);
        m_w->mnudisconnect->Action()->trigger();
        QVERIFY(isDisconnectedState());
        // Compared without waiting: the list is emptied by the command itself, before the notice
        // has reached the server.
        QCOMPARE(m_w->List1->ListCount(), 0);
        QTRY_COMPARE(m_server->Received(Channel::Leave), QByteArray("BOB"));
        // Time for a connection to close, if disconnecting were to close any.
        QTest::qWait(50);
        for (const auto &c : chat::kChannels)
            QCOMPARE(m_server->Open(c.channel), 1);
        // Still open: arrivals are handled as at any other time.
        m_server->Send(Channel::Chat, "late");
        QTRY_COMPARE(m_w->Text1->Text(), QStringLiteral("late\r\n"));
        // The roster channel also still works, and the emptied list fills again from one entry.
        m_server->Send(Channel::Roster, "CAT");
        QTRY_COMPARE(m_w->List1->ListCount(), 1);
    }

    void secondConnectReplacesTheFourConnections()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        m_server->Send(Channel::Roster, "ANN");
        QTRY_COMPARE(m_w->List1->ListCount(), 1);
        QTest::mouseClick(m_w->CmdConnect, Qt::LeftButton); // enabled in the connected state too
        QVERIFY(isConnectedState());
        // Accepted counts over the server's whole life, so 2 proves a new connection on each
        // channel. Open would read 1 both before and after.
        QTRY_VERIFY(m_server->Accepted(Channel::Join) == 2 && m_server->Accepted(Channel::Roster) == 2 &&
            m_server->Accepted(Channel::Chat) == 2 && m_server->Accepted(Channel::Leave) == 2);
        // One "BOB" from each of the two connections, since Received runs on across reconnects.
        QTRY_COMPARE(m_server->Received(Channel::Roster), QByteArray("BOBBOB"));
        // The first chat connection must have closed, leaving just its replacement.
        QTRY_COMPARE(m_server->Open(Channel::Chat), 1);
        QCOMPARE(m_server->Received(Channel::Leave), QByteArray()); // no leave notice
        QCOMPARE(m_w->List1->ListCount(), 1); // nor is the roster emptied
    }

    void nothingListeningGivesTwoStackedReports()
    {
        MsgBoxRecorder rec(2);
        connectAs(QStringLiteral("bob"), kNobody);
        QVERIFY(isConnectedState());
        QTRY_COMPARE(rec.boxes.size(), 2);
        for (const ShownBox &b : rec.boxes) {
            QCOMPARE(b.caption, QStringLiteral("Tarvolo 1.0"));
            // 10061 is the Winsock number for a refused connection. The wording after it is left
            // open.
            QVERIFY2(b.text.startsWith(QLatin1String("10061: ")), qPrintable(b.text));
            QCOMPARE(b.icon, QMessageBox::NoIcon);
            QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        // The join and leave connections are refused as well; a report from either would turn up
        // during this wait.
        QTest::qWait(100);
        QCOMPARE(rec.boxes.size(), 2); // join and leave report nothing
        // A refusal does not take the window back to the disconnected state; that is left to the
        // user.
        QVERIFY(isConnectedState());
        QCOMPARE(form::currentMousePointer(), form::MousePointer::Default);
    }

    void sendWhileNotConnectedReportsAndEmptiesTheBox()
    {
        MsgBoxRecorder rec;
        m_w->Text2->setText(QStringLiteral("hello"));
        QTest::mouseClick(m_w->Command1, Qt::LeftButton);
        QCOMPARE(rec.boxes.size(), 1);
        // 10057 is the Winsock number for a socket that is not connected.
        QVERIFY2(rec.boxes[0].text.startsWith(QLatin1String("10057: ")), qPrintable(rec.boxes[0].text));
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        // The message is gone from the box although it was not sent, and it does not appear in the
        // transcript either.
        QCOMPARE(m_w->Text2->Text(), QString());
        QCOMPARE(m_w->Text1->Text(), QString());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("focus");
        // Both fields are at fault and one prompt is expected, so the nickname is checked before
        // the server.
        QTest::newRow("empty nick, empty server") << ""
                                                  << ""
                                                  << "Enter a Nickname."
                                                  << "TxtNick";
        // A server name is given, so the prompt can only be about the nickname: a single blank
        // counts as none.
        QTest::newRow("one blank") << " "
                                   << "x"
                                   << "Enter a Nickname."
                                   << "TxtNick";
        // Two blanks pass as a nickname, which is why the complaint moves on to the server.
        // Trimming the field in the check would break this row.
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
        m_w->TxtNick->setText(nick);
        m_w->Text3->setText(host);
        // Starts from the nickname field, so the rows that expect Text3 show that the refusal
        // moved the focus.
        m_w->TxtNick->setFocus();
        m_w->mnuconnect->Action()->trigger(); // also when the button is disabled
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].text, prompt);
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Error"));
        QCOMPARE(rec.boxes[0].icon, QMessageBox::Information);
        // A window without a focus widget gives an empty name, which fails the comparison instead
        // of crashing.
        QCOMPARE(m_w->focusWidget() ? m_w->focusWidget()->objectName() : QString(), focus);
        QVERIFY(isDisconnectedState());
        QCOMPARE(form::currentMousePointer(), form::MousePointer::Default);
    }

    void serverFieldOfOneBlankFailsAtOnce()
    {
        MsgBoxRecorder rec;
        // Unlike the nickname, a single blank is accepted as a server name by the field check, so
        // the failure comes from the connection attempt.
        connectAs(QStringLiteral("bob"), QStringLiteral(" "));
        QCOMPARE(rec.boxes.size(), 1);
        // Only the "number: text" shape is checked, not which number it is.
        QVERIFY(rec.boxes[0].text.contains(QLatin1String(": ")));
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        QVERIFY(isDisconnectedState()); // step 5 was never reached
        QCOMPARE(form::currentMousePointer(), form::MousePointer::Default);
    }

    void arrivalsBecomeBlocks()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        m_server->Send(Channel::Chat, "hello");
        // 7 is "hello" and the line end. Each arrival is awaited before the next is sent: two
        // channels have no order between them, and two writes on one channel could arrive as one
        // block.
        QTRY_COMPARE(m_w->Text1->Length(), 7);
        m_server->Send(Channel::Join, "world");
        QTRY_COMPARE(m_w->Text1->Text(), QStringLiteral("hello\r\nworld\r\n"));
        // The caret stands at the end, after two blocks of 5 + 2 characters.
        QCOMPARE(m_w->Text1->SelStart(), 14);
        m_server->Send(Channel::Leave, "ANN");
        // The leave channel carries the bare name; the window adds the words after it.
        QTRY_COMPARE(m_w->Text1->Text(), QStringLiteral("hello\r\nworld\r\nANN left the room.\r\n"));
        // The name is also kept in Text4 and Timer2 is started, so the entry's removal from the
        // list is still to come.
        QCOMPARE(m_w->Text4->Text(), QStringLiteral("ANN"));
        QVERIFY(m_w->Timer2->Enabled());
        // Markup must show as typed, and the arrival's own line end is kept in front of the one
        // that closes the block, giving two.
        m_server->Send(Channel::Chat, "<b>bold</b>&amp;\r\n");
        QTRY_VERIFY(m_w->Text1->Text().endsWith(QStringLiteral("<b>bold</b>&amp;\r\n\r\n")));
        m_w->mnucleartxt->Action()->trigger();
        QCOMPARE(m_w->Text1->Text(), QString());
        QCOMPARE(m_w->Text1->SelStart(), 0);
        // Clearing must not leave anything behind that changes how the next block starts.
        m_server->Send(Channel::Chat, "again");
        QTRY_COMPARE(m_w->Text1->Text(), QStringLiteral("again\r\n"));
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
        // TCP may deliver the 256 bytes in several pieces, and each piece becomes a block of its
        // own. The pieces are noted as the window's socket hands them over, and the expected text
        // is built from those same cuts.
        QList<QByteArray> taken;
        const auto tap = connect(&m_w->Session().Socket(ch), &net::Winsock::DataTaken, this,
            [&](const QByteArray &bytes) { taken << bytes; });
        m_server->Send(ch, all);
        QTRY_COMPARE(taken.join(), all);
        // The lambda holds a reference to the local list, so it has to go before the test returns.
        disconnect(tap);
        // With a single arrival this is all 256 characters and one ending; with two, an ending
        // stands in the middle as well.
        QString expected;
        for (const QByteArray &t : taken)
            expected += net::decodeAnsi(t) +
                (ch == Channel::Leave ? QStringLiteral(" left the room.\r\n") : QStringLiteral("\r\n"));
        // On the roster channel the bytes become list entries. Joined without a separator they
        // must give back every byte, wherever the arrival was cut.
        if (ch == Channel::Roster) {
            QStringList entries;
            for (int i = 0; i < m_w->List1->ListCount(); ++i)
                entries << m_w->List1->List(i);
            QCOMPARE(net::encodeAnsi(entries.join(QString())), all);
        } else {
            QCOMPARE(m_w->Text1->Text(), expected);
        }
    }

    void closingTheWindowSendsNothing()
    {
        connectAs(QStringLiteral("bob"));
        QVERIFY(waitConnected());
        m_w->close();
        m_w.reset();
        // Once the server sees this connection closed, nothing more can arrive on it, so the empty
        // record below is final.
        QTRY_COMPARE(m_server->Open(Channel::Leave), 0);
        QCOMPARE(m_server->Received(Channel::Leave), QByteArray());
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
        m_w->mnuconnect->Action()->trigger();
        // Reached only after the box was answered; no second dialog may be left waiting.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
