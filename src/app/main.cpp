#include "app/mdlMain.h"
#include "ui/frmMain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    const QString argumentText = mdlMain::argumentText(argc, argv);
    // Qt obeys options such as -style or -reverse in argv; the program answers to
    // "-st" alone, so Qt sees only the program's name.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    const mdlMain::EarlySessionBus bus;
    auto window = mdlMain::Main(argumentText);
    return app.exec();
}
