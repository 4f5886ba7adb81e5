#pragma once
// Product identity values. InitProductIdentity is their only writer; start-up
// and the window's Form_Load call it, and everyone else only reads them.
#include <QString>

namespace mdlModes {

extern QString ProductName;
extern QString ProductVersion;
extern QString HomePageUrl;
extern QString ProductId;
extern QString TitleBackColor;

void InitProductIdentity();

// The sponsor's web site, a build setting like HomePageUrl.
QString sponsorUrl();

} // namespace mdlModes
