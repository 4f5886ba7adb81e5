#include "form/FormLayer.h"

#include "form/GlyphRows.h"
#include "form/WindowHints.h"
#include "net/AnsiCodec.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QProxyStyle>
#include <QStandardPaths>
#include <QStyleOptionMenuItem>
#include <QToolTip>
#include <QValidator>
#include <QWindow>

namespace form {

namespace {
QString g_appTitle;
QList<QPointer<QMessageBox>> g_openBoxes;
MousePointer g_pointer = MousePointer::Default;

bool isCommandButton(QObject *o) { return qobject_cast<CommandButton *>(o) != nullptr; }

class FormStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override
    {
        // Every menu bar makes its overflow button with this icon. The common
        // style reads it from Qt's PNG files by a reader that loads all image
        // plugins; the same files, read as PNG, make the same icon.
        if (icon == SP_ToolBarHorizontalExtensionButton && fromCommonStyle()) {
            const bool rtl = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
            QIcon extension;
            for (const char *side : {"8", "16", "32"})
                extension.addPixmap(
                    readPng(QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-") +
                        QLatin1String(rtl ? "rtl-" : "") + QLatin1String(side) + QStringLiteral(".png")));
            return extension;
        }
        return QProxyStyle::standardIcon(icon, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        // An unchecked item shows no box; the room for the mark stays, so the captions line up.
        if (element == CE_MenuItem) {
            if (const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
                mi && mi->checkType != QStyleOptionMenuItem::NotCheckable && !mi->checked) {
                QStyleOptionMenuItem copy(*mi);
                copy.checkType = QStyleOptionMenuItem::NotCheckable;
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    // Styles that take the icon from the common style's files unchanged.
    bool fromCommonStyle() const
    {
        const QString name = baseStyle()->name();
        return name.compare(u"fusion", Qt::CaseInsensitive) == 0 ||
            name.compare(u"windows", Qt::CaseInsensitive) == 0;
    }
};
} // namespace

QPixmap readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon readIcon(const QString &pngPath)
{
    QIcon icon(readPng(pngPath));
    QString large = pngPath;
    if (large.endsWith(u".png")) {
        large.insert(large.size() - 4, QStringLiteral("@2x"));
        if (QFile::exists(large))
            icon.addPixmap(readPng(large));
    }
    return icon;
}

void setAppTitle(const QString &title) { g_appTitle = title; }
QString appTitle() { return g_appTitle; }

void initVisualStyle()
{
    // Tahoma is rarely installed on Linux; Debian's fonts-wine ships a free
    // look-alike under that family name, which fontconfig does not list. Only
    // the bitmap strikes of its bold are bold: its outlines are as light as the
    // regular's. Where text is drawn from outlines (a scaled screen), bold is
    // left to Qt, which emboldens the regular face when the family has no bold.
    QStringList faces{QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")};
    if (drawsFromStrikes())
        faces << QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf");
    for (const QString &path : faces)
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    if (!dynamic_cast<FormStyle *>(QApplication::style()))
        QApplication::setStyle(new FormStyle(QApplication::style()->name()));
    // A dark desktop theme would put the window's fixed blue and dark red on a
    // dark face. The classes are those a platform theme gives palettes of their own.
    const QPalette classic = classicPalette();
    QApplication::setPalette(classic);
    for (const char *cls : {"QToolButton", "QAbstractButton", "QCheckBox", "QRadioButton", "QHeaderView",
             "QAbstractItemView", "QMessageBoxLabel", "QTabBar", "QLabel", "QGroupBox", "QMenu", "QMenuBar",
             "QTextEdit", "QTextControl", "QLineEdit", "QTipLabel"})
        QApplication::setPalette(classic, cls);
    QToolTip::setPalette(classic);
}

QPalette classicPalette()
{
    const QColor face(0xef, 0xef, 0xef), black(Qt::black), white(Qt::white);
    QPalette p(
        black, face, white, QColor(0x9f, 0x9d, 0x9a), QColor(0xb8, 0xb8, 0xb8), black, white, white, face);
    p.setColor(QPalette::Midlight, QColor(0xca, 0xca, 0xca));
    p.setColor(QPalette::Shadow, QColor(0x76, 0x74, 0x72));
    p.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf7));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xb0)); // 5.3:1 under white
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, black);
    p.setColor(QPalette::PlaceholderText, QColor(0x6d, 0x6d, 0x6d));
    p.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0x80, 0x00, 0x80));
    // Greyed text as the classic system colour has it: 4.5:1 on the face.
    const QColor grey(0x6d, 0x6d, 0x6d);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, grey);
    p.setColor(QPalette::Disabled, QPalette::Base, face);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x91, 0x91, 0x91));
    return p;
}

