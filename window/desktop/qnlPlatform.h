// SPDX-License-Identifier: MIT
// What the window system the program runs on lets a window do.
#pragma once

// False where the platform cannot place windows nor tell a window where it is (Wayland: the
// compositor alone chooses, and a window learns only the offset of its own decoration).
// Needs the application object.
bool qnlPlacesWindows();
