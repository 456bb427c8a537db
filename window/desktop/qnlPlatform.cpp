// SPDX-License-Identifier: MIT
#include "qnlPlatform.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>

namespace {

// An activation token is an opaque printable text; anything else is not handed on.
bool PlausibleToken(const QString& Token)
{
    return !Token.isEmpty() && std::all_of(Token.cbegin(), Token.cend(),
                                           [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

}  // namespace

bool qnlPlacesWindows()
{
    // Every Wayland platform of Qt ("wayland", "wayland-egl", ...) is named so.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void qnlBringForward(QWidget* Window, const QString& Token)
{
    if (Window->isMinimized()) Window->showNormal();
    Window->show();
    Window->raise();
    // Qt 6.4 has no call that takes a token; its Wayland shell hands the one in
    // XDG_ACTIVATION_TOKEN to the compositor's xdg-activation when the window asks to be
    // activated, and clears it. Without a token a compositor may refuse to bring forward a
    // window the user did not just touch. A compositor without xdg-activation (weston 10 offers
    // none) ignores the request either way: the window then waits for the user's click.
    const bool token = PlausibleToken(Token) && !qnlPlacesWindows();
    if (token) qputenv("XDG_ACTIVATION_TOKEN", Token.toLatin1());
    Window->activateWindow();
    if (token) qunsetenv("XDG_ACTIVATION_TOKEN");  // used once, and never by a child process
}
