// SPDX-License-Identifier: MIT
// The application-wide exception hook. The program's application object catches what
// escapes an event handler and hands it here; a failure that the socket layer learns
// asynchronously (a host name that cannot be resolved) is handed here through the event
// loop, never thrown through Qt code. The window installs its AppException as the hook.
#pragma once

#include <exception>
#include <functional>

namespace qnAppHook {

using Hook = std::function<void(std::exception_ptr)>;

// Installs the hook; an empty one removes it.
void SetExceptionHook(Hook hook);
// Hands an exception to the hook now (or writes it to stderr when no hook is installed).
void HandleException(std::exception_ptr e);
// Hands an exception to the hook from the event loop, after the current handler returns.
void PostException(std::exception_ptr e);

}  // namespace qnAppHook
