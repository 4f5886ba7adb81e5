/*
 * Ties the controls of the main window to a chat session. The constructor builds the controls from
 * a layout and then connects their signals, so build has to fill the pointers before wire uses
 * them. The first Show runs the one-time load step and starts the half-second timer. User actions
 * go to the session as calls; transcript text, the leaver's name, removal timing and failures come
 * back as its signals. The list displays the session's own roster, which ties its lifetime to the
 * session.
 */
#include "ui/frmMain.h"

#include "chat/Nickname.h"
#include "chat/Session.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"
#include "net/Winsock.h"
#include "ui/WebLinks.h"
#include "ui/frmMainLayout.h"
#include "ui/mdlModes.h"
#include "ui/mdlSetFormIcon32.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The form engine's text-to-number conversion: the leading number, else 0,
// rounded to the nearest 32-bit integer.
qint32 val(const QString &text)
{
    // Scans an optional sign, then digits and points. " 12.5px" is trimmed and cut to "12.5",
    // which nearbyint makes 12 in the default rounding mode, where halves go to the even
    // neighbour.
    QString t = text.trimmed();
    qsizetype n = 0;
    if (n < t.size() && (t[n] == u'+' || t[n] == u'-'))
        ++n;
    while (n < t.size() && (t[n].isDigit() || t[n] == u'.'))
        ++n;
    bool ok = false;
    // An empty prefix, as from "abc", or a lone sign does not convert, so ok is false and the
    // result is 0.
    const double v = t.left(n).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 0;
    // The clamp comes before the cast because converting an out-of-range double to an integer is
    // undefined; 3000000000 becomes 2147483647.
    return static_cast<qint32>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// Colours are written 0x00BBGGRR.
QColor fromBgr(quint32 v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

} // namespace

// The session is created in the initialiser list because build takes its roster and sockets, and
// wire its signals.
frmMain::frmMain(QWidget *parent) : form::Form(parent), m_session(std::make_unique<chat::Session>())
{
    build();
    wire();
}

// Members are destroyed before the QObject base deletes its children, so without the explicit
// delete below List1 would outlive the session.
frmMain::~frmMain()
{
    // No handler may run while the window is taken apart.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
    // This also cuts the session's direct connections to Text1 and Text4, which the loop over the
    // window's children does not reach.
    disconnect(m_session.get(), nullptr, nullptr, nullptr);
    // The controls go before the session whose roster List1 shows.
    delete takeCentralWidget();
}

void frmMain::build()
{
    // CustomizeWindowHint drops the default title bar buttons, so only the hints listed here
    // apply; Show deals with minimising later.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
        Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/1.ico"))); // until Form_Load sets the program's own
    const form::LoadedForm loaded = form::loadForm(*this, layout::design());
    m_controls = loaded.controls;

    // Each string must match a control name in the design, and each cast its type: qobject_cast
    // gives null for another type, and later code dereferences these pointers.
    auto get = [this](const char *n) { return m_controls.value(QString::fromLatin1(n)); };
    cmdImgHomePage = qobject_cast<form::CommandButton *>(get("cmdImgHomePage"));
    cmdHomePage = qobject_cast<form::CommandButton *>(get("cmdHomePage"));
    mndImgSupport = qobject_cast<form::CommandButton *>(get("mndImgSupport"));
    cmdSupport = qobject_cast<form::CommandButton *>(get("cmdSupport"));
    cmdImgAbout = qobject_cast<form::CommandButton *>(get("cmdImgAbout"));
    cmdAbout = qobject_cast<form::CommandButton *>(get("cmdAbout"));
    picTitle = qobject_cast<form::PictureBox *>(get("picTitle"));
    picAD = qobject_cast<form::PictureBox *>(get("picAD"));
    lblTitle = qobject_cast<form::Label *>(get("lblTitle"));
    Label1 = qobject_cast<form::Label *>(get("Label1"));
    Label2 = qobject_cast<form::Label *>(get("Label2"));
    Label3 = qobject_cast<form::Label *>(get("Label3"));
    Label4 = qobject_cast<form::Label *>(get("Label4"));
    lblADHome = qobject_cast<form::Label *>(get("lblADHome"));
    lblAD = qobject_cast<form::Label *>(get("lblAD"));
    Frame1 = qobject_cast<form::Frame *>(get("Frame1"));
    Frame2 = qobject_cast<form::Frame *>(get("Frame2"));
    TxtNick = qobject_cast<form::TextBox *>(get("TxtNick"));
    Text3 = qobject_cast<form::TextBox *>(get("Text3"));
    Text2 = qobject_cast<form::TextBox *>(get("Text2"));
    Text4 = qobject_cast<form::HiddenTextBox *>(get("Text4"));
    CmdConnect = qobject_cast<form::CommandButton *>(get("CmdConnect"));
    Command1 = qobject_cast<form::CommandButton *>(get("Command1"));
    Text1 = qobject_cast<form::TranscriptView *>(get("Text1"));
    List1 = qobject_cast<form::ListBox *>(get("List1"));
    // List1 receives pointers into the session, not a list of its own, so changes are made to the
    // roster and never to the list.
    List1->ShowModel(&m_session->Roster(), &m_session->RosterSelection(), chat::Roster::kEntryIdRole);

    auto menu = [&loaded](const char *n) { return loaded.menuItems.value(QString::fromLatin1(n)); };
    mnulogin = menu("mnulogin");
    mnuconnect = menu("mnuconnect");
    mnudisconnect = menu("mnudisconnect");
    mnuexit = menu("mnuexit");
    mnuformat = menu("mnuformat");
    mnubold = menu("mnubold");
    mnuitallic = menu("mnuitallic");
    mnuunderlined = menu("mnuunderlined");
    mnunone = menu("mnunone");
    mnucleartxt = menu("mnucleartxt");

    // Neither timer is enabled here: Show starts Timer1, and Timer2 waits for the session's
    // request, which also replaces its interval.
    Timer1 = new form::Timer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(500);
    Timer2 = new form::Timer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->SetInterval(2000);

    // Borrowed addresses of the session's sockets, one for each channel; they must not be used
    // once m_session is gone.
    Winsock1 = &m_session->Socket(chat::Channel::Chat);
    Winsock2 = &m_session->Socket(chat::Channel::Roster);
    Winleft = &m_session->Socket(chat::Channel::Leave);
    Winjoin = &m_session->Socket(chat::Channel::Join);
}

void frmMain::wire()
{
    using B = form::CommandButton;
    connect(CmdConnect, &B::Click, this, &frmMain::CmdConnect_Click);
    connect(Command1, &B::Click, this, &frmMain::Command1_Click);
    connect(cmdAbout, &B::Click, this, &frmMain::cmdAbout_Click);
    connect(cmdHomePage, &B::Click, this, &frmMain::cmdHomePage_Click);
    connect(cmdSupport, &B::Click, this, &frmMain::cmdSupport_Click);
    connect(cmdImgAbout, &B::Click, this, &frmMain::cmdImgAbout_Click);
    connect(cmdImgHomePage, &B::Click, this, &frmMain::cmdImgHomePage_Click);
    connect(mndImgSupport, &B::Click, this, &frmMain::mndImgSupport_Click);
    connect(lblAD, &form::Label::Click, this, &frmMain::lblAD_Click);
    connect(lblADHome, &form::Label::Click, this, &frmMain::lblADHome_Click);

    using M = form::MenuItem;
    connect(mnuconnect, &M::Click, this, &frmMain::mnuconnect_Click);
    connect(mnudisconnect, &M::Click, this, &frmMain::mnudisconnect_Click);
    connect(mnuexit, &M::Click, this, &frmMain::mnuexit_Click);
    connect(mnubold, &M::Click, this, &frmMain::mnubold_Click);
    connect(mnuitallic, &M::Click, this, &frmMain::mnuitallic_Click);
    connect(mnuunderlined, &M::Click, this, &frmMain::mnuunderlined_Click);
    connect(mnunone, &M::Click, this, &frmMain::mnunone_Click);
    connect(mnucleartxt, &M::Click, this, &frmMain::mnucleartxt_Click);

    connect(TxtNick, &form::TextBox::Change, this, &frmMain::TxtNick_Change);
    connect(TxtNick, &form::TextBox::LostFocus, this, &frmMain::TxtNick_LostFocus);
    connect(Text4, &form::HiddenTextBox::Change, this, &frmMain::Text4_Change);
    connect(Text1, &form::TranscriptView::Change, this, &frmMain::Text1_Change);

    connect(Timer1, &form::Timer::Tick, this, &frmMain::Timer1_Timer);
    connect(Timer2, &form::Timer::Tick, this, &frmMain::Timer2_Timer);

    using S = chat::Session;
    // Slots run in the order they were connected, so the line is in the transcript before the
    // window asks for attention.
    connect(m_session.get(), &S::TranscriptGrows, Text1, &form::TranscriptView::Append);
    // A line that comes while the user is elsewhere marks the window on the desktop.
    connect(m_session.get(), &S::TranscriptGrows, this, &form::Form::WantAttention);
    // The name makes a round trip: the session fills Text4, and Text4_Change passes the text back
    // through SetLeaver. Keep that in mind when changing when either side signals.
    connect(m_session.get(), &S::LeaverChanged, Text4, &form::HiddenTextBox::SetText);
    connect(m_session.get(), &S::RemovalTimerChanged, this, &frmMain::setTimer2);
    connect(m_session.get(), &S::FailureReported, this, &frmMain::reportFailure);
}

void frmMain::Show()
{
    // The flag is set before Form_Load runs, so a Show called from within it would not load twice.
    // Later calls only size, centre and show the window again.
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
        Timer1->SetEnabled(true); // ticks from the moment the window is loaded
    }
    adjustSize();
    // Equal minimum and maximum sizes keep the user from resizing the window.
    setFixedSize(sizeHint());
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Centres within the area left free by task bars. With 1920 by 1040 free at the origin,
        // center() is (959, 519), so a 600 by 400 window goes to (659, 319).
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    // The window manager reads the hints as it maps the window; set before
    // then, they also wait on no reply from a server busy with the mapping.
    createWinId();
    AllowMinimize();
    show();
    TxtNick->setFocus(Qt::OtherFocusReason);
}

