// SPDX-License-Identifier: MIT
#include "qnAppHook.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

namespace qnAppHook {
namespace {
// Keeps one process-wide hook and passes exceptions to it, at once or through the Qt event loop,
// with stderr as the fallback when the hook is empty.
Hook& CurrentHook()
{
    static Hook hook;
    return hook;
}
}  // namespace

void SetExceptionHook(Hook hook) { CurrentHook() = std::move(hook); }

void HandleException(std::exception_ptr e)
{
    if (const Hook& h = CurrentHook()) {
        h(e);
        return;
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        std::fprintf(stderr, "unhandled exception: %s\n", x.what());
    } catch (...) {
        std::fprintf(stderr, "unhandled exception\n");
    }
}

void PostException(std::exception_ptr e)
{
    // The hook is looked up when the queued call runs, so one installed after posting still
    // receives the exception.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [e] { HandleException(e); }, Qt::QueuedConnection);
    else
        HandleException(e);
}

}  // namespace qnAppHook
