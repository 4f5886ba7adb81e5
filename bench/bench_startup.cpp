// The program's own start-up (as in main.cpp) with one thing added: when the
// window's first frame has been painted and handed to the display, the moment
// is printed ("painted <CLOCK_MONOTONIC ns>") and the process ends. The window
// itself is not touched; the moment is seen by an application-wide event filter.
// Also stamped: Qt started ("qapp") and mdlMain::Main returned ("shown").
// bench_app launch times it from exec.
#include "app/mdlMain.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <time.h>

namespace {

void stamp(const char *what)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("%s %lld\n", what, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
}

struct FirstPaint : QObject {
    bool seen = false;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !seen && o->isWidgetType()) {
            seen = true;
            // The rest of the frame is painted and flushed before the loop comes back.
            QTimer::singleShot(0, [] {
                stamp("painted");
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const QString argumentText = mdlMain::ArgumentText(argc, argv);
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    stamp("qapp");
    FirstPaint probe;
    app.installEventFilter(&probe);
    auto window = mdlMain::Main(argumentText);
    stamp("shown");
    return app.exec();
}
