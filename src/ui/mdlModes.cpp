/*
 * Holds the product's identity strings, which stay empty until InitProductIdentity fills them;
 * both site addresses are macros the build must define.
 */
#include "ui/mdlModes.h"

#include "form/FormLayer.h"

#ifndef TARVOLO_HOMEPAGE_URL
#error "TARVOLO_HOMEPAGE_URL must be set by the build"
#endif
#ifndef TARVOLO_SPONSOR_URL
#error "TARVOLO_SPONSOR_URL must be set by the build"
#endif

namespace mdlModes {

QString ProductName;
QString ProductVersion;
QString HomePageUrl;
QString ProductId;
QString TitleBackColor;

void InitProductIdentity()
{
    HomePageUrl = QStringLiteral(TARVOLO_HOMEPAGE_URL);
    ProductId = QStringLiteral("tarvolo");
    ProductName = QStringLiteral("Tarvolo");
    ProductVersion = QStringLiteral("1.0");
    // Must come after the name and version are assigned, since the title is joined from them.
    form::setAppTitle(ProductName + u' ' + ProductVersion);
    TitleBackColor = QStringLiteral("12098443");
}

QString sponsorUrl() { return QStringLiteral(TARVOLO_SPONSOR_URL); }

} // namespace mdlModes
