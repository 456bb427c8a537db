// SPDX-License-Identifier: MIT
// Keeps the messages of the exceptions that reach the application's hook while it lives:
// "ESocketError: " + message for a socket exception, the bare message for any other.
#pragma once

#include "qnAppHook.h"
#include "qnSocketError.h"

#include <string>
#include <vector>

struct HookCatcher {
    HookCatcher()
    {
        qnAppHook::SetExceptionHook([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const ESocketError& x) {
                Messages.push_back(std::string("ESocketError: ") + x.what());
            } catch (const std::exception& x) {
                Messages.push_back(x.what());
            } catch (...) {
                Messages.push_back("?");
            }
        });
    }
    ~HookCatcher() { qnAppHook::SetExceptionHook({}); }
    HookCatcher(const HookCatcher&) = delete;
    HookCatcher& operator=(const HookCatcher&) = delete;

    std::vector<std::string> Messages;
};
