#include "ui/mdlSetFormIcon32.h"

#include "form/WinIcons.h"

using namespace form::winicons;

void SetFormIcon(QWidget *window, const QString &iconName, bool setOnOwner)
{
    // Nothing here is checked: a null icon is sent as it is, and clears that size.
    HWND topOwner = nullptr;
    if (setOnOwner) {
        topOwner = window;
        for (HWND w = GetWindow(window, GW_OWNER); w; w = GetWindow(w, GW_OWNER))
            topOwner = w;
    }

    // Each size reads the metrics afresh: the user may change icon sizes at any time.
    int cx = GetSystemMetrics(SM_CXICON);
    int cy = GetSystemMetrics(SM_CYICON);
    const HICON bigIcon = LoadImageA(iconName, cx, cy);
    if (setOnOwner)
        SendMessageA(topOwner, WM_SETICON, ICON_BIG, bigIcon);
    SendMessageA(window, WM_SETICON, ICON_BIG, bigIcon);

    cx = GetSystemMetrics(SM_CXSMICON);
    cy = GetSystemMetrics(SM_CYSMICON);
    const HICON smallIcon = LoadImageA(iconName, cx, cy);
    if (setOnOwner)
        SendMessageA(topOwner, WM_SETICON, ICON_SMALL, smallIcon);
    SendMessageA(window, WM_SETICON, ICON_SMALL, smallIcon);
}
