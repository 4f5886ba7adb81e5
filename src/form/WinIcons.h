#pragma once
// The few window-manager calls the icon loader needs, named after the Windows
// functions they stand in for. A window "handle" is the QWidget itself and an
// icon "handle" a QPixmap (null when nothing could be loaded).
#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

namespace form::winicons {

using HWND = QWidget *;
using HICON = QPixmap;

// GetWindow
inline constexpr int GW_OWNER = 4;
// GetSystemMetrics
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
// SendMessageA
inline constexpr unsigned WM_SETICON = 0x0080;
inline constexpr int ICON_SMALL = 0;
inline constexpr int ICON_BIG = 1;

// The owner of a top-level window: the window of its parent widget, or of its
// transient parent. Child widgets and unowned windows have none (nullptr).
// Only GW_OWNER is understood; any other command answers nullptr.
HWND GetWindow(HWND window, int command);

// Icon sizes from the application style (PM_LargeIconSize, PM_SmallIconSize);
// 0 for any other index.
int GetSystemMetrics(int index);

// The image of that size from the icon group ":/icons/<name>.ico" (the deepest
// one if the group has several); absent sizes are scaled from the closest
// image. A name that is no icon group yields a null icon.
HICON LoadImageA(const QString &name, int width, int height);

// WM_SETICON: sets the window's big (wParam ICON_BIG) or small (ICON_SMALL)
// icon and returns the one it replaces. The window keeps one QIcon holding
// both; a null icon removes that one from it. Other messages do nothing.
HICON SendMessageA(HWND window, unsigned message, int wParam, const HICON &icon);

} // namespace form::winicons