void setProgramFont(const QFont &font)
{
    QApplication::setFont(font);
    // Classes the platform theme may give fonts of their own.
    for (const char *cls : {"QMenu", "QMenuBar", "QMessageBox", "QTipLabel", "QMessageBoxDetailsText"})
        QApplication::setFont(font, cls);
}

QPoint cascadeOffset()
{
    const int step = std::max(16, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return QPoint(step, step);
}

void msgBox(const QString &prompt, MsgIcon icon, const QString &caption)
{
    QWidget *parent = QApplication::activeWindow();
    if (!parent || qobject_cast<QMessageBox *>(parent)) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<Form *>(w) && w->isVisible()) {
                parent = w;
                break;
            }
    }
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(prompt);
    box.setIcon(icon == MsgIcon::Information ? QMessageBox::Information
            : icon == MsgIcon::Critical      ? QMessageBox::Critical
                                             : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowTitle(caption.isEmpty() ? g_appTitle : caption);
    box.setWindowModality(Qt::ApplicationModal);
    // A box opened over another one would hide it exactly: offset it as windows cascade.
    for (auto it = g_openBoxes.crbegin(); it != g_openBoxes.crend(); ++it)
        if (*it && (*it)->isVisible()) {
            box.move((*it)->pos() + cascadeOffset());
            break;
        }
    g_openBoxes.append(&box);
    box.exec();
    g_openBoxes.removeAll(&box);
    g_openBoxes.removeAll(nullptr);
}

namespace {

class WebOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WebOpener() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        // An opener that still runs has started a browser, which goes on
        // without it: end the opener alone, quietly.
        for (QProcess *p : findChildren<QProcess *>()) {
            p->disconnect(this);
            p->kill();
            p->waitForFinished(1000);
        }
    }

public slots:
    void Open(const QUrl &url)
    {
        const QString address = url.toString(QUrl::FullyEncoded);
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (program.isEmpty()) {
            noBrowser(address);
            return;
        }
        auto *p = new QProcess(this);
        // Its complaints would go to a terminal nobody reads; the box says it.
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        connect(p, &QProcess::errorOccurred, this, [p, address](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                p->deleteLater();
                noBrowser(address);
            }
        });
        connect(p, &QProcess::finished, this, [p, address](int code, QProcess::ExitStatus status) {
            p->deleteLater();
            if (status != QProcess::NormalExit || code != 0)
                noBrowser(address);
        });
        p->start(program, {address});
    }

private:
    static void noBrowser(const QString &address)
    {
        msgBox(QStringLiteral("No web browser could be started to open\n%1").arg(address), MsgIcon::Critical,
            address);
    }
};

} // namespace

void installWebOpener()
{
    static QPointer<WebOpener> opener;
    if (!opener)
        opener = new WebOpener(qApp);
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "Open");
}

void setMousePointer(MousePointer pointer)
{
    if (pointer == g_pointer)
        return;
    g_pointer = pointer;
    if (pointer == MousePointer::Hourglass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}

MousePointer currentMousePointer() { return g_pointer; }

// --- CommandButton

CommandButton::CommandButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &CommandButton::Click);
}

bool CommandButton::event(QEvent *e)
{
    // An access key moves the focus to the button, then clicks it at once
    // (Qt would animate the click for a tenth of a second).
    if (e->type() == QEvent::Shortcut) {
        if (isEnabled() && isVisible()) {
            setFocus(Qt::ShortcutFocusReason);
            click();
        }
        return true;
    }
    return QPushButton::event(e);
}

// --- TextBox

