// SPDX-License-Identifier: MIT
// What assistive technology (AT-SPI on Linux) is told about the window's own controls.
#pragma once

// Installs, once, the interfaces of the window's own classes: the window a frame
// (QAccessible::Window) whose children are its form's controls, the speed buttons and the
// link pictures push buttons whose press action clicks them, and a frame whose
// "qnlAccessibleRole" property says "Grouping" (the login panel) a grouping.
void qnInstallAccessibleFactory();
