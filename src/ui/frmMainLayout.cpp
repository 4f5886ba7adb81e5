/*
 * Describes the main window as constant tables: fonts, controls, menu items and the order in which
 * top-level controls are stacked. The tables refer to one another by name or by position: a
 * control names its container, a menu item names its parent, and a font is an index into kFonts.
 * kDesign bundles them with the client size, and design() hands that one object out. Nothing is
 * computed or changed at run time.
 */
#include "ui/frmMainLayout.h"

namespace layout {

namespace {

// Twips are 1/1440 inch, so at 96 dpi 15 twips make a pixel: 11880 / 15 = 792 pixels wide, and
// 9660 / 15 = 644 high.
constexpr int kClientWidth = 11880; // twips
constexpr int kClientHeight = 9660;

// The window's fonts, by their place in kFonts.
enum FontKind : int { Default, Title, BoldUnderlined, Underlined, SansSerif };

constexpr form::FontDesign kFonts[] = {
    {"Tahoma", 11, false, false}, // Tahoma 8.25 pt at 96 dpi
    {"Tahoma", 15, false, false}, // Tahoma 11.25 pt
    {"Tahoma", 11, true, true},
    {"Tahoma", 11, false, true},
    {"MS Sans Serif", 11, false, false},
};

// Serves lblAD as both caption and tooltip, so the two texts cannot drift apart.
constexpr char kSponsorBanner[] = "Harbourline Hosting | Web Hosting | Domain Names | E-mail | Servers";

// Red, green, blue from the high byte down, with QRgb's alpha byte left at 0.
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlue = 0x0000FF;
constexpr QRgb kDarkRed = 0xC00000;

using enum form::ControlKind;
using enum form::ControlFlag;

// Positions are relative to the container: Text2 at top 5520 inside Frame2 at 2400 lands on 7920,
// level with Command1, which sits directly on the form. Each container's row stands before the
// rows of its children. Tab indexes run from 0 to 24 without repeats and do not follow row order.
// The last column holds a colour only in rows flagged ForeColour; elsewhere it is 0.
constexpr form::ControlDesign kControls[] = {
    // name, kind, container, left, top, width, height, tab, caption, tooltip, accessible, picture, font,
    // flags, fore
    {"cmdImgHomePage", CommandButton, "", 120, 120, 375, 375, 18, "", "Home Page", "", ":/pictures/globe.png",
        Default, Graphical, 0},
    {"cmdHomePage", CommandButton, "", 480, 120, 1335, 375, 15, "Home Page", "Home Page", "", "", Default,
        None, 0},
    {"mndImgSupport", CommandButton, "", 1920, 120, 375, 375, 17, "", "Support", "",
        ":/pictures/butterfly.png", Default, Graphical, 0},
    {"cmdSupport", CommandButton, "", 2280, 120, 1335, 375, 14, "Support", "Support", "", "", Default, None,
        0},
    {"cmdImgAbout", CommandButton, "", 3720, 120, 375, 375, 19, "", "About", "", ":/pictures/question.png",
        Default, Graphical, 0},
    {"cmdAbout", CommandButton, "", 4080, 120, 1335, 375, 16, "About", "About", "", "", Default, None, 0},

    {"picTitle", PictureBox, "", 120, 600, 11565, 375, 20, "", "", "Title", "", SansSerif, Highlight, 0},
    {"lblTitle", Label, "picTitle", 120, 60, 5835, 240, 21, "", "", "", "", Title, ForeColour, kWhite},

    {"Frame1", Frame, "", 120, 1200, 9495, 1095, 5, "Client Information", "", "", "", Default, None, 0},
    {"Label1", Label, "Frame1", 240, 240, 930, 195, 6, "Nick Name   :", "", "", "", Default, AutoSize, 0},
    {"TxtNick", TextBox, "Frame1", 2040, 240, 2535, 285, 0, "", "Enter your nickname...", "Nick Name", "",
        Default, CodePageOnly, 0},
    {"Label2", Label, "Frame1", 240, 600, 1455, 195, 7, "Server To Connect :", "", "", "", Default, AutoSize,
        0},
    {"Text3", TextBox, "Frame1", 2040, 600, 2535, 285, 1, "", "IP Address or Host name of the Server",
        "Server To Connect", "", Default, None, 0},
    {"CmdConnect", CommandButton, "", 4800, 1440, 1575, 615, 12, "&Connect", "Click to connect to server", "",
        "", Default, Disabled, 0},

    {"Frame2", Frame, "", 120, 2400, 9495, 6255, 10, "", "", "Chat", "", SansSerif, Disabled, 0},
    {"Text1", Transcript, "Frame2", 120, 240, 9255, 5175, 4, "", "", "Chat transcript", "", Default, None, 0},
    {"Text2", TextBox, "Frame2", 120, 5520, 8295, 615, 2, "", "", "Message", "", Default, CodePageOnly, 0},
    {"Command1", CommandButton, "", 8640, 7920, 855, 615, 13, "&Send", "", "", "", Default, DefaultButton, 0},

    {"Label3", Label, "", 10200, 1080, 1050, 195, 8, "Users Online", "", "", "", BoldUnderlined, AutoSize, 0},
    {"List1", ListBox, "", 9720, 1320, 1935, 6885, 3, "", "", "Users Online", "", Default, None, 0},
    {"Label4", Label, "", 9720, 8280, 1065, 195, 9, "0 Users Online", "", "", "", Default,
        AutoSize | Centred | ForeColour, kDarkRed},

    {"picAD", PictureBox, "", 120, 8760, 6855, 735, 22, "", "", "Banners", "", Default, None, 0},
    {"lblADHome", Label, "picAD", 285, 135, 3225, 195, 23, "Kestrova - Click here for more free programs.",
        "Click here for more free useful programs.", "", "", Underlined, AutoSize | ForeColour | HandPointer,
        kBlue},
    {"lblAD", Label, "picAD", 285, 480, 5925, 195, 24, kSponsorBanner, kSponsorBanner, "", "", Underlined,
        AutoSize | ForeColour | HandPointer, kBlue},

    {"Text4", TextBox, "", 10080, 8520, 1095, 285, 11, "", "", "", "", Default, Hidden, 0},
};

// An empty third column marks a top-level menu; other rows name their parent there, and that
// parent stands above them. Names must match frmMain's menu members.
constexpr form::MenuItemDesign kMenuItems[] = {
    {"mnulogin", "&Login", "", true, false, false},
    {"mnuconnect", "&Connect", "mnulogin", true, false, false},
    {"mnudisconnect", "&Disconnect", "mnulogin", false, false, false},
    {"sddfsd", "-", "mnulogin", true, false, false},
    {"mnuexit", "&Exit", "mnulogin", true, false, false},
    {"mnuformat", "&Format", "", true, false, false},
    {"mnubold", "Bold", "mnuformat", true, true, false},
    {"mnuitallic", "Itallic", "mnuformat", true, true, false},
    {"mnuunderlined", "Underlined", "mnuformat", true, true, false},
    {"mnunone", "None", "mnuformat", true, true, true},
    {"nnjik", "-", "mnuformat", true, false, false},
    {"mnucleartxt", "Clear Text", "mnuformat", true, false, false},
};

// Names exactly the controls whose container is empty, so a new top-level control belongs here
// too. CmdConnect overlaps Frame1 and Command1 overlaps Frame2, which is why their relative order
// matters.
constexpr const char *kStacking[] = {
    "picAD",
    "picTitle",
    "cmdImgAbout",
    "cmdImgHomePage",
    "mndImgSupport",
    "cmdAbout",
    "cmdHomePage",
    "cmdSupport",
    "Command1",
    "CmdConnect",
    "Text4",
    "Frame2",
    "List1",
    "Frame1",
    "Label4",
    "Label3",
};

constexpr form::FormDesign kDesign{kClientWidth, kClientHeight, kFonts, kControls, kMenuItems, kStacking};

} // namespace

// The reference stays valid for the whole run, as the object is a constant with static storage.
const form::FormDesign &design() { return kDesign; }

} // namespace layout
