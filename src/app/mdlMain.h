#pragma once
#include <QString>
#include <memory>

class frmMain;

namespace mdlMain {

// The start-up procedure. argumentText is the command line after the program's
// own path, its arguments joined by single blanks. Returns the shown window.
std::unique_ptr<frmMain> Main(const QString &argumentText);

// Joins argv[1..] the way the argument text is compared.
QString ArgumentText(int argc, char **argv);

} // namespace mdlMain
