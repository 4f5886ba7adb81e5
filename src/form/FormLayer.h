#pragma once
// A small form layer over Qt Widgets: the controls the window is built from,
// named for what they are, plus the behaviours Qt lacks (default button, access
// keys that click at once, frames that block input but draw normally, a change
// event on every assignment, a lost-focus event only for moves inside the window,
// layer-owned menu check marks, message boxes captioned with the application title).
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace form {

// The application title: the caption of every message box that is given none.
void setAppTitle(const QString &title);
QString appTitle();

// Loads the bundled look-alike fonts, wraps the platform's own style in the
// form engine's few differences (no icons on dialog buttons, a check mark only
// on a checked menu item) and gives the whole program the classic palette.
void initVisualStyle();

// The form engine's own system colours, light whatever the desktop's theme:
// the window's fixed colours (blue banners, a dark red count) are chosen for
// a light face, and every text of this palette has at least 4.5:1 contrast
// against what it is drawn on, the disabled grey included.
QPalette classicPalette();
// A PNG picture read by Qt's own decoder: a reader left to find the format
// loads every image plugin first, to ask each whether it reads PNG.
QPixmap readPng(const QString &path);
// A picture as an icon, with its art at twice the size beside it ("name@2x.png")
// where there is such art: a screen at twice the density draws that, not the
// small one blown up.
QIcon readIcon(const QString &pngPath);

// The font of everything the window does not set itself: menus' pop-ups,
// message boxes and tooltips, so the whole program shows one font.
void setProgramFont(const QFont &font);

// Where a new message box goes when others are open: cascaded from the newest.
QPoint cascadeOffset();

enum class MsgIcon { None, Information, Critical };
// A modal message box with an OK button only, its prompt shown as plain text.
// An empty caption means the application title.
void msgBox(const QString &prompt, MsgIcon icon = MsgIcon::None, const QString &caption = {});

// Each box is application modal: tests find it as the application shows it.

// The desktop's opener of web addresses, standing in for the shell: made Qt's
// handler for http and https, so that QDesktopServices::openUrl hands the
// address to xdg-open. When no browser can be started (no xdg-open, or it
// finds none), a message box names the address, as the shell's own does; the
// caller hears nothing. A handler set after this one (a test's) takes over.
void installWebOpener();

enum class MousePointer { Default, Hourglass };
void setMousePointer(MousePointer pointer);
MousePointer currentMousePointer();

class CommandButton : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(QWidget *parent = nullptr);
    // Drawn as the default button (Qt's default look; Enter is handled by the Form).
    void SetShownAsDefault(bool on) { setDefault(on); }
signals:
    void Click();

protected:
    bool event(QEvent *e) override;
};

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget *parent = nullptr);
    QString Text() const { return text(); }
    // Raises Change even when the text stays the same, as every assignment does.
    void SetText(const QString &text);
    // Holds only characters the wire's code page carries: any other one, typed,
    // pasted, dropped or set, shows at once as the "?" it would be sent as.
    void SetCodePageOnly(bool on);
signals:
    void Change();
    void LostFocus();
};

// A text box the window holds but never shows: a text and its change event,
// nothing to draw, type into or lay out. A screen reader never meets it: it is
// left out of its container's accessible children and raises no events.
class HiddenTextBox : public QWidget {
    Q_OBJECT
public:
    explicit HiddenTextBox(QWidget *parent = nullptr);
    QString Text() const { return m_text; }
    // Raises Change on every assignment, as a text box does.
    void SetText(const QString &text);
    // Stays hidden whatever it is asked.
    void setVisible(bool visible) override;
signals:
    void Change();

private:
    QString m_text;
};

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
    void SetAutoSize(bool on);
    void SetCaption(const QString &caption);
    QString Caption() const { return text(); }
signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    bool m_autoSize = false;
};

// A frame whose children, while it is disabled, take no input and are skipped by
// Tab, yet are drawn as usual.
class Frame : public QGroupBox {
    Q_OBJECT
public:
    explicit Frame(QWidget *parent = nullptr);
    void SetEnabled(bool on);
    bool Enabled() const { return isEnabled(); }

protected:
    void changeEvent(QEvent *e) override;
    // As the form engine draws a frame: the outline's top edge runs through the
    // middle of the caption, which sits on the line at the frame's top.
    void paintEvent(QPaintEvent *e) override;

private:
    void keepEnabledLook();
};

// Takes the focus in its turn, by Tab or by a click on it or on a label in it,
// but, as a picture box does, draws no focus box.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);
    void SetBackColor(const QColor &c);
    QColor BackColor() const;
};

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);
    void SetInterval(int ms);
    int Interval() const { return m_timer.interval(); }
    void SetEnabled(bool on);
    bool Enabled() const { return m_timer.isActive(); }
signals:
    void Tick();

private:
    QTimer m_timer;
};

// A menu item whose check mark belongs to the program: choosing it does not
// toggle the mark by itself.
class MenuItem : public QObject {
    Q_OBJECT
public:
    MenuItem(QAction *action, QObject *parent);
    bool Checked() const { return m_checked; }
    void SetChecked(bool on);
    bool Enabled() const { return m_action->isEnabled(); }
    void SetEnabled(bool on) { m_action->setEnabled(on); }
    QAction *Action() const { return m_action; }
signals:
    void Click();

private:
    QAction *m_action;
    bool m_checked = false;
};

// The window: Enter activates the default button from any control but a command
// button (which Enter activates itself); a text box's LostFocus is raised only when
// the focus moves to another control of this window.
class Form : public QMainWindow {
    Q_OBJECT
public:
    explicit Form(QWidget *parent = nullptr);
    ~Form() override;
    void SetDefaultButton(CommandButton *button);
    CommandButton *DefaultButton() const { return m_default; }
    // Keeps the window manager's minimise function although the window has no Minimize box.
    void AllowMinimize();
    // While the window is not the active one (in the background or minimised),
    // marks it as wanting attention, as the window system shows it (on X11 the
    // urgency hint); the mark goes when the user returns. Nothing else changes.
    void WantAttention();
    void SetWindowState(Qt::WindowState state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *e) override;

private:
    void onFocusChanged(QWidget *old, QWidget *now);
    void showDefault(QWidget *focus);
    QPointer<CommandButton> m_default;
    bool m_minimizeWhenExposed = false;
    bool m_urgent = false;
};

// Twips as the layout tables give them, at 15 to a pixel.
constexpr int px(int twips) { return twips / 15; }

} // namespace form
