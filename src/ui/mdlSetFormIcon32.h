#pragma once
// Gives a window its big and small icons from one of the program's icon groups.
#include <QString>

class QWidget;

// Loads the icon group iconName (":/icons/<iconName>.ico") at the sizes the
// system uses for big and small window icons and sets them on window; with
// setOnOwner, also on the topmost window of its owner chain (the window itself
// if it has no owner). Failures are ignored: an unknown name leaves the window
// without an icon of its own.
void SetFormIcon(QWidget *window, const QString &iconName, bool setOnOwner);