// --- Start-up

void frmMain::Form_Load()
{
    SetFormIcon(this, QStringLiteral("AAA"), true);
    // Has to come before the lines below, which read the values it fills.
    mdlModes::InitProductIdentity();
    setWindowTitle(mdlModes::ProductName);
    lblTitle->SetCaption(mdlModes::ProductName);
    // The colour is held as decimal text in BGR order: "255" sets only the low byte and gives pure
    // red, "16711680" gives pure blue.
    picTitle->SetBackColor(fromBgr(static_cast<quint32>(val(mdlModes::TitleBackColor))));
}

bool frmMain::Form_QueryUnload()
{
    return false; // never refuses: the window closes in either state
}

// The answer is a refusal flag, so true ignores the event and false lets the window close.
void frmMain::closeEvent(QCloseEvent *e)
{
    if (Form_QueryUnload())
        e->ignore();
    else
        e->accept();
}

// --- Connecting

void frmMain::reportFailure(qint32 number, const QString &description)
{
    // Both errors returned directly by a call and those signalled later through FailureReported
    // are shown here.
    form::msgBox(chat::failureReportText(number, description));
}

void frmMain::CmdConnect_Click()
{
    // TxtNick_Change disables only the button, so the menu item can still get here with an unfit
    // nickname; the check covers both routes.
    const chat::Refusal refusal = chat::checkConnect(TxtNick->Text(), Text3->Text());
    if (refusal != chat::Refusal::None) {
        form::msgBox(chat::refusalPrompt(refusal), form::MsgIcon::Information, QStringLiteral("Error"));
        (refusal == chat::Refusal::Nickname ? TxtNick : Text3)->setFocus(Qt::OtherFocusReason);
        return;
    }
    form::setMousePointer(form::MousePointer::Hourglass);
    if (auto err = m_session->Connect(Text3->Text())) {
        // Restored before the message box opens, so the user does not read it under an hourglass.
        form::setMousePointer(form::MousePointer::Default);
        reportFailure(err->number, err->description);
        return;
    }
    // The controls switch as soon as Connect returns no error. A failure signalled later only
    // shows a message; mnudisconnect_Click is what switches them back.
    Frame1->SetEnabled(false);
    Frame2->SetEnabled(true);
    mnuconnect->SetEnabled(false);
    mnudisconnect->SetEnabled(true);
    mnuexit->SetEnabled(false);
    form::setMousePointer(form::MousePointer::Default);
}

