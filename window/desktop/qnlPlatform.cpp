// SPDX-License-Identifier: MIT
#include "qnlPlatform.h"

#include <QGuiApplication>

bool qnlPlacesWindows()
{
    // Every Wayland platform of Qt ("wayland", "wayland-egl", ...) is named so.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
