// SPDX-License-Identifier: MIT
// The window's fonts, loaded from their files so that the fixed layout looks the same on
// every machine: the bitmap "MS Sans Serif" (Debian's fonts-wine) and Liberation Sans
// (fonts-liberation2) in the place of "Arial". Without the files, outline fonts of the same
// character height stand in.
#pragma once

#include <QFont>

// "MS Sans Serif" whose characters are Height pixels high without internal leading (the
// form's measure): 11 gives the 8-point face (13-pixel cells), 13 the 10-point face (16).
// The bitmap face has no glyphs but these sizes: on a screen whose device pixel ratio is
// not 1 its glyphs would stay small while their spacing grows ("W e l c o m e"), so there a
// scalable face of similar metrics (Liberation Sans, Arial's metrics) of the same height
// stands in and scales with the window.
QFont qnlSansSerifFont(int Height, qreal DevicePixelRatio = 1.0);
// "ARIAL" of Height pixels (em size).
QFont qnlArialFont(int Height);
