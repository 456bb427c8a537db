// SPDX-License-Identifier: MIT
// A resolver that hangs: every host-name lookup the client starts waits, on its worker
// thread, until the test answers it or the object goes (then it answers "not found"), like
// a name server that never answers. Header-only; the test links the client.
#pragma once

#include "qnNameLookup.h"

#include <QByteArrayList>
#include <QHostInfo>

#include <condition_variable>
#include <memory>
#include <mutex>

class HangingResolver {
public:
    HangingResolver()
    {
        TqnNameLookup::SetResolver([state = State_](const QByteArray& Name) {
            std::unique_lock<std::mutex> lock(state->Lock);
            state->Asked << Name;
            state->Changed.wait(lock, [&] { return state->Released; });
            return state->Answer;
        });
    }
    ~HangingResolver()
    {
        QHostInfo notFound;
        notFound.setError(QHostInfo::HostNotFound);
        Answer(notFound);
        TqnNameLookup::SetResolver({});
    }
    HangingResolver(const HangingResolver&) = delete;
    HangingResolver& operator=(const HangingResolver&) = delete;

    // Ends every waiting lookup, and every later one at once, with Info.
    void Answer(const QHostInfo& Info)
    {
        const std::lock_guard<std::mutex> lock(State_->Lock);
        State_->Answer = Info;
        State_->Released = true;
        State_->Changed.notify_all();
    }
    // The names asked so far.
    QByteArrayList Asked() const
    {
        const std::lock_guard<std::mutex> lock(State_->Lock);
        return State_->Asked;
    }

private:
    struct State {
        std::mutex Lock;
        std::condition_variable Changed;
        QByteArrayList Asked;
        QHostInfo Answer;
        bool Released = false;
    };
    std::shared_ptr<State> State_ = std::make_shared<State>();
};