namespace {

// The text as the other end receives it: every character the code page lacks
// (a surrogate pair is one) becomes one "?". The line edit runs this on every
// change, its own and the program's.
class CodePageValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override
    {
        const QString sent = net::decodeAnsi(net::encodeAnsi(input));
        if (sent != input) {
            pos = int(net::encodeAnsi(QStringView(input).left(pos)).size());
            input = sent;
        }
        return Acceptable;
    }
};

} // namespace

TextBox::TextBox(QWidget *parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    connect(this, &QLineEdit::textChanged, this, &TextBox::Change);
}

void TextBox::SetCodePageOnly(bool on)
{
    if (on == (validator() != nullptr))
        return;
    if (on) {
        setValidator(new CodePageValidator(this));
        setText(text());
    } else {
        delete validator();
        setValidator(nullptr);
    }
}

void TextBox::SetText(const QString &t)
{
    if (t == text())
        emit Change();
    else
        setText(t);
}

// --- HiddenTextBox

namespace {

// A plain container holding hidden text boxes: its accessible children are
// its other children.
class ContainerAccessible : public QAccessibleWidget {
public:
    explicit ContainerAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Client) { }
    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> c = shown();
        return index >= 0 && index < c.size() ? QAccessible::queryAccessibleInterface(c[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(shown().indexOf(child->object())) : -1;
    }

private:
    // As QAccessibleWidget counts them: child widgets that are no windows or menus.
    QList<QWidget *> shown() const
    {
        QList<QWidget *> out;
        for (QObject *o : widget()->children())
            if (auto *w = qobject_cast<QWidget *>(o);
                w && !w->isWindow() && !qobject_cast<QMenu *>(w) && !qobject_cast<HiddenTextBox *>(w))
                out.append(w);
        return out;
    }
};

QAccessibleInterface *containerFactory(const QString &, QObject *object)
{
    // Plain containers only: other classes keep the interfaces Qt gives them.
    if (!object || object->metaObject() != &QWidget::staticMetaObject)
        return nullptr;
    const auto *w = static_cast<QWidget *>(object);
    if (w->findChildren<HiddenTextBox *>(Qt::FindDirectChildrenOnly).isEmpty())
        return nullptr;
    return new ContainerAccessible(static_cast<QWidget *>(object));
}

} // namespace

HiddenTextBox::HiddenTextBox(QWidget *parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(containerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFocusPolicy(Qt::NoFocus);
    QWidget::setVisible(false);
}

void HiddenTextBox::SetText(const QString &text)
{
    m_text = text;
    emit Change();
}

void HiddenTextBox::setVisible(bool) { QWidget::setVisible(false); }

// --- Label

Label::Label(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void Label::SetAutoSize(bool on)
{
    m_autoSize = on;
    if (on)
        adjustSize();
}

void Label::SetCaption(const QString &caption)
{
    setText(caption);
    if (m_autoSize)
        adjustSize(); // keeps the top-left corner
}

void Label::mouseReleaseEvent(QMouseEvent *e)
{
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit Click();
}

// --- Frame

Frame::Frame(QWidget *parent) : QGroupBox(parent) { keepEnabledLook(); }

void Frame::keepEnabledLook()
{
    QPalette pal = palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        pal.setColor(QPalette::Disabled, r, pal.color(QPalette::Active, r));
    }
    setPalette(pal);
}

void Frame::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::StyleChange)
        keepEnabledLook();
    QGroupBox::changeEvent(e);
}

void Frame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    const QPalette &pal = palette();
    const int lineY = fm.height() / 2;
    const QRect box = rect().adjusted(0, lineY, -1, -1);
    // Etched: a shadow line with a light one just inside and below it.
    p.setPen(pal.color(QPalette::Light));
    p.drawRect(box.adjusted(1, 1, 0, 0));
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    const QString caption = title();
    if (caption.isEmpty())
        return;
    constexpr int kCaptionLeft = 6, kCaptionPad = 2;
    const QRect text(kCaptionLeft + kCaptionPad, 0, fm.horizontalAdvance(caption), fm.height());
    p.fillRect(text.adjusted(-kCaptionPad, 0, kCaptionPad, 0), pal.brush(QPalette::Window));
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
}

void Frame::SetEnabled(bool on)
{
    if (!on) {
        // Qt would hand the focus to the next control; here it goes nowhere.
        QWidget *f = window()->focusWidget();
        if (f && isAncestorOf(f))
            f->clearFocus();
    }
    setEnabled(on);
}

