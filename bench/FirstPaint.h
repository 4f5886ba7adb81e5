#pragma once
// Start-up timing shared by the program's start-up bench and its bare reference,
// so both are stamped the same way: "<what> <CLOCK_MONOTONIC ns>" lines on
// standard output, and the process ends once the first frame has been painted.
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <time.h>

inline void stamp(const char *what)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("%s %lld\n", what, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
}

// Installed on the application: the first widget paint event marks the frame.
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
