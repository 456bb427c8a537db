// SPDX-License-Identifier: MIT
#include "qnInputMemo.h"

#include <QKeyEvent>
#include <QTextCursor>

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
    if (WalkHistory(Event)) {
        Event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

bool TqnInputMemo::WalkHistory(QKeyEvent* Event)
{
    const bool up = Event->key() == Qt::Key_Up;
    if ((!up && Event->key() != Qt::Key_Down) || (Event->modifiers() & ~Qt::KeypadModifier)) return false;
    const std::string bot = HistoryBot ? HistoryBot() : std::string();
    if (bot.empty()) return false;
    // A text that wraps: Up and Down move between its lines first.
    QTextCursor c = textCursor();
    if (c.movePosition(up ? QTextCursor::Up : QTextCursor::Down)) return false;
    QString text;
    const QString current = document()->toRawText();
    if (!(up ? History.Older(bot, current, text) : History.Newer(bot, current, text))) return false;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    return true;
}
