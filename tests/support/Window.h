#pragma once
// Starts the window the way the program does, for tests that drive it.
#include "app/mdlMain.h"
#include "ui/frmMain.h"

#include <QTest>
#include <memory>

inline std::unique_ptr<frmMain> startWindow(const QString &argumentText = {})
{
    auto w = mdlMain::Main(argumentText);
    w->activateWindow();
    if (!QTest::qWaitForWindowExposed(w.get()))
        qWarning("window not exposed");
    return w;
}
