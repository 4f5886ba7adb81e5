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

// Checks the main window as startWindow delivers it, then how keys, focus and menu choices act on
// it. Every test gets a new window from init, so a test may disable frames or change captions
// without putting them back. Fixed expectations such as positions and tooltips are compared
// control by control through tables that look a control up by name, while the keyboard tests send
// keys to a chosen widget and count the resulting clicks with signal spies.
class TestWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<frmMain> m_w;

public slots:
    void OpenUrl(const QUrl &) { } // a link a test presses goes nowhere

private slots:
    void init()
    {
        m_w = startWindow();
        // Comes after startWindow, which installs the program's own opener; the other way round,
        // that opener would replace this handler and a pressed link would run it.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "OpenUrl");
    }
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_w.reset();
    }

    void initialState()
    {
        // The window opens with the cursor in the nickname field, and the tab order and access key
        // tests start from there.
        QCOMPARE(QApplication::focusWidget(), m_w->TxtNick);
        // The button waits for a nickname, while the menu item for the same action is enabled from
        // the start.
        QVERIFY(!m_w->CmdConnect->isEnabled());
        // Enabled although Frame2 is not: a child of a disabled widget counts as disabled in Qt,
        // so Command1 cannot be a child of Frame2, even though it is drawn within its area.
        QVERIFY(m_w->Command1->isEnabled());
        QVERIFY(m_w->Frame1->isEnabled());
        QVERIFY(!m_w->Frame2->isEnabled());
        QVERIFY(m_w->mnuconnect->Enabled());
        QVERIFY(!m_w->mnudisconnect->Enabled());
        QVERIFY(m_w->mnuexit->Enabled());
        QVERIFY(m_w->mnunone->Checked());
        QVERIFY(!m_w->mnubold->Checked() && !m_w->mnuitallic->Checked() && !m_w->mnuunderlined->Checked());
        QVERIFY(m_w->Timer1->Enabled());
        QCOMPARE(m_w->Timer1->Interval(), 500);
        QVERIFY(!m_w->Timer2->Enabled());
        QCOMPARE(m_w->Timer2->Interval(), 2000);
        QCOMPARE(m_w->Label4->Caption(), QStringLiteral("0 Users Online"));
        QVERIFY(!m_w->Text4->isVisible());
        QCOMPARE(m_w->TxtNick->Text(), QString());
        QCOMPARE(m_w->Text1->Text(), QString());
        QCOMPARE(m_w->List1->ListCount(), 0);
    }

    void captionsAndColours()
    {
        QCOMPARE(m_w->windowTitle(), QStringLiteral("Tarvolo"));
        QCOMPARE(m_w->lblTitle->Caption(), QStringLiteral("Tarvolo"));
        QCOMPARE(m_w->picTitle->BackColor(), QColor(139, 155, 184));
        QCOMPARE(m_w->lblTitle->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(m_w->Label4->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        QCOMPARE(m_w->lblAD->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(m_w->lblADHome->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(m_w->Label1->Caption(), QStringLiteral("Nick Name   :"));
        QCOMPARE(m_w->Label2->Caption(), QStringLiteral("Server To Connect :"));
        QCOMPARE(m_w->Label3->Caption(), QStringLiteral("Users Online"));
        QCOMPARE(m_w->Frame1->title(), QStringLiteral("Client Information"));
        QCOMPARE(m_w->Frame2->title(), QString());
        QCOMPARE(m_w->CmdConnect->text(), QStringLiteral("&Connect"));
        QCOMPARE(m_w->Command1->text(), QStringLiteral("&Send"));
        QCOMPARE(m_w->lblADHome->Caption(), QStringLiteral("Kestrova - Click here for more free programs."));
        QCOMPARE(m_w->lblADHome->toolTip(), QStringLiteral("Click here for more free useful programs."));
        QCOMPARE(m_w->lblAD->toolTip(), m_w->lblAD->Caption());
        QVERIFY(m_w->lblAD->Caption().contains(u'|'));
    }

    void menus()
    {
        QStringList bar;
        for (QAction *a : m_w->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&Login", "&Format"}));
        // A native menu bar may be shown by the desktop outside the window, so the bar has to be
        // an ordinary widget in it.
        QVERIFY(!m_w->menuBar()->isNativeMenuBar());
        const QStringList login{"&Connect", "&Disconnect", "", "&Exit"};
        const QStringList format{"Bold", "Itallic", "Underlined", "None", "", "Clear Text"};
        QStringList got;
        // A separator is noted as an empty string, so the comparison checks where the dividing
        // lines stand as well as the items.
        for (QAction *a : m_w->mnulogin->Action()->menu()->actions())
            got << (a->isSeparator() ? QString() : a->text());
        QCOMPARE(got, login);
        got.clear();
        for (QAction *a : m_w->mnuformat->Action()->menu()->actions()) {
            got << (a->isSeparator() ? QString() : a->text());
            QVERIFY(a->shortcut().isEmpty());
        }
        QCOMPARE(got, format);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect"); // pixels, in the container
        // Positions count from the parent widget. TxtNick at (136, 16) inside Frame1 at (8, 80) is
        // at (144, 96) for Frame1's own parent. CmdConnect and Command1 are not measured from the
        // frames they appear in: a y of 96 would lie below Frame1's height of 73, and 528 below
        // Frame2's 417.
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
        QCOMPARE(m_w->Control(name)->geometry(), rect);
    }

    void clientAreaAndFixedSize()
    {
        QCOMPARE(m_w->centralWidget()->size(), QSize(792, 644));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(m_w->minimumSize(), m_w->maximumSize());
        QVERIFY(!(m_w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(m_w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(m_w->windowFlags() & Qt::WindowCloseButtonHint);
    }

    void labelsFitTheirText()
    {
        for (form::Label *l :
            {m_w->Label1, m_w->Label2, m_w->Label3, m_w->Label4, m_w->lblADHome, m_w->lblAD, m_w->lblTitle}) {
            // A label narrower than its text would cut the text off, which can happen when a font
            // on another machine runs wider.
            QVERIFY2(
                l->width() >= l->fontMetrics().horizontalAdvance(l->Caption()), qPrintable(l->objectName()));
            // right() is x + width - 1, the last column the label covers, so a strict comparison
            // still lets it end exactly at its parent's edge.
            QVERIFY2(l->geometry().right() < l->parentWidget()->width(), qPrintable(l->objectName()));
        }
        // Growing the count keeps the left edge.
        const int left = m_w->Label4->x();
        // Five digits in place of one make the caption longer. The label must grow to the right
        // only, so that the text does not jump as the count changes.
        m_w->Label4->SetCaption(QStringLiteral("32767 Users Online"));
        QCOMPARE(m_w->Label4->x(), left);
        QVERIFY(m_w->Label4->width() >= m_w->Label4->fontMetrics().horizontalAdvance(m_w->Label4->Caption()));
        // Label2 ends before the server field begins.
        QVERIFY(m_w->Label2->geometry().right() < m_w->Text3->x());
    }

    void fonts()
    {
        // The sizes are set in pixels, to match the pixel layout; for a font set in points
        // pixelSize() would return -1.
        QCOMPARE(m_w->TxtNick->font().pixelSize(), 11);
        QCOMPARE(m_w->lblTitle->font().pixelSize(), 15);
        QVERIFY(m_w->Label3->font().bold() && m_w->Label3->font().underline());
        QVERIFY(m_w->lblAD->font().underline() && !m_w->lblAD->font().bold());
        QVERIFY(!m_w->Text1->font().bold() && !m_w->Text2->font().bold());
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
        QWidget *c = m_w->Control(name);
        QCOMPARE(c->toolTip(), tooltip);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c);
        QVERIFY(iface);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(name));
        // For the controls with Img in their name a screen reader must hear the tooltip text
        // itself. For the others any name that is not empty will do.
        if (name.contains(QLatin1String("Img")))
            QCOMPARE(iface->text(QAccessible::Name), tooltip);
    }

    void tabOrder()
    {
        // Frame2's controls are skipped while it is disabled.
        const QStringList disconnected{"TxtNick", "Text3", "List1", "Command1", "cmdSupport", "cmdHomePage",
            "cmdAbout", "mndImgSupport", "cmdImgHomePage", "cmdImgAbout", "picTitle", "picAD", "TxtNick"};
        m_w->TxtNick->setText(QStringLiteral("x")); // enables CmdConnect
        QStringList got{QApplication::focusWidget()->objectName()};
        // The list has 13 names, so 13 Tabs are sent. With the starting widget that makes 14 names
        // in got, which matches the list once CmdConnect is added. The last Tab must wrap round to
        // TxtNick.
        for (int i = 1; i < disconnected.size() + 1; ++i) {
            // The key goes to whichever widget has the focus now, so each step starts where the
            // one before ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            got << QApplication::focusWidget()->objectName();
        }
        QStringList expected = disconnected;
        // Index 3 puts the button between List1 and Command1. The list itself holds the order
        // without a nickname, when the disabled button is passed over.
        expected.insert(3, QStringLiteral("CmdConnect"));
        QCOMPARE(got, expected);
    }

    void disabledFrameDrawsNormallyAndBlocksInput()
    {
        QVERIFY(!m_w->Text2->isEnabled());
        // A click would normally move the focus into the text box; in a disabled frame it must do
        // nothing.
        QTest::mouseClick(m_w->Text2, Qt::LeftButton);
        QVERIFY(!m_w->Text2->hasFocus());
        // Drawn alike in both states.
        const QImage before = m_w->Frame2->grab().toImage();
        // The two pictures are compared pixel by pixel, so greyed text or a changed border in the
        // disabled state would fail here.
        m_w->Frame2->SetEnabled(true);
        const QImage after = m_w->Frame2->grab().toImage();
        QCOMPARE(before, after);
    }

    void disablingFrameSendsFocusNowhere()
    {
        // Disabling the frame takes the focus from TxtNick without a LostFocus event, so code that
        // handles LostFocus does not run in this case. The focus is not handed on to another
        // control either.
        QSignalSpy lost(m_w->TxtNick, &form::TextBox::LostFocus);
        m_w->TxtNick->setFocus();
        m_w->Frame1->SetEnabled(false);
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
        QSignalSpy send(m_w->Command1, &form::CommandButton::Click);
        // Stays the target in the row where nothing has the focus, so that the key goes to the
        // window itself.
        QWidget *target = m_w.get();
        if (focus.isEmpty()) {
            QApplication::focusWidget()->clearFocus();
        } else {
            target = m_w->Control(focus);
            target->setFocus();
        }
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(send.count(), 1);
        // The Enter key of the number pad is a different key code from Return and arrives with a
        // modifier, so it is tried separately.
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(send.count(), 2);
        // The default button is pressed from a distance: the focus stays where the user was
        // typing.
        if (!focus.isEmpty())
            QCOMPARE(QApplication::focusWidget(), target);
        // Escape presses nothing, so the count stays at the 2 reached by the Return and Enter
        // keys.
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(send.count(), 2);
    }

    void enterOnAFocusedButtonActivatesThatButton()
    {
        m_w->TxtNick->setText(QStringLiteral("bob"));
        QSignalSpy send(m_w->Command1, &form::CommandButton::Click);
        // Despite its name this spy watches cmdAbout. The click asks for an https page, which
        // OpenUrl swallows.
        QSignalSpy connectClick(m_w->cmdAbout, &form::CommandButton::Click);
        m_w->cmdAbout->setFocus();
        QTest::keyClick(m_w->cmdAbout, Qt::Key_Return);
        QCOMPARE(connectClick.count(), 1);
        // A focused button takes Enter for itself, so the default button must not be pressed as
        // well.
        QCOMPARE(send.count(), 0);
    }

    void accessKeyFocusesThenClicksAtOnce()
    {
        m_w->TxtNick->setText(QStringLiteral("bob"));
        m_w->TxtNick->setFocus();
        QSignalSpy send(m_w->Command1, &form::CommandButton::Click);
        // S is the letter marked in the caption "&Send".
        QTest::keyClick(m_w->TxtNick, Qt::Key_S, Qt::AltModifier);
        QCOMPARE(send.count(), 1); // no animated delay
        // Unlike Enter, the access key moves the focus to the button it presses.
        QCOMPARE(QApplication::focusWidget(), m_w->Command1);
    }

    void textBoxesHaveNoLengthLimit()
    {
        // Far beyond the 32767 characters at which a QLineEdit stops by default, so a box left at
        // that limit would cut the text short.
        const QString longText(100000, u'x');
        m_w->TxtNick->setText(longText);
        QCOMPARE(m_w->TxtNick->Text().size(), longText.size());
        m_w->Text2->setText(longText);
        QCOMPARE(m_w->Text2->Text().size(), longText.size());
    }

    void menuCheckMarksBelongToTheProgram()
    {
        // Choosing an item does not toggle its mark by itself: the handler does it once.
        m_w->mnubold->Action()->trigger();
        // The mark is read twice, from the form layer and from the QAction beneath it, because the
        // two must agree. A mark flipped by both Qt and the handler would end up where it began.
        QVERIFY(m_w->mnubold->Checked());
        QVERIFY(m_w->mnubold->Action()->isChecked());
        m_w->mnubold->Action()->trigger();
        QVERIFY(!m_w->mnubold->Checked());
        QVERIFY(!m_w->mnubold->Action()->isChecked());
        // Chosen twice on purpose: an item that toggled itself would lose its mark on one of the
        // two, but this one has to stay checked.
        m_w->mnunone->Action()->trigger();
        m_w->mnunone->Action()->trigger();
        QVERIFY(m_w->mnunone->Action()->isChecked());
    }

    void messageBoxUsesAppTitleAndPlainText()
    {
        // Made before the box is opened, so that it is already recording when msgBox runs.
        MsgBoxRecorder rec;
        form::msgBox(QStringLiteral("<b>1</b>: x"));
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].caption, QStringLiteral("Tarvolo 1.0"));
        // With Qt's automatic format the tags in this text would be taken as markup and vanish; as
        // plain text the user sees "<b>1</b>: x" letter for letter.
        QCOMPARE(rec.boxes[0].format, Qt::PlainText);
        QCOMPARE(rec.boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(rec.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

// Creates a QApplication, without which no widget can be made, and runs the private slots in the
// order they are declared.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
