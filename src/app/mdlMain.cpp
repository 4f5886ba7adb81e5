#include "app/mdlMain.h"

#include "app/mdlModes.h"
#include "form/FormLayer.h"
#include "ui/frmMain.h"

#include <QStringList>

namespace mdlMain {

std::unique_ptr<frmMain> Main(const QString &argumentText)
{
    mdlModes::InitProductIdentity();
    form::InitVisualStyle();

    auto window = std::make_unique<frmMain>();
    window->Show();
    if (argumentText == QLatin1String("-st"))
        window->SetWindowState(Qt::WindowMinimized);
    return window;
}

QString ArgumentText(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args.join(u' ');
}

} // namespace mdlMain
