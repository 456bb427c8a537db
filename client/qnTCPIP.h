// SPDX-License-Identifier: MIT
// The bot-server connection: TqnClient owns the TCP connection, frames and queues lines,
// keeps the connection alive, runs the login conversation and then the logged-in protocol
// through its two line handlers, asks its reconnect scheduler when to try again, and reports
// everything as queued events that its owner receives, in order, from Poll.
#pragma once

#include "qnEvents.h"
#include "qnLineFramer.h"
#include "qnSCReconnect.h"
#include "qnTls.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QTimer;
class TClientSocket;
class TCustomWinSocket;
enum class TErrorEvent;
class TqnClient;

// The owner's callback: (LoggedIn, EventName, Data). EventName is one of the names in
// qnEvent (qnEvents.h).
using TqnClientEvent =
    std::function<void(bool LoggedIn, const std::string& EventName, const std::string& Data)>;

// One queued event: a named one, or a typed one of the logged-in protocol (Session set, no name).
struct TqnClientCBItem {
    bool LoggedIn = false;
    std::string EventName;
    std::string Data;
    std::unique_ptr<TqnSessionEvent> Session;
};

// A line handler: gets every received non-blank line of its phase (the login, or the message
// phase after it), untrimmed.
class TqnClientProtocol {
public:
    virtual ~TqnClientProtocol() = default;
    virtual void HandleLine(TqnClient& Client, const std::string& Line) = 0;
    // The login is complete; the message phase begins (after the "Login" event is posted).
    virtual void Start(TqnClient& /*Client*/) {}
    // Event, which this handler posted, is being delivered; the owner receives it next.
    virtual void Deliver(TqnClient& /*Client*/, TqnSessionEvent& /*Event*/) {}
};

// The login conversation: answers "send login:" and "send password:", loads the granted
// protocols and reports the login-complete marker ":)".
class TqnClientLogin : public TqnClientProtocol {
public:
    TqnClientLogin(std::string Login, std::string Password);
    void HandleLine(TqnClient& Client, const std::string& Line) override;

    std::string Login;
    std::string Password;
};

class TqnClient {
public:
    explicit TqnClient(TqnClientEvent OnEvent);
    ~TqnClient();
    TqnClient(const TqnClient&) = delete;
    TqnClient& operator=(const TqnClient&) = delete;

    // Keeps a non-empty trimmed Host and a positive Port, then starts a connection attempt.
    // True when the attempt could be started; its outcome arrives as events.
    bool Connect(const std::string& Host, int32_t Port);
    // Closes the connection, or ends an attempt still in progress, and stops every further
    // try; lines the socket already holds are handled first.
    void Disconnect();
    // Reports a Connect that returned false as an "Error" event (kind "ConnectError", code 0,
    // the text of LastError; kind "TlsError" for a secure connection refused before it started),
    // so that a failed start is never silent.
    void ReportConnectFailure();
    // Ends a connection whose way the network has taken (Why, the "Error" event's text): a loss
    // the user did not ask for, so the scheduler keeps its wish to restore it.
    void Lose(const std::string& Why);
    // The network is back: a try that is wanted is made at the next Poll instead of at the
    // scheduler's moment (it counts as one of its tries). True when one is wanted and possible.
    bool TryNow();
    bool Active() const;
    // The timer step: deliver the queued events, then keep-alive or a due reconnection.
    void Poll();
    // The moment (core clock, days) from which Poll next has work: 0 when it has some now
    // (events queued, bytes waiting to be read, a close to make); otherwise the earliest of the
    // keep-alive, the held remainder's grace and the scheduler's next try; infinity when no
    // moment is known (nothing wanted, or an attempt in progress, whose end is an event).
    double NextDue() const;
    // Queues Line and sends it at once while the socket is active; true when it was taken.
    // Not taken: no connection, a connection being closed for the send bound, or a line that
    // with its CR exceeds MaxSendLineBytes.
    bool SendLine(const std::string& Line);
    int QueueLine(const std::string& Line);
    // Bytes of lines taken that have not left for the network yet: queued, or held in the
    // socket's buffer because the system's buffer is full (the server does not read).
    std::size_t UnsentBytes() const;
    std::string PopOutLine();
    bool TakeKeepAlive();
    // Does the server announce one of the comma-text Names (ASCII case-insensitive)?
    bool HasProtocol(const std::string& Names) const;

