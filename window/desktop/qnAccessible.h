// SPDX-License-Identifier: MIT
// What assistive technology (AT-SPI on Linux) is told about the window's own controls.
#pragma once

#include <QMetaObject>

// Installs, once, the interfaces of the window's own classes: the window (of the class
// Window, which this folder cannot name) a frame (QAccessible::Window) whose children are its
// form's controls, the speed buttons and the link pictures push buttons whose press action
// clicks them, and a frame whose "qnlAccessibleRole" property says "Grouping" (the login
// panel) a grouping, and the display's viewport a pane whose children are the links in view
// (each a link with its text, its address as description and a press action that opens it).
void qnInstallAccessibleFactory(const QMetaObject& Window);