void frmMain::mnuconnect_Click() { CmdConnect_Click(); }

void frmMain::mnudisconnect_Click()
{
    // The notice is sent first, while the roster and controls are still in their connected state.
    // After that, the five enabled flags set by CmdConnect_Click are each reversed.
    m_session->SendLeaveNotice(TxtNick->Text());
    mnuexit->SetEnabled(true);
    mnudisconnect->SetEnabled(false);
    mnuconnect->SetEnabled(true);
    // With the roster empty, the next Timer1 tick brings the caption down to "0 Users Online".
    m_session->Roster().Clear();
    Frame2->SetEnabled(false);
    Frame1->SetEnabled(true);
}

void frmMain::mnuexit_Click()
{
    // Hiding sends no close event, so Form_QueryUnload is not asked on this route; exit then ends
    // the event loop.
    hide();
    QCoreApplication::exit(0);
}

// --- Transcript and sending

void frmMain::Command1_Click()
{
    if (Text2->Text().isEmpty())
        return;
    if (auto err = m_session->SendChatLine(TxtNick->Text(), Text2->Text()))
        reportFailure(err->number, err->description);
    // The box is emptied whether the send succeeded or was reported as failed.
    Text2->SetText(QString());
}

// Keeps the caret behind the last character after a change; for a cleared transcript that is
// position 0.
void frmMain::Text1_Change() { Text1->SetSelStart(Text1->Length()); }

