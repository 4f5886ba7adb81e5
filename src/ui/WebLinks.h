#pragma once
// Opening the program's own web addresses in the desktop's default browser.
#include <QString>

class QWidget;

namespace ui {

// Hands the address to the desktop (QDesktopServices, so a handler set with
// QDesktopServices::setUrlHandler takes it instead) and never looks at the
// result. Only the program's fixed http(s) addresses come here; anything else
// is not opened.
void OpenWebPage(QWidget *owner, const QString &address);

// The product page: the site root, one slash, the product id and ".html".
QString productPageUrl(const QString &homePageUrl, const QString &productId);

} // namespace ui
