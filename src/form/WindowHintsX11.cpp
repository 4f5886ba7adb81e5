/*
 * Writes window manager properties over Qt's own xcb connection: one function replaces the Motif
 * hints outright, the other reads WM_HINTS, alters one bit and writes it back. Both return
 * silently unless the platform is xcb and the widget already has a QWindow, so a call made before
 * that is lost. Each flushes before returning, since xcb otherwise leaves requests in its buffer.
 */
#include "form/WindowHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace form::hints {

void allowMinimizeWithoutBox(QWidget *window)
{
    if (QGuiApplication::platformName() != u"xcb" || !window->windowHandle())
        return;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    // Qt ties the window manager's minimise function to the Minimize box in the
    // Motif hints; ask for the function without the box.
    xcb_connection_t *c = x11->connection();
    static const char name[] = "_MOTIF_WM_HINTS";
    auto cookie = xcb_intern_atom(c, 0, sizeof name - 1, name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return;
    enum : quint32 { FlagFunctions = 1, FlagDecorations = 2 };
    enum : quint32 { FuncMove = 4, FuncMinimize = 8, FuncClose = 32 };
    enum : quint32 { DecorBorder = 2, DecorTitle = 8, DecorMenu = 16 };
    // The whole property is replaced, so functions left out, such as resizing, are withheld:
    // functions are 4 + 8 + 32 = 44, decorations 2 + 8 + 16 = 26.
    const quint32 hints[5] = {FlagFunctions | FlagDecorations, FuncMove | FuncMinimize | FuncClose,
        DecorBorder | DecorTitle | DecorMenu, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), reply->atom,
        reply->atom, 32, 5, hints);
    xcb_flush(c);
    std::free(reply);
}

void setUrgent(QWidget *window, bool urgent)
{
    if (QGuiApplication::platformName() != u"xcb" || !window->windowHandle())
        return;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    // WM_HINTS is Qt's (input model, initial state): change only its urgency bit.
    xcb_connection_t *c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    enum : quint32 { HintsFields = 9, UrgencyHint = 1U << 8 };
    quint32 hints[HintsFields] = {};
    auto cookie = xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, HintsFields);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr)) {
        // Capped at the 36 bytes of the array; fields that a short, absent or unreadable property
        // does not supply stay zero.
        const auto got = std::min<int>(xcb_get_property_value_length(reply), int(sizeof hints));
        if (reply->format == 32 && got > 0)
            std::memcpy(hints, xcb_get_property_value(reply), std::size_t(got));
        std::free(reply);
    }
    // The first word holds the flags: 3 becomes 259 when urgent and returns to 3 when cleared.
    hints[0] = urgent ? hints[0] | UrgencyHint : hints[0] & ~quint32(UrgencyHint);
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, HintsFields, hints);
    xcb_flush(c);
}

} // namespace form::hints
