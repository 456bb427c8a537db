// SPDX-License-Identifier: MIT
// What the window system the program runs on lets a window do.
#pragma once

#include <QString>

class QWidget;

// False where the platform cannot place windows nor tell a window where it is (Wayland: the
// compositor alone chooses, and a window learns only the offset of its own decoration).
// Needs the application object.
bool qnlPlacesWindows();

// Brings Window forward and asks for it to be activated (restored when minimized). Token is
// the activation token that came with the user's choice elsewhere (a notification's action),
// handed to a Wayland compositor; empty or implausible, none is handed on.
void qnlBringForward(QWidget* Window, const QString& Token);
