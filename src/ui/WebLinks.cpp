#include "ui/WebLinks.h"

#include <QDesktopServices>
#include <QUrl>

namespace ui {

namespace {
OpenWebPageHook g_hook;
}

void OpenWebPage(QWidget *owner, const QString &address)
{
    Q_UNUSED(owner);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return;
    if (g_hook) {
        g_hook(address);
        return;
    }
    QDesktopServices::openUrl(url);
}

void SetOpenWebPageHook(OpenWebPageHook hook) { g_hook = std::move(hook); }

QString ProductPageUrl(const QString &homePageUrl, const QString &productId)
{
    return homePageUrl + u'/' + productId + QStringLiteral(".html");
}

} // namespace ui
