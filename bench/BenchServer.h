// SPDX-License-Identifier: MIT
// What the benchmarks that drive the window share: failing at once, waiting in the event loop,
// and the demo bot server as a process of their own.
#pragma once

#include <QProcess>
#include <QString>

#include <functional>
#include <string>

namespace bench {

// Says why on standard error and ends the benchmark.
[[noreturn]] void Fail(const std::string& Why);

// Runs the event loop until Done() holds; false after TimeoutMs. Done is checked after every
// pass of the loop, which never blocks for long even when nothing else happens.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 300000);

// The demo bot server (the program in $QNL_DEMO_SERVER, else the one built beside the
// benchmarks) on a free port of 127.0.0.1, its log in LogPath; it ends with this process.
class DemoServer {
public:
    // With TlsDir, also a TLS port, with a self-signed certificate made there by openssl.
    explicit DemoServer(const QString& LogPath, const QString& TlsDir = QString());
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    quint16 Port = 0;
    quint16 TlsPort = 0;
    std::string TlsPin;  // "sha256/BASE64" of the TLS port's key

private:
    QProcess Proc_;
};

}  // namespace bench
