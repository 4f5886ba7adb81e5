#pragma once
// What the form layer asks of the window manager beyond Qt's window flags. One
// source file per platform; the build compiles the one that applies.
class QWidget;

namespace form::hints {

// Keeps the window manager's minimise function for a top-level window that has
// no Minimize box. Does nothing where the platform ties the two together.
void allowMinimizeWithoutBox(QWidget *window);

// Sets or clears the window's urgency hint, which taskbars and pagers that
// ignore the newer attention state still show. Does nothing elsewhere.
void setUrgent(QWidget *window, bool urgent);

} // namespace form::hints
