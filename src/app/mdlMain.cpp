#include "app/mdlMain.h"

#include "form/FormLoader.h"
#include "ui/frmMain.h"
#include "ui/frmMainLayout.h"
#include "ui/mdlModes.h"

#include <QCoreApplication>
#include <QStringList>
#ifdef TARVOLO_EARLY_SESSION_BUS
#include <QDBusConnection>
#endif

namespace mdlMain {

std::unique_ptr<frmMain> Main(const QString &argumentText)
{
    mdlModes::InitProductIdentity();
    form::initVisualStyle();
    form::installWebOpener();
    // Settings of the whole program: message boxes, menus and tooltips in the
    // window's font, and a menu bar that is never a global one (without this
    // the platform theme asks the session bus for a global menu service as
    // the bar is made).
    form::setProgramFont(form::fontOf(layout::design().fonts.front()));
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);

    auto window = std::make_unique<frmMain>();
    window->Show();
    if (argumentText == QLatin1String("-st"))
        window->SetWindowState(Qt::WindowMinimized);
    return window;
}

EarlySessionBus::EarlySessionBus()
{
#ifdef TARVOLO_EARLY_SESSION_BUS
    m_thread = std::thread([] { QDBusConnection::sessionBus(); });
#endif
}

EarlySessionBus::~EarlySessionBus()
{
    // No thread runs without the build option, and a std::thread destroyed while still joinable
    // ends the program.
    if (m_thread.joinable())
        m_thread.join();
}

QString argumentText(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args.join(u' ');
}

} // namespace mdlMain
