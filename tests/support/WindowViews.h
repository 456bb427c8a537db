// SPDX-License-Identifier: MIT
// The window as a user sees and drives it: its two views, offline (the login panel shown,
// "disconnect" down) and online (the panel hidden, "connect" down), and the login panel.
// Header-only; the test links the window.
#pragma once

#include "untQnlClientU.h"

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

inline bool IsOnlineView(const TfrmQnlClientU& w)
{
    return w.Panel2->isHidden() && w.btConnect->isChecked() && !w.btDisconnect->isChecked();
}

inline bool IsOfflineView(const TfrmQnlClientU& w)
{
    return !w.Panel2->isHidden() && w.btDisconnect->isChecked() && !w.btConnect->isChecked();
}

// Fills the login panel as a user would (127.0.0.1, Port, Login, the password "pw") and clicks
// connect.
inline void ClickConnect(TfrmQnlClientU& w, quint16 Port, const QString& Login = QStringLiteral("bob"))
{
    w.edHost->setText(QStringLiteral("127.0.0.1"));
    w.edPort->setText(QString::number(Port));
    w.edLogin->setText(Login);
    w.edPassword->setText(QStringLiteral("pw"));
    w.btConnect->click();
}
