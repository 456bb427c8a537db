// SPDX-License-Identifier: MIT
// A TqnClient with its delivered events recorded, and small helpers the client tests share.
#pragma once

#include "Blackhole.h"
#include "TestPeer.h"
#include "qnSocket.h"
#include "qnTCPIP.h"

#include <QMetaType>
#include <QStringList>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::string)

struct Delivered {
    bool LoggedIn;
    std::string Name;
    std::string Data;
};

class ClientProbe {
public:
    ClientProbe()
        : Client([this](bool LoggedIn, const std::string& Name, const std::string& Data) {
              Events.push_back({LoggedIn, Name, Data});
          })
    {
    }

    // Polls the client until Count events named Name have been delivered.
    bool WaitFor(const std::string& Name, int Count = 1, int TimeoutMs = 10000)
    {
        return WaitUntil(
            [&] {
                Client.Poll();
                return this->Count(Name) >= Count;
            },
            TimeoutMs);
    }

    // Connects to 127.0.0.1 at Port and polls until the connection is up.
    bool ConnectTo(quint16 Port, const std::string& Host = "127.0.0.1")
    {
        if (!Client.Connect(Host, Port)) return false;
        CountReads();
        return WaitFor("Connect");
    }
    // Connects to Peer (listening) and waits until both ends have the connection.
    bool ConnectTo(TestPeer& Peer) { return ConnectTo(Peer.Port()) && Peer.WaitForConnection(); }

    // Counts the read notifications the client handles (bound again after every Connect).
    void CountReads()
    {
        Client.Socket->OnRead = [this](TClientSocket&, TCustomWinSocket& s) {
            Client.SocketRead(s);
            ++Reads;
            MaxHeld = std::max(MaxHeld, Client.Framer.Held().size());
        };
    }

    // Runs the event loop until the client has handled a read notification after Before.
    bool WaitForRead(int Before, int TimeoutMs = 10000)
    {
        return WaitUntil([&] { return Reads > Before; }, TimeoutMs);
    }

    int Count(const std::string& Name) const
    {
        int n = 0;
        for (const Delivered& e : Events) n += e.Name == Name;
        return n;
    }

    QStringList Names() const
    {
        QStringList names;
        for (const Delivered& e : Events) names << QString::fromStdString(e.Name);
        return names;
    }

    std::vector<std::string> DataOf(const std::string& Name) const
    {
        std::vector<std::string> data;
        for (const Delivered& e : Events)
            if (e.Name == Name) data.push_back(e.Data);
        return data;
    }

    std::vector<Delivered> Events;
    int Reads = 0;
    size_t MaxHeld = 0;
    TqnClient Client;
};

// Names of the events still queued in the client (not yet delivered).
inline QStringList QueuedNames(const TqnClient& Client)
{
    QStringList names;
    for (const TqnClientCBItem& e : Client.Events) names << QString::fromStdString(e.EventName);
    return names;
}
