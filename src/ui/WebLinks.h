#pragma once
// Opening the program's own web addresses in the desktop's default browser.
#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Hands the address to the desktop and never looks at the result. Only the
// program's fixed http(s) addresses come here; anything else is not opened.
void OpenWebPage(QWidget *owner, const QString &address);

// Test hook: receives each address where it would be handed to the desktop.
using OpenWebPageHook = std::function<void(const QString &)>;
void SetOpenWebPageHook(OpenWebPageHook hook);

// The product page: the site root, one slash, the product id and ".html".
QString ProductPageUrl(const QString &homePageUrl, const QString &productId);

} // namespace ui
