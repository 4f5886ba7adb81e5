#pragma once
// The main window's description as data: every control and menu item with its
// container, position and size (twips), tab index, texts, font, colours and
// picture. frmMain builds itself from these tables and nothing else.
#include <QRgb>
#include <span>

namespace layout {

enum class Kind { CommandButton, TextBox, Transcript, Label, Frame, PictureBox, ListBox };

enum class FontKind { Default, Title, BoldUnderlined, Underlined, SansSerif };

enum Flag : unsigned {
    None = 0,
    AutoSize = 1u << 0, // sized to its text
    Hidden = 1u << 1,
    Disabled = 1u << 2,
    Centred = 1u << 3,
    HandPointer = 1u << 4,
    DefaultButton = 1u << 5,
    ForeColour = 1u << 6, // `fore` holds the text colour
    BackColour = 1u << 7, // `back` holds the background colour
    Highlight = 1u << 8, // background: the system highlight colour
    Graphical = 1u << 9, // picture only, no caption
    CodePageOnly = 1u << 10, // holds only what the wire's code page carries
};

struct Control {
    const char *name;
    Kind kind;
    const char *container; // "" for the window
    int left, top, width, height; // twips, from the container's outer corner
    int tab;
    const char *caption; // caption or text
    const char *tooltip; // "" for none
    const char *accessible; // accessible name where neither caption nor tooltip names it
    const char *picture; // resource path, "" for none
    FontKind font;
    unsigned flags;
    QRgb fore;
    QRgb back;
};

struct MenuItem {
    const char *name;
    const char *caption; // "-" is a separator
    const char *parent; // "" for the menu bar
    bool enabled;
    bool checkable; // carries a check mark the program sets
    bool checked;
};

std::span<const Control> Controls();
std::span<const MenuItem> MenuItems();
// The window's children from top to bottom.
std::span<const char *const> StackingOrder();

inline constexpr int kClientWidth = 11880; // twips
inline constexpr int kClientHeight = 9660;
inline constexpr int kFontPixels = 11; // Tahoma 8.25 pt at 96 dpi
inline constexpr int kTitleFontPixels = 15; // Tahoma 11.25 pt
inline constexpr char kFontFamily[] = "Tahoma";
inline constexpr char kSansSerifFamily[] = "MS Sans Serif";
inline constexpr char kSponsorBanner[] =
    "Harbourline Hosting | Web Hosting | Domain Names | E-mail | Servers";

} // namespace layout
