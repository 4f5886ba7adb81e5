#include "form/FormLoader.h"

#include "form/GlyphRows.h"
#include "form/ListBox.h"
#include "form/TranscriptView.h"

#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace form {

namespace {

QString fromUtf8(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

QFont fontOf(const FontDesign &font)
{
    QFont f = crispFont(QFont(fromUtf8(font.family)));
    f.setPixelSize(font.pixels);
    if (font.bold)
        f.setBold(true);
    if (font.underline)
        f.setUnderline(true);
    return f;
}

namespace {

void loadControls(Form &form, const FormDesign &design, LoadedForm &loaded)
{
    const auto fontAt = [&design](int index) { return fontOf(design.fonts[std::size_t(index)]); };
    form.setFont(fontAt(0));

    auto *client = new QWidget(&form);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(px(design.clientWidth), px(design.clientHeight));
    form.setCentralWidget(client);

    QList<std::pair<int, QWidget *>> focusable;
    QList<Frame *> disabledFrames;
    // A container takes its font once its controls are in: each control has a
    // font of its own, and would otherwise first measure the container's (a
    // transcript box measures the ink of every glyph in the font it is made with).
    QList<std::pair<QWidget *, int>> containerFonts;
    CommandButton *defaultButton = nullptr;
    for (const ControlDesign &c : design.controls) {
        const QString name = fromUtf8(c.name);
        QWidget *container = *c.container ? loaded.controls.value(fromUtf8(c.container)) : client;
        Q_ASSERT(container);
        QWidget *w = nullptr;
        const QString caption = fromUtf8(c.caption);
        switch (c.kind) {
        case ControlKind::CommandButton: {
            auto *b = new CommandButton(container);
            if (c.flags & Graphical) {
                b->setIcon(readIcon(fromUtf8(c.picture)));
                b->setIconSize(QSize(16, 16));
            } else {
                b->setText(caption);
            }
            if (c.flags & DefaultButton)
                defaultButton = b;
            w = b;
            break;
        }
        case ControlKind::TextBox: {
            if (c.flags & Hidden) {
                w = new HiddenTextBox(container);
                break;
            }
            auto *t = new TextBox(container);
            t->SetCodePageOnly(c.flags & CodePageOnly);
            t->setText(caption);
            w = t;
            break;
        }
        case ControlKind::Transcript:
            w = new TranscriptView(container);
            break;
        case ControlKind::Label: {
            auto *l = new Label(container);
            l->SetCaption(caption);
            if (c.flags & Centred)
                l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            if (c.flags & HandPointer)
                l->setCursor(QCursor(readPng(QStringLiteral(":/cursors/hand.png")), 5, 0));
            w = l;
            break;
        }
        case ControlKind::Frame: {
            auto *f = new Frame(container);
            f->setTitle(caption);
            if (c.flags & Disabled)
                disabledFrames << f;
            w = f;
            break;
        }
        case ControlKind::PictureBox: {
            auto *p = new PictureBox(container);
            p->SetBackColor(
                form.palette().color(c.flags & Highlight ? QPalette::Highlight : QPalette::Button));
            w = p;
            break;
        }
        case ControlKind::ListBox:
            w = new ListBox(container);
            break;
        }
        w->setObjectName(name);
        if (c.kind == ControlKind::Frame || c.kind == ControlKind::PictureBox)
            containerFonts.append({w, c.font});
        else
            w->setFont(fontAt(c.font));
        w->move(px(c.left), px(c.top));
        if (auto *l = qobject_cast<Label *>(w)) {
            l->resize(px(c.width), px(c.height));
            l->SetAutoSize(c.flags & AutoSize);
        } else {
            w->resize(px(c.width), px(c.height));
        }
        if (*c.tooltip)
            w->setToolTip(fromUtf8(c.tooltip));
        if (*c.accessible)
            w->setAccessibleName(fromUtf8(c.accessible));
        else if (c.flags & Graphical)
            w->setAccessibleName(fromUtf8(c.tooltip));
        if (c.flags & ForeColour) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::WindowText, QColor::fromRgb(c.fore));
            w->setPalette(pal);
        }
        if (c.flags & Hidden)
            w->setVisible(false);
        if ((c.flags & Disabled) && c.kind != ControlKind::Frame)
            w->setEnabled(false);
        if (c.kind != ControlKind::Label && c.kind != ControlKind::Frame && !(c.flags & Hidden))
            focusable.append({c.tab, w});
        else if (c.kind == ControlKind::Label || c.kind == ControlKind::Frame)
            w->setFocusPolicy(Qt::NoFocus);
        loaded.controls.insert(name, w);
    }

    for (const auto &[container, font] : containerFonts)
        container->setFont(fontAt(font));

    std::stable_sort(
        focusable.begin(), focusable.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 1; i < focusable.size(); ++i)
        QWidget::setTabOrder(focusable[i - 1].second, focusable[i].second);

    for (auto it = design.stacking.rbegin(); it != design.stacking.rend(); ++it)
        if (QWidget *w = loaded.controls.value(fromUtf8(*it)))
            w->raise();

    if (defaultButton)
        form.SetDefaultButton(defaultButton);
    for (Frame *f : disabledFrames)
        f->SetEnabled(false);
}

void loadMenus(Form &form, const FormDesign &design, LoadedForm &loaded)
{
    QMenuBar *bar = form.menuBar();
    bar->setNativeMenuBar(false); // in the window, never a global menu
    QHash<QString, QMenu *> menus;
    for (const MenuItemDesign &m : design.menuItems) {
        const QString name = fromUtf8(m.name);
        QAction *action = nullptr;
        if (!*m.parent) {
            QMenu *menu = bar->addMenu(fromUtf8(m.caption));
            menu->setObjectName(name);
            menus.insert(name, menu);
            action = menu->menuAction();
        } else if (QString(fromUtf8(m.caption)) == u"-") {
            action = menus.value(fromUtf8(m.parent))->addSeparator();
        } else {
            action = menus.value(fromUtf8(m.parent))->addAction(fromUtf8(m.caption));
        }
        action->setObjectName(name);
        action->setEnabled(m.enabled);
        auto *item = new MenuItem(action, &form);
        item->setObjectName(name);
        if (m.checkable)
            item->SetChecked(m.checked);
        loaded.menuItems.insert(name, item);
    }
}

} // namespace

LoadedForm loadForm(Form &form, const FormDesign &design)
{
    LoadedForm loaded;
    loadControls(form, design, loaded);
    loadMenus(form, design, loaded);
    return loaded;
}

} // namespace form
