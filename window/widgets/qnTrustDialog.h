// SPDX-License-Identifier: MIT
// The question asked when a secure server shows a key that nobody vouches for: no authority
// of the system signed its certificate and no key is pinned for its host and port. It shows
// what the user can compare with what the server's owner says (host and port, the key's
// SHA-256 fingerprint, the certificate's names and validity) and has two answers, trust or
// not; closing it is a no.
#pragma once

#include "qnTls.h"

#include <QMessageBox>

class QPushButton;

class TqnTrustDialog : public QMessageBox {
    Q_OBJECT
public:
    TqnTrustDialog(const TTlsPeer& Peer, QWidget* Parent);

    // Asks modally; true when the user trusts the server.
    bool Ask();
    // The text shown for Peer.
    static QString Text(const TTlsPeer& Peer);
    // The certificate's names as shown: a few, each cut and with control characters replaced,
    // so that a certificate with thousands of long names cannot fill the screen.
    static QString ShownNames(const TTlsPeer& Peer);

    QPushButton* btTrust = nullptr;
    QPushButton* btRefuse = nullptr;
};
