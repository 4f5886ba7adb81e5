#pragma once
#include <QString>
#include <memory>
#include <thread>

class frmMain;

namespace mdlMain {

// The start-up procedure. argumentText is the command line after the program's
// own path, its arguments joined by single blanks. Returns the shown window.
std::unique_ptr<frmMain> Main(const QString &argumentText);

// Joins argv[1..] the way the argument text is compared.
QString argumentText(int argc, char **argv);

// Opens the session bus on a thread of its own while the window is built. Qt's
// accessibility bridge connects to it as the first control is named, and the
// connection waits milliseconds (on dbus-launch, where no bus is known) that
// the window's building fills. Made after the application, before Main; the
// thread is joined when this goes.
class EarlySessionBus {
public:
    EarlySessionBus();
    ~EarlySessionBus();
    EarlySessionBus(const EarlySessionBus &) = delete;
    EarlySessionBus &operator=(const EarlySessionBus &) = delete;

private:
    std::thread m_thread;
};

} // namespace mdlMain