void frmMain::mnucleartxt_Click() { Text1->SetText(QString()); }

// --- Roster

void frmMain::Timer1_Timer()
{
    // Duplicates are removed before counting, so the caption does not include them.
    m_session->Roster().RemoveDuplicateItems();
    Label4->SetCaption(QString::number(List1->ListCount()) + QStringLiteral(" Users Online"));
}

void frmMain::Text4_Change() { m_session->SetLeaver(Text4->Text()); }

// The window only keeps the time; the session decides what a tick means and can stop or retime the
// timer through setTimer2.
void frmMain::Timer2_Timer() { m_session->RemovalTimerTick(); }

void frmMain::setTimer2(int intervalMs)
{
    // Only a negative value means stop, and it leaves the old interval in place. Zero is passed on
    // as an interval and starts the timer.
    if (intervalMs < 0) {
        Timer2->SetEnabled(false);
        return;
    }
    Timer2->SetInterval(intervalMs);
    Timer2->SetEnabled(true);
}

// --- Nickname field

void frmMain::TxtNick_Change()
{
    CmdConnect->setEnabled(chat::connectEnabledFor(TxtNick->Text()));
    // Every edit reaches the session, even a nickname for which the button is disabled.
    m_session->SetNickname(TxtNick->Text());
}

// Done on leaving the field, not at each keystroke, so the text is not replaced while the user
// types.
void frmMain::TxtNick_LostFocus() { TxtNick->SetText(chat::upperCaseNick(TxtNick->Text())); }

// --- Format menu

void frmMain::toggleStyle(
    form::MenuItem *item, bool (form::TranscriptView::*get)() const, void (form::TranscriptView::*set)(bool))
{
    // The tick and the font are each flipped from their own current value, so they stay in step
    // only if they agreed beforehand.
    item->SetChecked(!item->Checked());
    (Text1->*set)(!(Text1->*get)());
    // Cleared even when the last style is switched off, which leaves none of the four items
    // ticked.
    mnunone->SetChecked(false);
}

void frmMain::mnubold_Click()
{
    toggleStyle(mnubold, &form::TranscriptView::FontBold, &form::TranscriptView::SetFontBold);
}
void frmMain::mnuitallic_Click()
{
    toggleStyle(mnuitallic, &form::TranscriptView::FontItalic, &form::TranscriptView::SetFontItalic);
}
void frmMain::mnuunderlined_Click()
{
    toggleStyle(mnuunderlined, &form::TranscriptView::FontUnderline, &form::TranscriptView::SetFontUnderline);
}

void frmMain::mnunone_Click()
{
    // Sets fixed values instead of flipping, so ticks and fonts agree afterwards whatever they
    // were.
    mnunone->SetChecked(true);
    mnubold->SetChecked(false);
    mnuitallic->SetChecked(false);
    mnuunderlined->SetChecked(false);
    Text1->SetFontBold(false);
    Text1->SetFontItalic(false);
    Text1->SetFontUnderline(false);
}

// --- Web links

void frmMain::lblAD_Click() { ui::OpenWebPage(this, mdlModes::sponsorUrl()); }
void frmMain::lblADHome_Click() { ui::OpenWebPage(this, mdlModes::HomePageUrl); }
void frmMain::cmdAbout_Click() { ui::OpenWebPage(this, mdlModes::HomePageUrl); }
void frmMain::cmdHomePage_Click()
{
    // The join adds its own slash, so HomePageUrl should not end in one.
    ui::OpenWebPage(this, ui::productPageUrl(mdlModes::HomePageUrl, mdlModes::ProductId));
}
// Support leads to the product page. The picture buttons below forward to their text counterparts,
// so changing one handler changes both.
void frmMain::cmdSupport_Click() { cmdHomePage_Click(); }
void frmMain::cmdImgAbout_Click() { cmdAbout_Click(); }
void frmMain::cmdImgHomePage_Click() { cmdHomePage_Click(); }
void frmMain::mndImgSupport_Click() { cmdSupport_Click(); }