    void SetHost(const std::string& Host);
    void SetPort(int32_t Port);
    void SetLogin(const std::string& Login);
    void SetPassword(const std::string& Password);
    // Silence in seconds after which a keep-alive line (one blank) is sent; by default
    // DefaultKeepAliveSeconds.
    void SetKeepAlive(int32_t Seconds);
    void SetAutoReconnect(bool Value);
    // TLS from the first byte for the next Connect (and for a server's move request).
    void SetTls(bool Value) { Tls = Value; }
    // Trusts the key Pin ("sha256/BASE64") for HostPort (TlsPinKey) from now on.
    void TrustKey(const std::string& HostPort, const std::string& Pin) { TrustedKeys[HostPort] = Pin; }
    // Refuses secure connections to HostPort (TlsPinKey) from now on.
    void RefuseKey(const std::string& HostPort) { RefusedKeys.insert(HostPort); }
    // Drops the connection and owes the server ForcedTriesOnRequest tries, the first after
    // Delay seconds (0 or less keeps the scheduler's first delay); Port 0 or less and an empty
    // Host keep the current ones. Returns the seconds until that first try as scheduled: never
    // below the scheduler's first delay.
    int32_t ReconnectLater(int32_t Delay, int32_t Port, const std::string& Host);
    int32_t ReconnectLaterAs(int32_t Delay, int32_t Port, const std::string& Host, const std::string& Login,
                             const std::string& Password);
    void LoginDone();
    // The server has prompted for the login: the login no longer waits against the connect
    // timeout (see LoginFailure::NoPrompt).
    void PromptHeard();
    void PostEvent(bool LoggedIn, const std::string& EventName, const std::string& Data);
    // Queues a typed event of the logged-in protocol, for OnSession.
    void PostSession(TqnSessionEvent Event);
    void DeliverEvents();

    // Handlers of the socket component's events, bound by Connect.
    void SocketLookup(TCustomWinSocket& Socket);
    void SocketConnecting(TCustomWinSocket& Socket);
    void SocketConnect(TCustomWinSocket& Socket);
    void SocketDisconnect(TCustomWinSocket& Socket);
    void SocketRead(TCustomWinSocket& Socket);
    void SocketWrite(TCustomWinSocket& Socket);
    void SocketError(TCustomWinSocket& Socket, TErrorEvent ErrorEvent, int32_t& ErrorCode);

    // Silence before a keep-alive line: one blank line a minute costs nothing and comes well
    // before the idle timeouts of the server and of the routers between close the connection.
    static constexpr int32_t DefaultKeepAliveSeconds = 60;
    // The tries owed to a server that asks the client to reconnect: it may be restarting, so
    // they are made whether or not reconnecting is switched on, at the scheduler's pace.
    static constexpr int32_t ForcedTriesOnRequest = 30;

    // The framing's limits, for the owner and the tests (see TqnLineFramer).
    static constexpr double HeldLineGraceSeconds = TqnLineFramer::GraceSeconds;
    static constexpr size_t MaxLineBytes = TqnLineFramer::MaxLineBytes;
    // The longest line SendLine takes, its CR included. Receivers hold a line in 64 KiB (this
    // client's framer, the demo server) and cut or drop a longer one, so it is not sent.
    static constexpr size_t MaxSendLineBytes = 64 * 1024;
    // Received bytes queued and not yet delivered, at most (roughly: one read may add a socket
    // buffer more). Past it, reading waits for the next Poll and a fast server waits for the
    // client, instead of the queue growing with what the server can send between two ticks.
    static constexpr size_t MaxQueuedBytes = 512 * 1024;
    // Bytes that may wait to be sent beyond what the system's socket buffer takes. A server
    // that stops reading while it makes the client answer would otherwise grow this without
    // end; past it the client reports the error and closes the connection at the next Poll.
    static constexpr size_t MaxUnsentBytes = 1024 * 1024;

