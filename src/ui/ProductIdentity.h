#pragma once
// What the window shows of the product and where its web links lead. Start-up
// owns the values and hands them in; the window never reads them from globals.
#include <QString>
#include <functional>

namespace ui {

struct ProductIdentity {
    QString productName;
    QString productVersion;
    QString homePageUrl;
    QString productId;
    QString titleBackColor;
    QString sponsorUrl;
};

// Fills the identity values and answers them; Form_Load runs it once more.
using IdentitySource = std::function<ProductIdentity()>;

} // namespace ui
