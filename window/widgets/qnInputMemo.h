// SPDX-License-Identifier: MIT
// The one-line input box below the bot list.
#pragma once

#include "qnInputHistory.h"

#include <QPlainTextEdit>

#include <cstdint>
#include <functional>
#include <string>

// The one-line input box: Enter (with any modifier, the keypad's too) never inserts a line
// break; every key press is reported to OnKeyDown first.
class TqnInputMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TqnInputMemo(QWidget* Parent = nullptr);
    // The key code reported for Enter and Return (the keyboard's code of the Enter key).
    static constexpr uint16_t EnterKey = 13;
    // Key is EnterKey for Enter and Return, the Qt key code (0 above 16 bits) otherwise.
    std::function<void(uint16_t Key, Qt::KeyboardModifiers Shift)> OnKeyDown;

    // The lines sent, per bot; the raw name of the bot they go to now (empty: none, no walk).
    TqnInputHistory History;
    std::function<std::string()> HistoryBot;
    // Remembers Line as sent to Bot; the message line's next walk starts from the newest.
    void Remember(const std::string& Bot, const QString& Line) { History.Add(Bot, Line); }

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    // Up or Down as a step through the history; false when the key is the memo's own.
    bool WalkHistory(QKeyEvent* Event);
};
