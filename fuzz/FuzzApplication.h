// SPDX-License-Identifier: MIT
// The application object a fuzzer of the window needs, created once for the process on the
// offscreen platform.
#pragma once

#include "qnApplication.h"

#include <QByteArray>
#include <QtGlobal>

// The application lives until the process ends; the font library's caches that Qt filled
// are not freed then, which is no fault of the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

inline void StartFuzzApplication(char* Program)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char* argv[] = {Program, nullptr};
    new TqnApplication(argc, argv);
}
