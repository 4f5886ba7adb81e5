#include "app/mdlMain.h"

#include "app/mdlModes.h"
#include "form/FormLayer.h"
#include "ui/frmMain.h"

#include <QStringList>
#ifdef TARVOLO_EARLY_SESSION_BUS
#include <QDBusConnection>
#endif

namespace mdlMain {

std::unique_ptr<frmMain> Main(const QString &argumentText)
{
    mdlModes::InitProductIdentity();
    form::InitVisualStyle();
    form::InstallWebOpener();

    auto window = std::make_unique<frmMain>([] {
        mdlModes::InitProductIdentity();
        return mdlModes::Identity();
    });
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
    if (m_thread.joinable())
        m_thread.join();
}

QString ArgumentText(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args.join(u' ');
}

} // namespace mdlMain
