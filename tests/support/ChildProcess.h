// SPDX-License-Identifier: MIT
// Child processes of a test (the demo server, the program, Xvfb) end with the test.
#pragma once

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>

// A child process started with this ends with the test, also when the test is killed.
inline void EndWithTheTest(QProcess& Proc)
{
    Proc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
