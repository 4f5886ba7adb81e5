#include "form/WindowHints.h"

namespace form::hints {

// Without X11 the window system keeps minimising apart from the Minimize box.
void AllowMinimizeWithoutBox(QWidget *) { }

// Qt's own alert is all the other window systems have.
void SetUrgent(QWidget *, bool) { }

} // namespace form::hints
