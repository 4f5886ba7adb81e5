#include "form/WindowHints.h"

namespace form::hints {

// Without X11 the window system keeps minimising apart from the Minimize box.
void AllowMinimizeWithoutBox(QWidget *) { }

} // namespace form::hints
