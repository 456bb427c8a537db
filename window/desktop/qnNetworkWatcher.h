// SPDX-License-Identifier: MIT
// The network under the connection: addresses and routes coming and going, as the kernel's
// route socket (rtnetlink) tells them, and NetworkManager's word that the machine is connected
// again when it runs. Changed comes once the messages of one change are in; whether the change
// broke a connection or brought a way back is judged by Broken and Reachable, which ask the
// kernel which way a packet to the server would take now (no packet is sent).
//
// Chosen over Qt's QNetworkInformation and GLib's GNetworkMonitor by measurement
// (bench/bench_netwatch.cpp, rows N1 to N4 of bench/results.md): in a network namespace whose
// route went away and came back, Qt's glib backend reported nothing and its NetworkManager
// backend sees only what NetworkManager manages; GLib's monitor saw both, but loads GIO (tens
// of milliseconds and megabytes) for what one socket tells.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class QSocketNotifier;

class TqnNetworkWatcher : public QObject {
    Q_OBJECT
public:
    // Opens the route socket; listens to NetworkManager on the system bus when it is there.
    explicit TqnNetworkWatcher(QObject* Parent = nullptr);
    ~TqnNetworkWatcher() override;

    // The route socket is open.
    bool Active() const { return Fd_ >= 0; }

    // Why the TCP connection of Handle (a socket's descriptor) has lost its way: the server's
    // address has no route any more, or the route leaves from another address than the
    // connection's own (that address is gone); empty while the way is there.
    static QString Broken(intptr_t Handle);
    // A packet to Peer would find a way now.
    static bool Reachable(const QHostAddress& Peer);
    // The server's address of the TCP connection of Handle; null without one.
    static QHostAddress PeerOf(intptr_t Handle);

    // One change comes as several messages (a link, its addresses, its routes): they are
    // taken together when none has followed for this long.
    static constexpr int SettleMs = 50;

signals:
    void Changed();

private slots:
    void NetworkManagerState(uint State);

private:
    void Read();

    int Fd_ = -1;
    QSocketNotifier* Notifier_ = nullptr;
    QTimer Settle_;
};