    // Called when the client has work for the owner's next Poll that arose outside Poll: an
    // event posted, bytes received. The owner's timer may sleep until then or NextDue.
    std::function<void()> OnWake;

    // Fields, readable by the owner; declaration order follows the connection's data model.
    std::unique_ptr<TClientSocket> Socket;
    TqnClientEvent OnEvent;
    // The owner's callback for the typed events (TqnSessionEvent), delivered in order with
    // the named ones.
    std::function<void(const TqnSessionEvent& Event)> OnSession;
    std::string LastError;
    int32_t LastErrorCode = 0;
    std::string LastErrorKind;
    bool Connected = false;
    bool LoggedIn = false;
    std::deque<std::string> OutLines;
    std::deque<std::string> InLines;
    TqnLineFramer Framer;  // the received line not yet ended, and the framing's state
    double KeepAliveInterval = 0;
    double KeepAliveDue = 0;
    bool KeepAlivePending = false;
    std::string Host;
    int32_t Port = 0;
    std::string Login;
    std::string Password;
    std::unique_ptr<TqnClientProtocol> Protocol;  // the login conversation (TqnClientLogin)
    std::unique_ptr<TqnClientProtocol> Session;   // the logged-in protocol (TqnClientSession)
    std::vector<std::string> Protocols;           // of the latest connection; emptied when the next starts
    bool GotData = false;
    std::unique_ptr<TqnSCReconnect> Reconnect;
    std::deque<TqnClientCBItem> Events;
    bool Tls = false;
    // Pinned keys, TlsPinKey -> "sha256/BASE64": servers trusted by their key.
    std::map<std::string, std::string> TrustedKeys;
    // Servers (TlsPinKey) whose pins cannot be told apart: a secure Connect there is refused
    // (TlsError::PinConflict) before anything is sent.
    std::set<std::string> RefusedKeys;
    // The server of the latest secure attempt that was not trusted, and why.
    TTlsPeer TlsFailure;
    // The last non-blank line received during the login of the current connection, as received
    // (a line is at most MaxLineBytes): why a server that ends the login refused it.
    std::string LoginLine;

private:
    bool StartRefused_ = false;  // the latest Connect refused a secure connection (TlsFailure)
    void ReArmKeepAlive();
    void FireWrite();
    void BindSocketEvents();
    void UnbindSocketEvents();
    void Receive(std::string_view Bytes);
    // Reads what the socket already holds (bounded), then closes it; only while it is active.
    void CloseAfterReading();
    // Records an error (LastErrorKind, LastErrorCode, LastError) and posts its "Error" event.
    void ReportError(const char* Kind, int32_t Code, std::string Message);
    // Reports the login's end (kind LoginError, Code a LoginFailure) and has the next Poll
    // disconnect; what the server sends until then is dropped.
    void EndLogin(int32_t Code, std::string Message);
    // Is there a target, and no attempt in progress, so that a scheduled try can be made?
    bool CanTry() const;
    void HandleInLines();

    size_t QueuedBytes_ = 0;    // Data bytes (and a little per event) in Events
    bool ReadHeld_ = false;     // received bytes wait in the socket until Poll has delivered
    bool InReading = false;     // HandleInLines is running
    bool SendBlocked_ = false;  // the send bound was reached: the connection closes at the next Poll
    bool ClosingHere_ = false;  // this side closes the connection: the server did not end it
    bool LoginEnding_ = false;  // EndLogin was called: the connection closes at the next Poll
    std::string FirstBytes_;    // the connection's first bytes, up to TlsRecordSignatureBytes
    std::unique_ptr<QTimer> PromptWait_;  // from the connection to the first prompt
};
