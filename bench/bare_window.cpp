// The start-up reference: a bare Qt program that shows an empty window the
// size of the main window and, like bench_startup, prints the moment its first
// frame has been painted ("painted <CLOCK_MONOTONIC ns>"), then ends. Also
// stamped: Qt started ("qapp") and the window shown ("shown").
// With --label the window holds one line of text, which is what it costs to
// set up fonts at all.
#include "FirstPaint.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    stamp("qapp");
    FirstPaint probe;
    app.installEventFilter(&probe);
    QWidget w;
    w.resize(792, 644); // the main window's client area
    if (argc > 1 && QByteArray(argv[1]) == "--label")
        (new QLabel(QStringLiteral("Tarvolo"), &w))->move(8, 8);
    w.show();
    stamp("shown");
    return app.exec();
}
