// SPDX-License-Identifier: MIT
#include "qnInputMemo.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Edits text whose long lines are held as several short blocks. A block's SoftBreakProperty says
// that the next block continues the same line; without it, the block ends at a real line break.
// Text put in by InsertText is cut into such pieces, CutLongPiece divides one that has grown too
// long, and the reading methods leave soft breaks out, so callers see the lines whole. Keys pass
// from the hook to the history walk, then to the soft-break handling, and last to the base class.
// Two documents take turns on screen, so a draft can wait while history lines are shown.
bool IsSoft(const QTextBlock& Block) { return Block.blockFormat().boolProperty(SoftBreakProperty); }

// Marks the paragraph at Cursor as continued by the next one (Soft) or ended by a line break.
void SetSoft(QTextCursor& Cursor, bool Soft)
{
    QTextBlockFormat f = Cursor.blockFormat();
    if (f.boolProperty(SoftBreakProperty) == Soft) return;
    if (Soft)
        f.setProperty(SoftBreakProperty, true);
    else
        f.clearProperty(SoftBreakProperty);
    Cursor.setBlockFormat(f);
}

bool IsBreak(QChar C)
{
    return C == QLatin1Char('\n') || C == QLatin1Char('\r') || C == QChar::ParagraphSeparator ||
           C == QChar::LineSeparator;
}

// Where to cut Text at or before At without parting a surrogate pair.
qsizetype CutAt(QStringView Text, qsizetype At)
{
    // With a pair at indexes 9 and 10, a cut asked for at 10 is made at 9, so both halves go to
    // the later piece.
    if (At > 0 && At < Text.size() && Text[At - 1].isHighSurrogate() && Text[At].isLowSurrogate()) --At;
    return At;
}

}  // namespace

TqnInputMemo::TqnInputMemo(QWidget* Parent) : QPlainTextEdit(Parent)
{
    // QPlainTextEdit accepts only documents with a QPlainTextDocumentLayout, so both get one
    // before either is shown.
    for (QTextDocument*& doc : Docs_) {
        doc = new QTextDocument(this);
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    }
    setDocument(Docs_[0]);
}

// The document counts a separator after the last block too; the 1 taken off leaves it out.
QString TqnInputMemo::Text() const { return TextBetween(0, document()->characterCount() - 1); }

// Gives out the text piece by piece without joining it. Each view is valid only during its call,
// as it may point into a temporary string.
void TqnInputMemo::ForEachPiece(const std::function<void(QStringView Piece)>& Visit) const
{
    static const QString lineBreak(QLatin1Char('\n'));
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        Visit(b.text());
        if (b.next().isValid() && !IsSoft(b)) Visit(lineBreak);
    }
}

bool TqnInputMemo::IsEmpty() const { return document()->isEmpty(); }

// From and To are document positions, in which soft breaks count, though they add nothing to the
// result. With blocks "abc" and "def", the range 2 to 6 gives "cde" if the first is soft and
// "c\nde" if it is not.
QString TqnInputMemo::TextBetween(int From, int To) const
{
    QString out;
    if (To <= From) return out;
    out.reserve(To - From);
    for (QTextBlock b = document()->findBlock(From); b.isValid() && b.position() < To; b = b.next()) {
        const int start = std::max(From, b.position()) - b.position();
        const int end = std::min(To, b.position() + b.length() - 1) - b.position();
        out += QStringView(b.text()).mid(start, end - start);
        // The block's separator stands at its end; it is part of the range when To lies beyond.
        if (b.position() + b.length() - 1 < To && !IsSoft(b)) out += QLatin1Char('\n');
    }
    return out;
}