// --- PictureBox

PictureBox::PictureBox(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
}

void PictureBox::SetBackColor(const QColor &c)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c);
    setPalette(pal);
}

QColor PictureBox::BackColor() const { return palette().color(QPalette::Window); }

// --- Timer

Timer::Timer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::Tick);
}

void Timer::SetInterval(int ms) { m_timer.setInterval(ms); }

void Timer::SetEnabled(bool on)
{
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

// --- MenuItem

MenuItem::MenuItem(QAction *action, QObject *parent) : QObject(parent), m_action(action)
{
    connect(m_action, &QAction::triggered, this, [this] {
        // A checkable action has toggled itself already; the mark is ours.
        if (m_action->isCheckable() && m_action->isChecked() != m_checked)
            m_action->setChecked(m_checked);
        emit Click();
    });
}

void MenuItem::SetChecked(bool on)
{
    m_checked = on;
    if (!m_action->isCheckable())
        m_action->setCheckable(true);
    m_action->setChecked(on);
}

// --- Form

Form::Form(QWidget *parent) : QMainWindow(parent)
{
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &Form::onFocusChanged);
}

Form::~Form()
{
    // Closing the window moves the focus; this object is already partly gone by
    // the time QWidget's destructor does it, so stop listening first.
    qApp->removeEventFilter(this);
    disconnect(qApp, nullptr, this, nullptr);
    hide();
}

bool Form::eventFilter(QObject *watched, QEvent *event)
{
    if (m_minimizeWhenExposed && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        m_minimizeWhenExposed = false;
        QTimer::singleShot(0, this, [this] { showMinimized(); });
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *w = static_cast<QWidget *>(watched);
    if (w->window() != this)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A menu bar in keyboard mode handles Enter itself.
    if (qobject_cast<QMenuBar *>(w) || qobject_cast<QMenu *>(w))
        return false;
    if (isCommandButton(w)) {
        auto *b = static_cast<CommandButton *>(w);
        if (b->isEnabled())
            b->click();
        return true;
    }
    if (m_default && m_default->isEnabled() && m_default->isVisible()) {
        m_default->click();
        return true;
    }
    return false;
}

void Form::SetDefaultButton(CommandButton *button)
{
    if (m_default)
        m_default->SetShownAsDefault(false);
    m_default = button;
    showDefault(QApplication::focusWidget());
}

// As on the desktop: a focused command button shows itself as the one Enter
// presses; otherwise the default button does.
void Form::showDefault(QWidget *focus)
{
    auto *focused = qobject_cast<CommandButton *>(focus);
    if (focused && focused->window() != this)
        focused = nullptr;
    for (CommandButton *b : findChildren<CommandButton *>())
        b->SetShownAsDefault(focused ? b == focused : b == m_default);
}

void Form::onFocusChanged(QWidget *old, QWidget *now)
{
    if (now && now->window() == this)
        showDefault(now);
    auto *box = qobject_cast<TextBox *>(old);
    if (!box || box->window() != this || !now || now->window() != this)
        return;
    if (qobject_cast<QMenuBar *>(now) || qobject_cast<QMenu *>(now))
        return;
    emit box->LostFocus();
}

void Form::AllowMinimize() { hints::allowMinimizeWithoutBox(this); }

void Form::WantAttention()
{
    if (isActiveWindow())
        return;
    // Qt keeps its mark until the window gets the focus, and asks the window
    // system only when it is not already set.
    QApplication::alert(this);
    if (!m_urgent) {
        m_urgent = true;
        hints::setUrgent(this, true);
    }
}

void Form::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && m_urgent && isActiveWindow()) {
        m_urgent = false;
        hints::setUrgent(this, false);
    }
}

void Form::SetWindowState(Qt::WindowState state)
{
    if (state != Qt::WindowMinimized) {
        setWindowState(state);
        return;
    }
    // A window manager ignores a request to minimise a window it has not taken
    // charge of yet; the window is on screen once it is exposed.
    QWindow *handle = windowHandle();
    if (!handle || handle->isExposed()) {
        showMinimized();
        return;
    }
    m_minimizeWhenExposed = true; // see eventFilter, which sees every event of the application
}

} // namespace form

#include "FormLayer.moc"
