// The nickname field: the Connect button follows it, and leaving it upper-cases it.
#include "chat/Nickname.h"
#include "support/MsgBoxes.h"
#include "support/Window.h"

#include <QApplication>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

// Drives a main window with simulated keys, clicks and focus signals, then checks the nickname
// text, the state of the Connect button and the message boxes raised. Qt Test calls init and
// cleanup around each test slot, and around each data row, so text typed in one case can't reach
// the next. The conversion function is first checked by itself; the later tests establish which
// ways of leaving the field apply it and which leave the text as typed.
class TestNickname : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;

private slots:
    void init() { m_w = startWindow(); }
    // Without this, the assignment in init would build the next window before destroying the old
    // one.
    void cleanup() { m_w.reset(); }

    void upperCase_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("letters") << "bob"
                                 << "BOB";
        QTest::newRow("digits and blanks") << " a1 b2 "
                                           << " A1 B2 ";
        QTest::newRow("punctuation") << "<x>y!"
                                     << "<X>Y!";
        QTest::newRow("accented") << QStringLiteral("éàü") << QStringLiteral("ÉÀÜ");
        QTest::newRow("y diaeresis") << QStringLiteral("ÿ")
                                     << QStringLiteral("Ÿ"); // capital in the code page
        // Full Unicode upper-casing would give STRASSE, growing six characters to seven.
        QTest::newRow("sharp s stays") << QStringLiteral("straße") << QStringLiteral("STRAßE");
        QTest::newRow("micro stays") << QStringLiteral("µ") << QStringLiteral("µ"); // capital is Greek
        QTest::newRow("empty") << ""
                               << "";
    }
    void upperCase()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(chat::upperCaseNick(in), out);
        QCOMPARE(chat::upperCaseNick(in).size(), in.size());
    }

    void connectButtonFollowsTheField()
    {
        QTest::keyClick(m_w->TxtNick, Qt::Key_A);
        QVERIFY(m_w->CmdConnect->isEnabled());
        QTest::keyClick(m_w->TxtNick, Qt::Key_Backspace);
        QVERIFY(!m_w->CmdConnect->isEnabled());
        QTest::keyClick(m_w->TxtNick, Qt::Key_Space);
        QVERIFY(m_w->CmdConnect->isEnabled()); // blanks count
        // These edits involve no key events, so the button has to follow the text itself, not the
        // typing.
        m_w->TxtNick->clear();
        m_w->TxtNick->insert(QStringLiteral("pasted"));
        QVERIFY(m_w->CmdConnect->isEnabled());
    }

    void leavingByTabUpperCases()
    {
        QTest::keyClicks(m_w->TxtNick, QStringLiteral("bob 7"));
        QTest::keyClick(m_w->TxtNick, Qt::Key_Tab);
        // Confirms that the focus really moved before the text is judged.
        QCOMPARE(QApplication::focusWidget(), m_w->Text3);
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("BOB 7"));
    }

    void leavingAnEmptyFieldKeepsItEmpty()
    {
        QTest::keyClick(m_w->TxtNick, Qt::Key_Tab);
        QCOMPARE(m_w->TxtNick->Text(), QString());
        QVERIFY(!m_w->CmdConnect->isEnabled());
    }

    void notLeftWithoutAnotherControl()
    {
        QTest::keyClicks(m_w->TxtNick, QStringLiteral("bob"));
        // Enter sends (the default button) and the focus stays.
        QTest::keyClick(m_w->TxtNick, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), m_w->TxtNick);
        // The lower-case text is the evidence here: a conversion would have left BOB.
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("bob"));
        // A message box opening is not a move to another control.
        {
            MsgBoxRecorder rec;
            form::msgBox(QStringLiteral("x"));
        }
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("bob"));
        // Nor is the window losing the focus, or the menu bar taking it.
        emit qApp->focusChanged(m_w->TxtNick, nullptr);
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("bob"));
        // Here the new widget is not null, so a null test alone would not be enough to rule this
        // case out.
        emit qApp->focusChanged(m_w->TxtNick, m_w->menuBar());
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("bob"));
    }

    void menuConnectDoesNotUpperCase()
    {
        MsgBoxRecorder rec; // the server refusal
        QTest::keyClicks(m_w->TxtNick, QStringLiteral("bob"));
        m_w->mnuconnect->Action()->trigger();
        // A failed QCOMPARE returns from the test, so boxes[0] is not read from an empty list.
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].text, QStringLiteral("Enter a Remote Server Name or IP."));
        QCOMPARE(m_w->TxtNick->Text(), QStringLiteral("bob"));
    }

    void connectButtonUpperCasesFirst_data()
    {
        QTest::addColumn<bool>("byAccessKey");
        QTest::newRow("click") << false;
        QTest::newRow("Alt+C") << true;
    }
    void connectButtonUpperCasesFirst()
    {
        QFETCH(bool, byAccessKey);
        MsgBoxRecorder rec; // the server refusal shows what the command saw
        QTest::keyClicks(m_w->TxtNick, QStringLiteral("bob"));
        QString seen;
        // Captures the text at the moment of Click; reading it only afterwards would also accept a
        // conversion that came too late. If Click never fires, seen stays empty and the comparison
        // fails.
        connect(m_w->CmdConnect, &form::CommandButton::Click, this, [&] { seen = m_w->TxtNick->Text(); });
        // The shortcut is sent to the field, where the user would be typing, not to the button.
        if (byAccessKey)
            QTest::keyClick(m_w->TxtNick, Qt::Key_C, Qt::AltModifier);
        else
            QTest::mouseClick(m_w->CmdConnect, Qt::LeftButton);
        QCOMPARE(seen, QStringLiteral("BOB"));
        QCOMPARE(rec.boxes.size(), 1);
    }
};

QTEST_MAIN(TestNickname)
#include "tst_nickname.moc"
