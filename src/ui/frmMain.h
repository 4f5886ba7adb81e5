#pragma once
// The program's one window. Its handlers are named after control and event and
// stay thin: the rules live in src/chat, the sockets in src/net.
#include "form/FormLayer.h"

#include <QHash>
#include <memory>

namespace chat {
class Session;
}
namespace net {
class Winsock;
}
namespace form {
class TranscriptView;
class ListBox;
} // namespace form

class frmMain : public form::Form {
    Q_OBJECT
public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // Loads the window (running Form_Load once), centres it and shows it.
    void Show();

    // Controls, by the names the window's description gives them.
    form::CommandButton *cmdImgHomePage, *cmdHomePage, *mndImgSupport, *cmdSupport, *cmdImgAbout, *cmdAbout;
    form::PictureBox *picTitle, *picAD;
    form::Label *lblTitle, *Label1, *Label2, *Label3, *Label4, *lblADHome, *lblAD;
    form::Frame *Frame1, *Frame2;
    form::TextBox *TxtNick, *Text3, *Text2;
    form::HiddenTextBox *Text4;
    form::CommandButton *CmdConnect, *Command1;
    form::TranscriptView *Text1;
    form::ListBox *List1;
    form::Timer *Timer1, *Timer2;
    // Sockets of the session, borrowed by the window and not deleted by it.
    net::Winsock *Winsock1, *Winsock2, *Winleft, *Winjoin;
    form::MenuItem *mnulogin, *mnuconnect, *mnudisconnect, *mnuexit;
    form::MenuItem *mnuformat, *mnubold, *mnuitallic, *mnuunderlined, *mnunone, *mnucleartxt;

    QWidget *Control(const QString &name) const { return m_controls.value(name); }

    // The chat client behind the controls: the sockets above are its channels,
    // whose events it handles itself, and List1 shows its roster.
    chat::Session &Session() const { return *m_session; }

public slots:
    void Form_Load();
    // True would refuse the closing; closeEvent turns the answer into accept or ignore.
    bool Form_QueryUnload();

    void CmdConnect_Click();
    void mnuconnect_Click();
    void mnudisconnect_Click();
    void mnuexit_Click();

    void Command1_Click();
    void mnucleartxt_Click();
    void Text1_Change();

    void Text4_Change();
    void Timer1_Timer();
    void Timer2_Timer();

    void TxtNick_Change();
    void TxtNick_LostFocus();

    void mnubold_Click();
    void mnuitallic_Click();
    void mnuunderlined_Click();
    void mnunone_Click();

    void cmdAbout_Click();
    void cmdHomePage_Click();
    void cmdSupport_Click();
    void cmdImgAbout_Click();
    void cmdImgHomePage_Click();
    void mndImgSupport_Click();
    void lblAD_Click();
    void lblADHome_Click();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void build();
    void wire();
    void toggleStyle(form::MenuItem *item, bool (form::TranscriptView::*get)() const,
        void (form::TranscriptView::*set)(bool));
    void reportFailure(qint32 number, const QString &description);
    void setTimer2(int intervalMs);

    std::unique_ptr<chat::Session> m_session;
    QHash<QString, QWidget *> m_controls;
    // Set at the first Show() so that Form_Load does not run at later ones.
    bool m_loaded = false;
};
