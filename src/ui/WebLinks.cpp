/*
 * Checks that an address is http or https before handing it to the desktop, and joins product page
 * addresses.
 */
#include "ui/WebLinks.h"

#include <QDesktopServices>
#include <QUrl>

namespace ui {

void OpenWebPage(QWidget *owner, const QString &address)
{
    Q_UNUSED(owner);
    // StrictMode makes a malformed address invalid instead of repairing it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return;
    QDesktopServices::openUrl(url);
}

QString productPageUrl(const QString &homePageUrl, const QString &productId)
{
    return homePageUrl + u'/' + productId + QStringLiteral(".html");
}

} // namespace ui
