// SPDX-License-Identifier: MIT
// The grouped speed buttons "connect" and "disconnect".
#pragma once

#include <QToolButton>

// A checkable tool button drawn raised while up and sunken while down (a pressed bevel, a
// lighter stippled face, the caption one pixel down and right), so that which of the group
// is down, that is whether the user is online, shows at a glance. Space and Return (the
// keypad's Enter too) click it, as they do a push button; the arrows do not.
class TqnSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TqnSpeedButton(QWidget* Parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    // A button of a group that takes the focus takes Tab's stop from the others, as radio
    // buttons do; push buttons keep theirs, and are reached one after the other.
    void focusInEvent(QFocusEvent* Event) override;
};
