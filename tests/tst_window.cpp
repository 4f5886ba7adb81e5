// The main window as it is first shown, and the form layer's keyboard routing.
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "support/MsgBoxes.h"
#include "support/Window.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

class TestWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> w;

public slots:
    void openUrl(const QUrl &) { } // a link a test presses goes nowhere

private slots:
    void init()
    {
        w = StartWindow();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    }
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        w.reset();
    }

    void initialState()
    {
        QCOMPARE(QApplication::focusWidget(), w->TxtNick);
        QVERIFY(!w->CmdConnect->isEnabled());
        QVERIFY(w->Command1->isEnabled());
        QVERIFY(w->Frame1->isEnabled());
        QVERIFY(!w->Frame2->isEnabled());
        QVERIFY(w->mnuconnect->Enabled());
        QVERIFY(!w->mnudisconnect->Enabled());
        QVERIFY(w->mnuexit->Enabled());
        QVERIFY(w->mnunone->Checked());
        QVERIFY(!w->mnubold->Checked() && !w->mnuitallic->Checked() && !w->mnuunderlined->Checked());
        QVERIFY(w->Timer1->Enabled());
        QCOMPARE(w->Timer1->Interval(), 500);
        QVERIFY(!w->Timer2->Enabled());
        QCOMPARE(w->Timer2->Interval(), 2000);
        QCOMPARE(w->Label4->Caption(), QStringLiteral("0 Users Online"));
        QVERIFY(!w->Text4->isVisible());
        QCOMPARE(w->TxtNick->Text(), QString());
        QCOMPARE(w->Text1->Text(), QString());
        QCOMPARE(w->List1->ListCount(), 0);
    }

    void captionsAndColours()
    {
        QCOMPARE(w->windowTitle(), QStringLiteral("Tarvolo"));
        QCOMPARE(w->lblTitle->Caption(), QStringLiteral("Tarvolo"));
        QCOMPARE(w->picTitle->BackColor(), QColor(139, 155, 184));
        QCOMPARE(w->lblTitle->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(w->Label4->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        QCOMPARE(w->lblAD->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(w->lblADHome->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(w->Label1->Caption(), QStringLiteral("Nick Name   :"));
        QCOMPARE(w->Label2->Caption(), QStringLiteral("Server To Connect :"));
        QCOMPARE(w->Label3->Caption(), QStringLiteral("Users Online"));
        QCOMPARE(w->Frame1->title(), QStringLiteral("Client Information"));
        QCOMPARE(w->Frame2->title(), QString());
        QCOMPARE(w->CmdConnect->text(), QStringLiteral("&Connect"));
        QCOMPARE(w->Command1->text(), QStringLiteral("&Send"));
        QCOMPARE(w->lblADHome->Caption(), QStringLiteral("Kestrova - Click here for more free programs."));
        QCOMPARE(w->lblADHome->toolTip(), QStringLiteral("Click here for more free useful programs."));
        QCOMPARE(w->lblAD->toolTip(), w->lblAD->Caption());
        QVERIFY(w->lblAD->Caption().contains(u'|'));
    }

    void menus()
    {
        QStringList bar;
        for (QAction *a : w->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&Login", "&Format"}));
        QVERIFY(!w->menuBar()->isNativeMenuBar());
        const QStringList login{"&Connect", "&Disconnect", "", "&Exit"};
        const QStringList format{"Bold", "Itallic", "Underlined", "None", "", "Clear Text"};
        QStringList got;
        for (QAction *a : w->mnulogin->action()->menu()->actions())
            got << (a->isSeparator() ? QString() : a->text());
        QCOMPARE(got, login);
        got.clear();
        for (QAction *a : w->mnuformat->action()->menu()->actions()) {
            got << (a->isSeparator() ? QString() : a->text());
            QVERIFY(a->shortcut().isEmpty());
        }
        QCOMPARE(got, format);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect"); // pixels, in the container
        QTest::newRow("cmdImgHomePage") << "cmdImgHomePage" << QRect(8, 8, 25, 25);
        QTest::newRow("cmdAbout") << "cmdAbout" << QRect(272, 8, 89, 25);
        QTest::newRow("picTitle") << "picTitle" << QRect(8, 40, 771, 25);
        QTest::newRow("Frame1") << "Frame1" << QRect(8, 80, 633, 73);
        QTest::newRow("TxtNick") << "TxtNick" << QRect(136, 16, 169, 19);
        QTest::newRow("Text3") << "Text3" << QRect(136, 40, 169, 19);
        QTest::newRow("CmdConnect") << "CmdConnect" << QRect(320, 96, 105, 41);
        QTest::newRow("Frame2") << "Frame2" << QRect(8, 160, 633, 417);
        QTest::newRow("Text1") << "Text1" << QRect(8, 16, 617, 345);
        QTest::newRow("Text2") << "Text2" << QRect(8, 368, 553, 41);
        QTest::newRow("Command1") << "Command1" << QRect(576, 528, 57, 41);
        QTest::newRow("picAD") << "picAD" << QRect(8, 584, 457, 49);
    }
    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QCOMPARE(w->control(name)->geometry(), rect);
    }

    void clientAreaAndFixedSize()
    {
        QCOMPARE(w->centralWidget()->size(), QSize(792, 644));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    }

    void labelsFitTheirText()
    {
        for (form::Label *l :
            {w->Label1, w->Label2, w->Label3, w->Label4, w->lblADHome, w->lblAD, w->lblTitle}) {
            QVERIFY2(
                l->width() >= l->fontMetrics().horizontalAdvance(l->Caption()), qPrintable(l->objectName()));
            QVERIFY2(l->geometry().right() < l->parentWidget()->width(), qPrintable(l->objectName()));
        }
        // Growing the count keeps the left edge.
        const int left = w->Label4->x();
        w->Label4->SetCaption(QStringLiteral("32767 Users Online"));
        QCOMPARE(w->Label4->x(), left);
        QVERIFY(w->Label4->width() >= w->Label4->fontMetrics().horizontalAdvance(w->Label4->Caption()));
        // Label2 ends before the server field begins.
        QVERIFY(w->Label2->geometry().right() < w->Text3->x());
    }

    void fonts()
    {
        QCOMPARE(w->TxtNick->font().pixelSize(), 11);
        QCOMPARE(w->lblTitle->font().pixelSize(), 15);
        QVERIFY(w->Label3->font().bold() && w->Label3->font().underline());
        QVERIFY(w->lblAD->font().underline() && !w->lblAD->font().bold());
        QVERIFY(!w->Text1->font().bold() && !w->Text2->font().bold());
    }

    void tooltipsAndAccessibleNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("cmdImgHomePage") << "cmdImgHomePage"
                                        << "Home Page";
        QTest::newRow("mndImgSupport") << "mndImgSupport"
                                       << "Support";
        QTest::newRow("cmdImgAbout") << "cmdImgAbout"
                                     << "About";
        QTest::newRow("cmdHomePage") << "cmdHomePage"
                                     << "Home Page";
        QTest::newRow("cmdSupport") << "cmdSupport"
                                    << "Support";
        QTest::newRow("cmdAbout") << "cmdAbout"
                                  << "About";
        QTest::newRow("TxtNick") << "TxtNick"
                                 << "Enter your nickname...";
        QTest::newRow("Text3") << "Text3"
                               << "IP Address or Host name of the Server";
        QTest::newRow("CmdConnect") << "CmdConnect"
                                    << "Click to connect to server";
    }
    void tooltipsAndAccessibleNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, tooltip);
        QWidget *c = w->control(name);
        QCOMPARE(c->toolTip(), tooltip);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c);
        QVERIFY(iface);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(name));
        if (name.contains(QLatin1String("Img")))
            QCOMPARE(iface->text(QAccessible::Name), tooltip);
    }

    void tabOrder()
    {
        // Frame2's controls are skipped while it is disabled.
        const QStringList disconnected{"TxtNick", "Text3", "List1", "Command1", "cmdSupport", "cmdHomePage",
            "cmdAbout", "mndImgSupport", "cmdImgHomePage", "cmdImgAbout", "picTitle", "picAD", "TxtNick"};
        w->TxtNick->setText(QStringLiteral("x")); // enables CmdConnect
        QStringList got{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < disconnected.size() + 1; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            got << QApplication::focusWidget()->objectName();
        }
        QStringList expected = disconnected;
        expected.insert(3, QStringLiteral("CmdConnect"));
        QCOMPARE(got, expected);
    }

    void disabledFrameDrawsNormallyAndBlocksInput()
    {
        QVERIFY(!w->Text2->isEnabled());
        QTest::mouseClick(w->Text2, Qt::LeftButton);
        QVERIFY(!w->Text2->hasFocus());
        // Drawn alike in both states.
        const QImage before = w->Frame2->grab().toImage();
        w->Frame2->SetEnabled(true);
        const QImage after = w->Frame2->grab().toImage();
        QCOMPARE(before, after);
    }

    void disablingFrameSendsFocusNowhere()
    {
        QSignalSpy lost(w->TxtNick, &form::TextBox::LostFocus);
        w->TxtNick->setFocus();
        w->Frame1->SetEnabled(false);
        QCOMPARE(QApplication::focusWidget(), nullptr);
        QCOMPARE(lost.count(), 0);
    }

    void enterActivatesDefaultButton_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("TxtNick") << "TxtNick";
        QTest::newRow("Text3") << "Text3";
        QTest::newRow("List1") << "List1";
        QTest::newRow("picTitle") << "picTitle";
        QTest::newRow("nothing") << "";
    }
    void enterActivatesDefaultButton()
    {
        QFETCH(QString, focus);
        QSignalSpy send(w->Command1, &form::CommandButton::Click);
        QWidget *target = w.get();
        if (focus.isEmpty()) {
            QApplication::focusWidget()->clearFocus();
        } else {
            target = w->control(focus);
            target->setFocus();
        }
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(send.count(), 1);
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(send.count(), 2);
        if (!focus.isEmpty())
            QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(send.count(), 2);
    }

    void enterOnAFocusedButtonActivatesThatButton()
    {
        w->TxtNick->setText(QStringLiteral("bob"));
        QSignalSpy send(w->Command1, &form::CommandButton::Click);
        QSignalSpy connectClick(w->cmdAbout, &form::CommandButton::Click);
        w->cmdAbout->setFocus();
        QTest::keyClick(w->cmdAbout, Qt::Key_Return);
        QCOMPARE(connectClick.count(), 1);
        QCOMPARE(send.count(), 0);
    }

    void accessKeyFocusesThenClicksAtOnce()
    {
        w->TxtNick->setText(QStringLiteral("bob"));
        w->TxtNick->setFocus();
        QSignalSpy send(w->Command1, &form::CommandButton::Click);
        QTest::keyClick(w->TxtNick, Qt::Key_S, Qt::AltModifier);
        QCOMPARE(send.count(), 1); // no animated delay
        QCOMPARE(QApplication::focusWidget(), w->Command1);
    }

    void textBoxesHaveNoLengthLimit()
    {
        const QString longText(100000, u'x');
        w->TxtNick->setText(longText);
        QCOMPARE(w->TxtNick->Text().size(), longText.size());
        w->Text2->setText(longText);
        QCOMPARE(w->Text2->Text().size(), longText.size());
    }

    void menuCheckMarksBelongToTheProgram()
    {
        // Choosing an item does not toggle its mark by itself: the handler does it once.
        w->mnubold->action()->trigger();
        QVERIFY(w->mnubold->Checked());
        QVERIFY(w->mnubold->action()->isChecked());
        w->mnubold->action()->trigger();
        QVERIFY(!w->mnubold->Checked());
        QVERIFY(!w->mnubold->action()->isChecked());
        w->mnunone->action()->trigger();
        w->mnunone->action()->trigger();
        QVERIFY(w->mnunone->action()->isChecked());
    }

    void messageBoxUsesAppTitleAndPlainText()
    {
        MsgBoxRecorder rec;
        form::MsgBox(QStringLiteral("<b>1</b>: x"));
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        QCOMPARE(rec.boxes[0].format, Qt::PlainText);
        QCOMPARE(rec.boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(rec.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
