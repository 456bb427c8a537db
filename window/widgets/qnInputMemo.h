// SPDX-License-Identifier: MIT
// The one-line input box below the bot list.
#pragma once

#include "qnInputHistory.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextFormat>

#include <cstdint>
#include <functional>
#include <string>

class QTextBlock;
class QTextDocument;

// The one-line input box: Enter (with any modifier, the keypad's too) never inserts a line
// break; every key press is reported to OnKeyDown first.
//
// A key costs the same whatever the line holds: the editor lays a paragraph out again whenever
// it changes, so a long line is kept in pieces of at most MaxPieceChars characters (paragraphs
// of the document joined by a soft break, which is no character of the text). Text() is the
// text without those breaks; a copy leaves them out too.
class TqnInputMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TqnInputMemo(QWidget* Parent = nullptr);
    // The key code reported for Enter and Return (the keyboard's code of the Enter key).
    static constexpr uint16_t EnterKey = 13;
    // Key is EnterKey for Enter and Return, the Qt key code (0 above 16 bits) otherwise.
    std::function<void(uint16_t Key, Qt::KeyboardModifiers Shift)> OnKeyDown;

    // The characters a piece of a long line is cut to, and the length at which a piece being
    // typed into is cut again: a key lays out at most MaxPieceChars characters (a few ms),
    // and a chat line of ordinary length stays one paragraph.
    static constexpr int PieceChars = 4096;
    static constexpr int MaxPieceChars = 2 * PieceChars;

    // The text as typed and pasted: line breaks as "\n", soft breaks left out.
    QString Text() const;
    // Visits the text as Text() makes it, a paragraph at a time, without making it whole: a
    // count over a text of megabytes costs no allocation of its size.
    void ForEachPiece(const std::function<void(QStringView Piece)>& Visit) const;
    // True when the line holds no text (costs nothing, whatever it holds).
    bool IsEmpty() const;
    // Replaces the text, the long lines in pieces; the caret at the end.
    void SetText(const QString& Text);
    // Inserts Text at the caret, the long lines in pieces.
    void InsertText(const QString& Text);

    // A paste (or drop) of text with a line break in it: Lines are its lines, an empty last
    // one (after a final line break) left out. True when the owner took them (to send them
    // line by line); false keeps them in the line, where they are pasted as usual.
    std::function<bool(const QStringList& Lines)> OnPasteLines;

    // The lines sent, per bot; the raw name of the bot they go to now (empty: none, no walk).
    TqnInputHistory History;
    std::function<std::string()> HistoryBot;
    // Remembers Line as sent to Bot; the message line's next walk starts from the newest.
    void Remember(const std::string& Bot, const QString& Line);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void insertFromMimeData(const QMimeData* Source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Up or Down as a step through the history; false when the key is the memo's own.
    bool WalkHistory(QKeyEvent* Event);
    // Left, Right, Backspace and Delete step over a soft break as over nothing.
    bool StepOverSoftBreak(QKeyEvent* Event);
    // Cuts Block into pieces when it has grown past MaxPieceChars.
    void CutLongPiece(const QTextBlock& Block);
    // The text between two positions of the document, soft breaks left out.
    QString TextBetween(int From, int To) const;
    // Shows Doc, set up as the one shown before (margin, font, options); the caret at the end.
    void ShowDocument(QTextDocument* Doc);

    // The document shown, and the other one: while a walk shows a line of the history, the
    // draft waits in the other as it was, so that a walk away and back costs no copy of it.
    QTextDocument* Docs_[2] = {nullptr, nullptr};
    QTextDocument* Spare() const { return document() == Docs_[0] ? Docs_[1] : Docs_[0]; }
};

// The block format property that marks a paragraph as continued by the next one (a soft break).
inline constexpr int SoftBreakProperty = QTextFormat::UserProperty + 1;