void TqnInputMemo::SetText(const QString& Text)
{
    QTextCursor c(document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    // The one paragraph that is left may still carry a soft mark, though nothing follows it now.
    SetSoft(c, false);
    c.endEditBlock();
    setTextCursor(c);
    InsertText(Text);
}

void TqnInputMemo::InsertText(const QString& Text)
{
    QTextCursor c = textCursor();
    c.beginEditBlock();
    c.removeSelectedText();
    // Stays where the insertion begins while text is added there, so the first piece can be found
    // again at the end.
    QTextCursor first(c);
    first.setKeepPositionOnInsert(true);
    // The paragraph the text goes into ends as it ended before: its ending goes with the tail.
    const bool tailSoft = IsSoft(c.block());
    const QStringView all(Text);
    qsizetype i = 0;
    // Each round takes text up to the next line break or up to PieceChars, whichever comes first,
    // and starts a new block unless the text is used up.
    while (i < all.size()) {
        qsizetype end = i;
        while (end < all.size() && end - i < PieceChars && !IsBreak(all[end])) ++end;
        end = CutAt(all, end);
        if (end > i) c.insertText(all.mid(i, end - i).toString());
        if (end == all.size()) break;
        const bool hard = IsBreak(all[end]);
        c.insertBlock();
        QTextCursor before(c);
        before.movePosition(QTextCursor::PreviousBlock);
        // The block just finished is soft if the piece was merely full, and hard if a break ended
        // it. The new block holds the tail and takes over the old ending: "x\ny" put into a soft
        // paragraph leaves "x" hard and "y" with the tail soft.
        SetSoft(before, !hard);
        SetSoft(c, tailSoft);
        // "\r\n" is passed over as one break, so "a\r\nb" goes on at index 3. A soft cut skips no
        // character.
        if (hard)
            end += all[end] == QLatin1Char('\r') && end + 1 < all.size() && all[end + 1] == QLatin1Char('\n')
                       ? 2
                       : 1;
        i = end;
    }
    c.endEditBlock();
    setTextCursor(c);
    // What stood before and after the caret may have made the first and the last piece long.
    CutLongPiece(first.block());
    // The caret is asked for again because the first cut may have moved it into a later block.
    CutLongPiece(textCursor().block());
}

void TqnInputMemo::CutLongPiece(const QTextBlock& Block)
{
    if (Block.length() - 1 <= MaxPieceChars) return;
    // Pieces of PieceChars from the paragraph's start; the last one keeps its ending. The caret
    // (a cursor of the document) moves with the text.
    const bool soft = IsSoft(Block);
    const int start = Block.position();
    const QString text = Block.text();
    QTextCursor c(document());
    c.beginEditBlock();
    qsizetype at = 0;
    int inserted = 0;
    // If PieceChars were 4 and MaxPieceChars 6, 14 characters would become pieces of 4, 4 and 6.
    // The indexes refer to the text copied before the cuts, so each separator already inserted is
    // added to the position: the second cut goes to start + 8 + 1.
    while (text.size() - at > MaxPieceChars) {
        const qsizetype cut = CutAt(text, at + PieceChars);
        c.setPosition(start + int(cut) + inserted);
        c.insertBlock();
        QTextCursor before(c);
        before.movePosition(QTextCursor::PreviousBlock);
        SetSoft(before, true);
        SetSoft(c, soft);
        ++inserted;
        at = cut;
    }
    c.endEditBlock();
}

void TqnInputMemo::Remember(const std::string& Bot, const QString& Line)
{
    History.Add(Bot, Line);
    Spare()->clear();  // the draft of a walk, if one was on
}

void TqnInputMemo::keyPressEvent(QKeyEvent* Event)
{
    const int key = Event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // The hook hears of each key first. Both Enter keys arrive as EnterKey; Qt's codes for keys
    // such as Delete or F3 do not fit 16 bits and arrive as 0.
    if (OnKeyDown)
        OnKeyDown(enter ? EnterKey : (key >= 0 && key <= 0xFFFF ? static_cast<uint16_t>(key) : 0),
                  Event->modifiers());
    // Enter goes no further than the hook, so it puts no line break into the text.
    if (enter) {
        Event->accept();
        return;
    }
    if (WalkHistory(Event) || StepOverSoftBreak(Event)) {
        Event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
    // A typed character can take the block over its limit.
    if (!Event->text().isEmpty()) CutLongPiece(textCursor().block());
}

// The positions before and after a soft break are the same place in the line the user sees. These
// keys therefore step over the break, which would otherwise cost a key press without visible
// effect or be deleted itself. False leaves the key to the base class.
bool TqnInputMemo::StepOverSoftBreak(QKeyEvent* Event)
{
    const Qt::KeyboardModifiers mods = Event->modifiers() & ~Qt::KeypadModifier;
    if (mods & ~Qt::ShiftModifier) return false;
    const QTextCursor::MoveMode mode = mods ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    QTextCursor c = textCursor();
    const QTextBlock b = c.block();
    const bool atStart = c.positionInBlock() == 0 && b.previous().isValid() && IsSoft(b.previous());
    const bool atEnd = c.positionInBlock() == b.length() - 1 && IsSoft(b) && b.next().isValid();
    switch (Event->key()) {
    case Qt::Key_Backspace:
        if (!atStart || c.hasSelection() || mods) return false;
        // From the start of "def" after a soft "abc", the cursor goes back over the break and
        // deletes the "c"; the break stays and the line remains "abdef".
        c.movePosition(QTextCursor::PreviousCharacter);
        c.deletePreviousChar();
        return true;
    case Qt::Key_Delete:
        if (!atEnd || c.hasSelection() || mods) return false;
        c.movePosition(QTextCursor::NextCharacter);
        c.deleteChar();
        return true;
    case Qt::Key_Left:
        if (!atStart || (c.hasSelection() && !mods)) return false;
        // Two steps: one over the break, one over the character before it.
        c.movePosition(QTextCursor::PreviousCharacter, mode, 2);
        break;
    case Qt::Key_Right:
        if (!atEnd || (c.hasSelection() && !mods)) return false;
        c.movePosition(QTextCursor::NextCharacter, mode, 2);
        break;
    case Qt::Key_Home: {
        // The start of the line: back over every piece of it.
        QTextBlock first = b;
        while (first.previous().isValid() && IsSoft(first.previous())) first = first.previous();
        if (first == b) return false;
        c.setPosition(first.position(), mode);
        break;
    }
    case Qt::Key_End: {
        QTextBlock last = b;
        while (IsSoft(last) && last.next().isValid()) last = last.next();
        if (last == b) return false;
        // The length includes the separator, so one less is the place behind the last character.
        c.setPosition(last.position() + last.length() - 1, mode);
        break;
    }
    default: return false;
    }
    setTextCursor(c);
    return true;
}

bool TqnInputMemo::WalkHistory(QKeyEvent* Event)
{
    const bool up = Event->key() == Qt::Key_Up;
    if ((!up && Event->key() != Qt::Key_Down) || (Event->modifiers() & ~Qt::KeypadModifier)) return false;
    const std::string bot = HistoryBot ? HistoryBot() : std::string();
    if (bot.empty()) return false;
    // A text that wraps: Up and Down move between its lines first.
    QTextCursor c = textCursor();
    // The cursor is a copy, so trying the move leaves the caret where it is; if it succeeds, the
    // base class makes the real move.
    if (c.movePosition(up ? QTextCursor::Up : QTextCursor::Down)) return false;
    // The draft is not copied: it waits in the other document until the walk comes back.
    QString text;
    if (!(up ? History.Older(bot, QString(), text) : History.Newer(bot, QString(), text))) return false;
    // Clearing comes before the swap here, as the spare document is about to be shown and the
    // draft becomes the spare. On the way back the swap comes first, so that the history line is
    // cleared and not the draft.
    if (up && History.Depth() == 1) {  // the walk starts at the text in the line
        Spare()->clear();
        ShowDocument(Spare());
    } else if (!up && !History.Walking()) {  // back at the draft
        ShowDocument(Spare());
        Spare()->clear();
        return true;
    }
    SetText(text);
    return true;
}

void TqnInputMemo::ShowDocument(QTextDocument* Doc)
{
    const QTextDocument* shown = document();
    // Margin and font belong to the document, not to the widget; without copying them the text
    // could change its look at the swap.
    Doc->setDocumentMargin(shown->documentMargin());
    Doc->setDefaultFont(shown->defaultFont());
    setDocument(Doc);
    moveCursor(QTextCursor::End);
}

void TqnInputMemo::insertFromMimeData(const QMimeData* Source)
{
    if (!Source || !Source->hasText()) return;
    const QString text = Source->text();
    if (OnPasteLines && std::any_of(text.begin(), text.end(), IsBreak)) {
        QStringList lines;
        const QStringView all(text);
        qsizetype start = 0;
        // Runs one past the end to collect a last line that has no break. "a\n\nb" gives "a", ""
        // and "b", while "a\n" gives only "a": a closing break adds no empty line.
        for (qsizetype i = 0; i <= all.size(); ++i) {
            if (i < all.size() && !IsBreak(all[i])) continue;
            if (i < all.size() || i > start) lines << all.mid(start, i - start).toString();
            if (i + 1 < all.size() && all[i] == QLatin1Char('\r') && all[i + 1] == QLatin1Char('\n')) ++i;
            start = i + 1;
        }
        // True means the handler has taken the lines, so nothing goes into the text; otherwise the
        // paste is inserted like any other.
        if (OnPasteLines(lines)) return;
    }
    InsertText(text);
    ensureCursorVisible();
}

QMimeData* TqnInputMemo::createMimeDataFromSelection() const
{
    const QTextCursor c = textCursor();
    auto* data = new QMimeData;
    // TextBetween leaves the soft breaks out, so a long line is copied without line breaks that
    // the user never typed.
    data->setText(TextBetween(c.selectionStart(), c.selectionEnd()));
    return data;
}
