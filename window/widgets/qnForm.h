// SPDX-License-Identifier: MIT
// The widget that holds the window's form.
#pragma once

#include <QWidget>

// The form's controls at their designed places and sizes, in one widget of the form's fixed
// size. The window centres it where it is larger than the form (a compositor maximizes or
// fullscreens it on Wayland), so the controls move together and none is moved by hand.
// Assistive technology sees its controls as the window's own (qnAccessible).
class TqnForm : public QWidget {
    Q_OBJECT
public:
    explicit TqnForm(QWidget* Parent = nullptr) : QWidget(Parent) {}
};
