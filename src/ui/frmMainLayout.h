#pragma once
// The main window's description as data: every control and menu item with its
// container, position and size (twips), tab index, texts, font, colours and
// picture. frmMain is loaded from it and nothing else.
#include "form/FormLoader.h"

namespace layout {

const form::FormDesign &design();

} // namespace layout
