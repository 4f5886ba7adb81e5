// The program's own start-up (as in main.cpp) with one thing added: when the
// window's first frame has been painted and handed to the display, the moment
// is printed ("painted <CLOCK_MONOTONIC ns>") and the process ends. The window
// itself is not touched; the moment is seen by an application-wide event filter.
// Also stamped: Qt started ("qapp") and mdlMain::Main returned ("shown").
// bench_app launch times it from exec.
#include "app/mdlMain.h"
#include "ui/frmMain.h"

#include "FirstPaint.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    const QString argumentText = mdlMain::argumentText(argc, argv);
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    stamp("qapp");
    const mdlMain::EarlySessionBus bus;
    FirstPaint probe;
    app.installEventFilter(&probe);
    auto window = mdlMain::Main(argumentText);
    stamp("shown");
    return app.exec();
}
