// SPDX-License-Identifier: MIT
// The main of the tests that need the program's own application object (its exception hook
// takes what escapes an event handler, as in the program). Header-only; the test links the
// window.
#pragma once

#include "qnApplication.h"

#include <QTest>

// Runs the test object TTest under the program's application object; Setup, when given,
// runs once the application exists (a style, say).
template <class TTest>
int RunWithApplication(int Argc, char** Argv, void (*Setup)() = nullptr)
{
    TqnApplication app(Argc, Argv);
    if (Setup) Setup();
    TTest test;
    return QTest::qExec(&test, Argc, Argv);
}

#define QNL_APPLICATION_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char** argv) { return RunWithApplication<TestClass>(argc, argv); }
