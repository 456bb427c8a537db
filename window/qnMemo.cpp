#include "qnMemo.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QString Lines(QString Text)
{
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Characters the text document takes as line or paragraph breaks would let a bot's text
    // pose as a line of its own (a fake "Server says:"); they show as the replacement mark.
    for (const char16_t c : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'})
        Text.replace(QChar(c), QChar(QChar::ReplacementCharacter));
    return Text;
}

} // namespace

TqnMemo::TqnMemo(QWidget* Parent) : QPlainTextEdit(Parent)
{
    // A display, not an editor: an undo history would only grow.
    setUndoRedoEnabled(false);
}

void TqnMemo::SetText(const QString& Text)
{
    // Lines still gathered would be replaced with the rest.
    HasPending_ = false;
    Pending_.clear();
    OpenEdit();
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    c.insertText(Lines(Text));
    Edited();
}

void TqnMemo::AddLine(const QString& Line)
{
    const QString line = Lines(Line);
    if (!HasPending_) {
        HasPending_ = true;
        PendingEndsEmpty_ = document()->lastBlock().length() <= 1;
        PendingBreaks_ = 0;
    }
    // A text that ends with a line break has an empty last block: the line fills it.
    if (PendingEndsEmpty_) {
        Pending_ += line;
        Pending_ += QLatin1Char('\n');
    } else {
        Pending_ += QLatin1Char('\n');
        Pending_ += line;
        PendingEndsEmpty_ = line.isEmpty() || line.endsWith(QLatin1Char('\n'));
    }
    PendingBreaks_ += 1 + static_cast<int>(line.count(QLatin1Char('\n')));
    // Far more lines than the scrollback keeps: only the newest can stay. The text kept
    // starts at a line break, so it begins a line of its own after the document's text.
    const int keep = maximumBlockCount();
    if (keep > 0 && PendingBreaks_ > 2 * keep) {
        qsizetype at = -1;
        for (int n = PendingBreaks_ - keep; n > 0; --n) at = Pending_.indexOf(QLatin1Char('\n'), at + 1);
        Pending_.remove(0, at);
        PendingBreaks_ = keep;
    }
    if (BatchDepth_ == 0) Flush();
    Edited();
}

void TqnMemo::Flush()
{
    if (!HasPending_) return;
    HasPending_ = false;
    QTextDocument* doc = document();
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setPosition(doc->characterCount() - 1);
    c.insertText(Pending_);
    Pending_.clear();
    // The oldest lines beyond the scrollback go in one cut: the document's own limit would
    // lay out every line it drops.
    const int excess = doc->blockCount() - maximumBlockCount();
    if (maximumBlockCount() > 0 && excess > 0) {
        QTextCursor cut(doc);
        cut.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    c.endEditBlock();
}

QString TqnMemo::LastLine() const
{
    const_cast<TqnMemo*>(this)->Flush();  // the gathered lines are part of the text
    QTextBlock b = document()->lastBlock();
    if (b.length() <= 1) b = b.previous();
    return b.isValid() ? b.text() : QString();
}

int TqnMemo::LineCount() const
{
    const_cast<TqnMemo*>(this)->Flush();
    return document()->blockCount() - (document()->lastBlock().length() <= 1 ? 1 : 0);
}

void TqnMemo::BeginBatch() { ++BatchDepth_; }

void TqnMemo::OpenEdit()
{
    if (BatchDepth_ == 0 || EditOpen_) return;
    EditOpen_ = true;
    QTextCursor(document()).beginEditBlock();
}

void TqnMemo::EndBatch()
{
    if (BatchDepth_ == 0) return;
    if (BatchDepth_ == 1) Flush();
    if (--BatchDepth_ > 0) return;
    if (EditOpen_) {
        EditOpen_ = false;
        QTextCursor(document()).endEditBlock();
    }
    if (BatchChanged_) Edited();
}

// The view follows the newest text, but only when there is new text: a quiet tick leaves
// the reader where he is.
void TqnMemo::Edited()
{
    if (BatchDepth_ > 0) {
        BatchChanged_ = true;
        return;
    }
    BatchChanged_ = false;
    moveCursor(QTextCursor::End);
}
