// SPDX-License-Identifier: MIT
// A port on 127.0.0.1 that never answers a connection attempt, for the tests of connect
// timeouts and of attempts in progress.
#pragma once

#include "RawListener.h"
#include "TestPeer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <vector>

// A port on 127.0.0.1 whose connection attempts neither succeed nor fail: a listener that
// never accepts, its backlog filled.
class Blackhole {
public:
    bool Open()
    {
        if (!Listener_.Listen(0)) return false;
        Port = Listener_.Port;
        for (int k = 0; k < 8; ++k) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, Port);
            QTcpSocket* last = s.get();
            Fillers_.push_back(std::move(s));
            WaitUntil([] { return false; }, 300);
            if (last->state() == QAbstractSocket::ConnectingState) return true;
        }
        return false;
    }
    quint16 Port = 0;

private:
    RawListener Listener_;  // never accepts
    // Declared after the listener: the attempts end before it closes.
    std::vector<std::unique_ptr<QTcpSocket>> Fillers_;
};
