#pragma once
// A form's description as data, and the loader that builds a Form from it:
// every control and menu item with its container, position and size (twips),
// tab index, texts, font, colours and picture, and the children's stacking.
#include "form/FormLayer.h"

#include <QFont>
#include <QHash>
#include <QRgb>
#include <QString>
#include <span>

namespace form {

enum class ControlKind { CommandButton, TextBox, Transcript, Label, Frame, PictureBox, ListBox };

enum ControlFlag : unsigned {
    None = 0,
    AutoSize = 1u << 0, // sized to its text
    Hidden = 1u << 1,
    Disabled = 1u << 2,
    Centred = 1u << 3,
    HandPointer = 1u << 4,
    DefaultButton = 1u << 5, // Enter activates it (one button of the form)
    ForeColour = 1u << 6, // `fore` holds the text colour
    Highlight = 1u << 7, // background: the system highlight colour
    Graphical = 1u << 8, // picture only, no caption
    CodePageOnly = 1u << 9, // a text box holding only what the wire's code page carries
};

struct FontDesign {
    const char *family;
    int pixels;
    bool bold;
    bool underline;
};

struct ControlDesign {
    const char *name;
    ControlKind kind;
    const char *container; // "" for the form
    int left, top, width, height; // twips, from the container's outer corner
    int tab;
    const char *caption; // caption or text
    const char *tooltip; // "" for none
    const char *accessible; // accessible name where neither caption nor tooltip names it
    const char *picture; // resource path, "" for none
    int font; // index into the form's fonts
    unsigned flags;
    QRgb fore;
};

struct MenuItemDesign {
    const char *name;
    const char *caption; // "-" is a separator
    const char *parent; // "" for the menu bar
    bool enabled;
    bool checkable; // carries a check mark the program sets
    bool checked;
};

struct FormDesign {
    int clientWidth, clientHeight; // twips
    std::span<const FontDesign> fonts; // the first is the form's own
    std::span<const ControlDesign> controls; // a container before what it holds
    std::span<const MenuItemDesign> menuItems; // a menu before its items
    std::span<const char *const> stacking; // the form's children from top to bottom
};

// What the loader made, by the names the design gives.
struct LoadedForm {
    QHash<QString, QWidget *> controls;
    QHash<QString, MenuItem *> menuItems;
};

// Every font of a form is drawn from the face's bitmap strikes (see crispFont).
QFont fontOf(const FontDesign &font);

// Builds the design into `form`: its client area, font, controls, tab order,
// stacking, default button and menu bar, each control as the design sets it
// up at start (a disabled frame disabled, a hidden control hidden).
LoadedForm loadForm(Form &form, const FormDesign &design);

} // namespace form
