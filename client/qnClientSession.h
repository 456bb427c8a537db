// SPDX-License-Identifier: MIT
// The logged-in protocol: after the login the server's message lines (grammar in
// qnMessageLine.h) become typed events (TqnSessionEvent) for the client's owner, and the
// server's requests are carried out here: a move (SRE) reconnects later, elsewhere or as
// another login; a log-off (SRC) and a login without the user protocol disconnect.
#pragma once

#include "qnTCPIP.h"

class TqnClientSession : public TqnClientProtocol {
public:
    // A line of the message phase: posts its event; a line of another code posts none.
    void HandleLine(TqnClient& Client, const std::string& Line) override;
    // The login is done: posts Granted or NotGranted, as the server granted the user protocol.
    void Start(TqnClient& Client) override;
    // A request is carried out as its event is delivered: what the server said before it is
    // shown first, and the owner reads the client as the request left it (the delay the
    // scheduler keeps, the host, port and login of the next try).
    void Deliver(TqnClient& Client, TqnSessionEvent& Event) override;
};
