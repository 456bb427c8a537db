// The window's two views as a user sees them: offline (the login panel shown, "disconnect"
// down) and online (the panel hidden, "connect" down). Header-only; the test links the window.
#pragma once

#include "untQnlClientU.h"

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
