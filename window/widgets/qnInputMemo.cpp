// SPDX-License-Identifier: MIT
#include "qnInputMemo.h"

#include <QKeyEvent>

TqnInputMemo::TqnInputMemo(QWidget* Parent) : QPlainTextEdit(Parent) {}

void TqnInputMemo::keyPressEvent(QKeyEvent* Event)
{
    const int key = Event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (OnKeyDown)
        OnKeyDown(enter ? EnterKey : (key >= 0 && key <= 0xFFFF ? static_cast<uint16_t>(key) : 0),
                  Event->modifiers());
    if (enter) {
        Event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}
