#pragma once
// Product identity values. InitProductIdentity is their only writer.
#include "ui/ProductIdentity.h"

#include <QString>

namespace mdlModes {

extern QString ProductName;
extern QString ProductVersion;
extern QString HomePageUrl;
extern QString ProductId;
extern QString TitleBackColor;

void InitProductIdentity();

// The sponsor's web site, a build setting like HomePageUrl.
QString SponsorUrl();

// The values as they stand, for the window.
ui::ProductIdentity Identity();

} // namespace mdlModes
