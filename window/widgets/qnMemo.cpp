// SPDX-License-Identifier: MIT
#include "qnMemo.h"

#include "qnLinks.h"
#include "qnWallClock.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace {

// A block's user state: -1 (the default) for the first piece of a line, this for the pieces
// that continue it.
constexpr int Continuation = 1;

// Text cut into its lines: "\r\n", "\r" and "\n" each end one.
QStringList SplitLines(QString Text)
{
    // Most lines hold none of the characters below: one scan, and the text as it is.
    const bool plain = std::none_of(Text.cbegin(), Text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\r' || u == u'\n' || u == u'\u2028' || u == u'\u2029' || u == u'\uFDD0' ||
               u == u'\uFDD1';
    });
    // Even a line without breaks passes through qnShowLinkHosts, so both ways out of this function
    // return hosts in the form that is opened.
    if (plain) return {qnShowLinkHosts(Text)};
    // The pair goes first: if "\r" were replaced before it, "a\r\nb" would become "a\n\nb" and
    // show an empty line between the two.
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Characters the text document takes as line or paragraph breaks would let a bot's text
    // pose as a line of its own (a fake "Server says:"); they show as the replacement mark.
    for (const char16_t c : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'})
        Text.replace(QChar(c), QChar(QChar::ReplacementCharacter));
    // The split keeps empty parts, so the list is never empty: "" gives one empty line and "a\n"
    // gives "a" and "". SetText and Append rely on this when they take back() and front().
    QStringList lines = Text.split(QLatin1Char('\n'));
    // A link's host is shown as it is opened, so that a look-alike of another shows as what it is.
    for (QString& line : lines) line = qnShowLinkHosts(line);
    return lines;
}

}  // namespace

TqnMemo::TqnMemo(QWidget* Parent) : QPlainTextEdit(Parent)
{
    // A display, not an editor: an undo history would only grow.
    setUndoRedoEnabled(false);
    // The pointer over a link shows a hand.
    viewport()->setMouseTracking(true);
    // LineLinks caches by block number and the focused link holds document positions; both go
    // stale with an edit, so each change of the document has to reach TextChanged.
    connect(document(), &QTextDocument::contentsChange, this, &TqnMemo::TextChanged);
}

void TqnMemo::SetMaxLines(int Lines)
{
    // The gathered lines go in first so that the new limit counts them too. Flush returns at once
    // when nothing is gathered, so the text already shown needs the Trim of its own.
    MaxLines_ = Lines;
    Flush();
    Trim();
}

int TqnMemo::AppendPieces(QString& Out, const QString& Line)
{
    // Cuts Line into blocks of at most PieceChars characters, joined by "\n", and returns how many
    // there are (1 for an empty line). A cut falls after the last blank in about the final fifth
    // of a piece: were PieceChars 1000, indexes 999 down to 801 are searched, and without a blank
    // the cut is at 1000. The blank stays with its piece, so joining the pieces gives the line
    // back unchanged.
    const qsizetype size = Line.size();
    qsizetype at = 0;
    int pieces = 1;
    while (size - at > PieceChars) {
        qsizetype end = at + PieceChars;
        for (qsizetype i = end - 1; i > end - PieceChars / 5; --i)
            if (Line[i] == QLatin1Char(' ') || Line[i] == QLatin1Char('\t')) {
                end = i + 1;
                break;
            }
        if (Line[end - 1].isHighSurrogate()) --end;  // a character stays whole
        Out += QStringView(Line).mid(at, end - at);
        Out += QLatin1Char('\n');
        at = end;
        ++pieces;
    }
    Out += QStringView(Line).mid(at);
    return pieces;
}

void TqnMemo::MarkPieces(int FirstBlock, std::size_t FirstLine)
{
    // Walks the blocks in step with Lines_, so FirstBlock must be the first block of line
    // FirstLine and the Blocks counts must already match the document. First pieces are set to -1
    // explicitly, so no block keeps a mark from text that stood there before.
    QTextBlock b = document()->findBlockByNumber(FirstBlock);
    for (std::size_t i = FirstLine; i < Lines_.size(); ++i)
        for (int k = 0; k < Lines_[i].Blocks && b.isValid(); ++k, b = b.next())
            b.setUserState(k == 0 ? -1 : Continuation);
}

void TqnMemo::SetText(const QString& Text)
{
    // Lines still gathered would be replaced with the rest.
    HasPending_ = false;
    Pending_.clear();
    PendingChars_ = 0;
    MarkerAt_ = -1;
    MarkerChars_ = 0;
    QStringList lines = SplitLines(Text);
    if (Timestamps_) Stamp(lines);
    // Only the newest lines that the scrollback keeps, at least the last.
    qsizetype first = lines.size() - 1;
    // Counts back from the newest line and stops before the one that would pass the bound. With
    // MaxLines_ 3 and five lines, first goes from 4 to 3 to 2 and stops, as a fourth line would be
    // too many. The last line is taken whatever its length.
    int64_t chars = lines.back().size();
    while (first > 0 && !OverBound(lines.size() - first + 1, chars + lines[first - 1].size()))
        chars += lines[--first].size();
    QString text;
    Lines_.clear();
    for (qsizetype i = first; i < lines.size(); ++i) {
        if (i > first) text += QLatin1Char('\n');
        Lines_.push_back({AppendPieces(text, lines[i]), static_cast<int>(lines[i].size())});
    }
    Chars_ = chars;
    // Within a batch this opens the edit block that lasts until EndBatch, so it has to come before
    // the first change to the document.
    OpenEdit();
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    c.insertText(text);
    MarkPieces(0, 0);
    FromTop_ = true;
    ReplacedNow_ = true;
    NotesFirst_ = 0;
    Edited();
}

void TqnMemo::AddLine(const QString& Line)
{
    // In a batch, lines added after SetText belong to the replaced text, and the view still starts
    // at its top. ReplacedNow_ is cleared once Edited runs outside a batch; from then on an added
    // line makes the view follow the end.
    if (!ReplacedNow_) FromTop_ = false;
    Append(Line);
}

void TqnMemo::AddNote(const QString& Line)
{
    if (FromTop_ && MarkerAt_ < 0) {
        QStringList lines = SplitLines(Line);
        if (Timestamps_) Stamp(lines);
        // The view stays on the replaced text's first line: below the text the note would be
        // out of sight (a welcome text fills the view). It stands first, after the notes
        // before it, and the text follows.
        Flush();
        // Text() leaves the piece breaks out, so this split gives whole lines, and SetText cuts
        // them into pieces afresh.
        QStringList all = Text().split(QLatin1Char('\n'));
        // NotesFirst_ counts the note lines already on top, so notes keep their order: text A, B
        // with note N1 becomes N1, A, B, and a second note N2 makes it N1, N2, A, B. The minimum
        // keeps the index valid if the text has become shorter.
        const qsizetype at = std::min<qsizetype>(NotesFirst_, all.size());
        for (qsizetype i = 0; i < lines.size(); ++i) all.insert(at + i, lines[i]);
        const bool stamps = Timestamps_, replacedNow = ReplacedNow_;
        const qsizetype notes = at + lines.size();
        Timestamps_ = false;  // the note's lines are stamped, the text's were
        SetText(all.join(QLatin1Char('\n')));
        // SetText resets NotesFirst_ and changes ReplacedNow_, so the saved values are put back
        // after it; otherwise the next note would go above this one.
        Timestamps_ = stamps;
        ReplacedNow_ = replacedNow;
        NotesFirst_ = notes;
        return;
    }
    Append(Line);
}

void TqnMemo::Append(const QString& Line)
{
    // Gathers the lines in Pending_; outside a batch they go into the document at once, within one
    // they wait for a Flush, so many lines cost one insertion.
    QStringList lines = SplitLines(Line);
    if (Timestamps_) Stamp(lines);
    if (!HasPending_) {
        HasPending_ = true;
        PendingReplaces_ = false;
        PendingChars_ = 0;
        // A text that ends with a line break has an empty last line: the line fills it.
        PendingFillsLast_ = Lines_.back().Chars == 0;
        // The empty entry stands for the document's empty last line, so the branch below fills it
        // and puts a new empty line after it. A text "A", "" with "B" added becomes "A", "B", "",
        // while "A" alone becomes "A", "B": the text keeps its final line break if it had one.
        if (PendingFillsLast_) Pending_.append(QString());
    }
    if (!Pending_.isEmpty() && Pending_.back().isEmpty()) {
        Pending_.back() = lines.front();
        Pending_.append(lines.mid(1));
        Pending_.append(QString());
    } else {
        Pending_.append(lines);
    }
    for (const QString& l : lines) PendingChars_ += l.size();
    // Far more than the scrollback keeps: only the newest can stay, and they replace the text.
    if ((MaxLines_ > 0 && Pending_.size() > 2 * static_cast<qsizetype>(MaxLines_)) ||
        PendingChars_ > 2 * static_cast<int64_t>(MaxChars)) {
        // Waiting for twice the bound keeps this cut rare, so its cost is spread over many lines.
        // With MaxLines_ 100 it starts at 201 gathered lines and leaves 100. As a gathered line
        // had to go, nothing older in the document can stay either, hence PendingReplaces_.
        qsizetype drop = 0;
        while (Pending_.size() - drop > 1 && OverBound(Pending_.size() - drop, PendingChars_))
            PendingChars_ -= Pending_[drop++].size();
        Pending_.remove(0, drop);
        PendingReplaces_ = true;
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
    // One edit block around removal, insertion, marking and trimming makes them a single change to
    // the document, laid out once.
    c.beginEditBlock();
    if (PendingReplaces_) {
        c.select(QTextCursor::Document);
        c.removeSelectedText();
        Lines_.assign(1, LineInfo{1, 0});
        Chars_ = 0;
        // The emptied document still has one empty block, which the first gathered line fills; a
        // leading line break would leave an empty line on top.
        PendingFillsLast_ = true;
        MarkerAt_ = -1;
        MarkerChars_ = 0;
    }
    // The number of the first block the insertion creates. In a document of 3 blocks that is block
    // 3, with the text starting with a line break; when the empty last line is filled it is block
    // 2, and no break comes first.
    int firstBlock = doc->blockCount();
    std::size_t firstLine = Lines_.size();
    if (PendingFillsLast_) {
        --firstBlock;
        --firstLine;
        Lines_.pop_back();  // empty: no characters to count off
    }
    QString text;
    for (qsizetype i = 0; i < Pending_.size(); ++i) {
        if (i > 0 || !PendingFillsLast_) text += QLatin1Char('\n');
        Lines_.push_back({AppendPieces(text, Pending_[i]), static_cast<int>(Pending_[i].size())});
        Chars_ += Pending_[i].size();
    }
    Pending_.clear();
    PendingChars_ = 0;
    c.movePosition(QTextCursor::End);
    c.insertText(text);
    // The marks need the new blocks in place and Trim not yet run, since a cut at the front would
    // shift both firstBlock and firstLine.
    MarkPieces(firstBlock, firstLine);
    if (MarkerPending_) {
        MarkerPending_ = false;
        // MarkerAt_ is an index into Lines_, so whatever removes lines before it has to move it
        // along, as Trim does.
        MarkerAt_ = static_cast<std::ptrdiff_t>(Lines_.size()) - 1;
        MarkerChars_ = Lines_.back().Chars;
    }
    Trim();
    c.endEditBlock();
}

bool TqnMemo::OverBound(int64_t Lines, int64_t Chars) const
{
    // A MaxLines_ of 0 or less means no limit on lines; the limit on characters holds in either
    // case.
    return (MaxLines_ > 0 && Lines > MaxLines_) || Chars > MaxChars;
}

// The oldest lines beyond the scrollback go in one cut: the document's own limit would lay
// out every block it drops, and counts blocks, not lines.
void TqnMemo::Trim()
{
    // The marker counts neither as a line nor in characters, so it pushes no text out: with
    // MaxLines_ 100, 101 lines including the marker all stay. Once the marker itself is the oldest
    // and goes, MarkerAt_ falls from 0 to -1 and later rounds count normally. The last line left
    // is never dropped.
    int blocks = 0;
    const auto marker = [this] { return MarkerAt_ >= 0 ? 1 : 0; };
    while (Lines_.size() > 1 &&
           OverBound(static_cast<int64_t>(Lines_.size()) - marker(), Chars_ - (MarkerAt_ >= 0 ? MarkerChars_ : 0))) {
        blocks += Lines_.front().Blocks;
        Chars_ -= Lines_.front().Chars;
        Lines_.pop_front();
        if (MarkerAt_ == 0) MarkerChars_ = 0;
        if (MarkerAt_ >= 0) --MarkerAt_;
    }
    if (blocks == 0) return;
    QTextDocument* doc = document();
    QTextCursor cut(doc);
    // A new cursor stands at position 0, so keeping the anchor selects everything up to the first
    // block that stays, its preceding break included. That block exists because at least one line
    // remains.
    cut.setPosition(doc->findBlockByNumber(blocks).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
}

QString TqnMemo::DocLineFromEnd(std::size_t K) const
{
    // Steps back over the blocks of the K newer lines, then to the first piece of the wanted one,
    // and joins its pieces. The cost grows with K, so this suits lines near the end.
    if (K >= Lines_.size()) return QString();
    QTextBlock b = document()->lastBlock();
    for (std::size_t i = 0; i < K; ++i)
        for (int k = 0; k < Lines_[Lines_.size() - 1 - i].Blocks; ++k) b = b.previous();
    const int blocks = Lines_[Lines_.size() - 1 - K].Blocks;
    for (int k = 1; k < blocks; ++k) b = b.previous();
    QString line = b.text();
    for (int k = 1; k < blocks; ++k) line += (b = b.next()).text();
    return line;
}

QString TqnMemo::LineFromEnd(std::size_t K) const
{
    // K counts from the newest line, and gathered lines are newer than those in the document. With
    // 3 gathered lines, K = 3 is the document's last line, or the one before it when the first
    // gathered line is to fill an empty last line.
    const std::size_t pending = HasPending_ ? static_cast<std::size_t>(Pending_.size()) : 0;
    if (K < pending) return Pending_[static_cast<qsizetype>(pending - 1 - K)];
    return DocLineFromEnd(K - pending + (HasPending_ && PendingFillsLast_ ? 1 : 0));
}

std::size_t TqnMemo::TotalLines() const
{
    // The count the text would have if the gathered lines went in now, before trimming. Five lines
    // in the document with an empty last one and two gathered give 5 - 1 + 2 = 6.
    if (!HasPending_) return Lines_.size();
    if (PendingReplaces_) return static_cast<std::size_t>(Pending_.size());
    return Lines_.size() - (PendingFillsLast_ ? 1 : 0) + static_cast<std::size_t>(Pending_.size());
}

QString TqnMemo::LastLine() const
{
    const QString last = LineFromEnd(0);
    // An empty last line comes from a final line break, so the line before it is taken. The check
    // on TotalLines() keeps LineFromEnd from being asked for a line that is not there.
    const QString line = last.isEmpty() && TotalLines() > 1 ? LineFromEnd(1) : last;
    const auto digit = [&](int i) { return line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'); };
    if (Timestamps_ && line.size() >= 6 && digit(0) && digit(1) && line[2] == QLatin1Char(':') && digit(3) &&
        digit(4) && line[5] == QLatin1Char(' '))
        return line.mid(6);
    return line;
}

void TqnMemo::Stamp(QStringList& Lines)
{
    // Empty text gets no stamp and leaves StampDay_ alone, so clearing the memo does not put a
    // date line into it.
    if (std::all_of(Lines.cbegin(), Lines.cend(), [](const QString& l) { return l.isEmpty(); })) return;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(qnWallClock::MSecsSinceEpoch(qnWallClock::Now()));
    const QString stamp = now.time().toString(QStringLiteral("HH:mm "));
    for (QString& line : Lines)
        if (!line.isEmpty()) line.prepend(stamp);
    // The date line comes after the loop so that it gets no time of its own. The first stamp finds
    // no valid StampDay_ and adds none. The list may grow by one here, so callers must take its
    // size after this call.
    if (StampDay_.isValid() && now.date() != StampDay_)
        Lines.prepend(QStringLiteral("-- ") + QLocale().toString(now.date(), QLocale::LongFormat) +
                      QStringLiteral(" --"));
    StampDay_ = now.date();
}

bool TqnMemo::ContinuesLine(const QTextBlock& Block) { return Block.userState() == Continuation; }

QMenu* TqnMemo::CreateContextMenu(QWidget* Parent)
{
    auto* menu = new QMenu(Parent);
    // The link is taken out of MenuLink_, so it serves this one menu and a later one does not
    // offer it again. The actions hold copies, because the text may change while the menu is open.
    if (const std::optional<TLink> link = std::exchange(MenuLink_, std::nullopt)) {
        menu->addAction(QStringLiteral("&Open link"), this, [this, l = *link] { OpenLink(l); });
        menu->addAction(QStringLiteral("Copy link &address"), this,
                        [address = link->Address] { QGuiApplication::clipboard()->setText(address); });
        menu->addSeparator();
    }
    QAction* copyAction = menu->addAction(QStringLiteral("&Copy"), this, &TqnMemo::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(textCursor().hasSelection());
    menu->addAction(QStringLiteral("Select &all"), this, &TqnMemo::selectAll)->setShortcut(QKeySequence::SelectAll);
    menu->addAction(QStringLiteral("&Find"), this, &TqnMemo::FindRequested)->setShortcut(QKeySequence::Find);
    menu->addSeparator();
    menu->addAction(QStringLiteral("C&lear"), this, [this] { SetText(QString()); });
    return menu;
}

void TqnMemo::contextMenuEvent(QContextMenuEvent* Event)
{
    // A menu opened with the mouse is about the link under the pointer, one opened from the
    // keyboard about the focused link. LinkAt expects viewport coordinates.
    MenuLink_ = Event->reason() == QContextMenuEvent::Mouse
                    ? LinkAt(viewport()->mapFromGlobal(Event->globalPos()))
                    : FocusedLink_;
    QMenu* menu = CreateContextMenu(this);
    // popup() returns while the menu is still open, so the menu has to delete itself; otherwise
    // each one would stay until its parent goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(Event->globalPos());
}

// An empty last line is not counted: "A\nB\n" has two lines and an empty memo none.
int TqnMemo::LineCount() const { return static_cast<int>(TotalLines()) - (LineFromEnd(0).isEmpty() ? 1 : 0); }

QString TqnMemo::Text() const
{
    // Reads the document and the gathered lines without a Flush, so it can be const and moves no
    // caret. When the gathered lines are to replace the document, its text is left out.
    QString text;
    if (!HasPending_ || !PendingReplaces_) {
        text.reserve(document()->characterCount());
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            if (b != document()->begin() && b.userState() != Continuation) text += QLatin1Char('\n');
            text += b.text();
        }
    }
    if (!HasPending_) return text;
    // If the gathered lines fill the empty last line, the document's text already ends with the
    // break that belongs before them.
    if (!PendingReplaces_ && !PendingFillsLast_) text += QLatin1Char('\n');
    return text + Pending_.join(QLatin1Char('\n'));
}

QMimeData* TqnMemo::createMimeDataFromSelection() const
{
    const QTextCursor c = textCursor();
    const int start = c.selectionStart();
    const int end = c.selectionEnd();
    QString text;
    for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
        const int from = std::max(start - b.position(), 0);
        // A block's length includes its separator, so length() - 1 is the end of its text. Line
        // breaks are added separately, and only before a block that begins a line, so a long line
        // is copied without its piece breaks.
        const int to = std::min(end - b.position(), b.length() - 1);
        if (b.position() > start && b.userState() != Continuation) text += QLatin1Char('\n');
        if (to > from) text += b.text().mid(from, to - from);
    }
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

void TqnMemo::BeginBatch() { ++BatchDepth_; }

void TqnMemo::OpenEdit()
{
    // Opened at the first change that asks for it, so a batch that changes nothing leaves the
    // document alone. EditOpen_ keeps it to one per batch, matched by the single endEditBlock in
    // EndBatch.
    if (BatchDepth_ == 0 || EditOpen_) return;
    EditOpen_ = true;
    QTextCursor(document()).beginEditBlock();
}

void TqnMemo::EndBatch()
{
    if (BatchDepth_ == 0) return;
    // The lines go in while the depth is still 1, inside the edit block if one is open. Edited
    // comes last, when the depth is 0 and the block is closed, so the caret moves in the finished
    // text. A call without a matching BeginBatch does nothing.
    if (BatchDepth_ == 1) Flush();
    if (--BatchDepth_ > 0) return;
    if (EditOpen_) {
        EditOpen_ = false;
        QTextCursor(document()).endEditBlock();
    }
    if (BatchChanged_) Edited();
}

// The view follows the newest text, but only when there is new text: a quiet tick leaves
// the reader where he is. A replaced text is read from its first line.
void TqnMemo::Edited()
{
    // Within a batch only the fact of a change is noted; EndBatch calls again, and the view then
    // moves once. ReplacedNow_ stays set until that call.
    if (BatchDepth_ > 0) {
        BatchChanged_ = true;
        return;
    }
    BatchChanged_ = false;
    ReplacedNow_ = false;
    moveCursor(FromTop_ ? QTextCursor::Start : QTextCursor::End);
}

void TqnMemo::RemoveMarker()
{
    if (MarkerAt_ < 0) return;
    const auto at = static_cast<std::size_t>(MarkerAt_);
    int block = 0;
    for (std::size_t i = 0; i < at; ++i) block += Lines_[i].Blocks;
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlockByNumber(block);
    const QTextBlock last = doc->findBlockByNumber(block + Lines_[at].Blocks - 1);
    QTextCursor c(doc);
    if (last.next().isValid()) {
        // With a block after it, the marker goes together with the break that follows: for "a",
        // "m", "b" at positions 0, 2 and 4, the range 2 to 4 is removed.
        c.setPosition(first.position());
        c.setPosition(last.next().position(), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    } else if (first.previous().isValid()) {
        // The line before keeps its piece mark, which the merge would take from the marker.
        const int state = first.previous().userState();
        // As the last line it has no break after it, so the one before goes instead: for "a", "m"
        // the range 1 to 3 is removed, leaving "a" without an empty line below.
        c.setPosition(first.previous().position() + first.previous().length() - 1);
        c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        c.block().setUserState(state);
    } else {
        c.select(QTextCursor::Document);
        c.removeSelectedText();
    }
    Chars_ -= Lines_[at].Chars;
    if (Lines_.size() > 1)
        Lines_.erase(Lines_.begin() + MarkerAt_);
    else
        Lines_.assign(1, LineInfo{1, 0});
    // Cleared only now, since the erase above still needs the index.
    MarkerAt_ = -1;
    MarkerChars_ = 0;
}

void TqnMemo::MarkNewSince(const QString& Text)
{
    // The lines gathered so far stand before the marker.
    Flush();
    OpenEdit();
    RemoveMarker();
    // Flush takes the last line it has added for the marker. The text is therefore flushed by
    // itself: lines gathered earlier are already in, and the second Flush leaves none waiting that
    // a later line could join.
    MarkerPending_ = true;
    AddLine(Text);
    Flush();
}

// ---------------------------------------------------------------------------------------
// Links

const QList<TqnMemo::TLink>& TqnMemo::LineLinks(const QTextBlock& Block) const
{
    QTextBlock first = Block;
    while (ContinuesLine(first) && first.previous().isValid()) first = first.previous();
    // The line's first block is the key, so all its pieces share one entry. The number stays right
    // because TextChanged clears the cache on every edit. The returned list is overwritten by a
    // call for another line.
    if (first.blockNumber() == CachedLine_) return CachedLinks_;
    CachedLine_ = first.blockNumber();
    CachedLinks_.clear();
    // The line's pieces joined; where each piece starts in the line and in the document.
    QString line;
    QList<std::pair<qsizetype, int>> pieces;
    for (QTextBlock b = first; b.isValid() && (b == first || ContinuesLine(b)); b = b.next()) {
        pieces.append({line.size(), b.position()});
        line += b.text();
    }
    // The document position of the line's character At; After: of the place after At - 1.
    const auto position = [&](qsizetype At, bool After) {
        // A link's end belongs to the piece of its last character. Say a piece of 1000 characters
        // starts at position 100 and the next at 1101: a link over characters 990 to 999 ends at
        // At = 1000, so key 999 gives 100 + 999 + 1 = 1100. Looking up 1000 itself would give
        // 1101, in the next block.
        const qsizetype key = After ? At - 1 : At;
        auto it =
            std::upper_bound(pieces.cbegin(), pieces.cend(), key,
                             [](qsizetype k, const std::pair<qsizetype, int>& p) { return k < p.first; });
        --it;
        return int(it->second + (key - it->first)) + (After ? 1 : 0);
    };
    // Lines already read keep what was found in them while they are in the display, the
    // cache bounded as the scrollback is.
    auto found = FoundIn_.constFind(line);
    if (found == FoundIn_.cend()) {
        // Results are kept by the line's text, with places relative to the line, so they stay
        // right when the line moves. When the total would pass MaxChars the whole store is
        // emptied, and lines in view are read again when next asked for.
        if (FoundChars_ + line.size() > MaxChars) {
            FoundIn_.clear();
            FoundChars_ = 0;
        }
        FoundChars_ += line.size();
        found = FoundIn_.insert(line, qnFindLinks(line));
    }
    for (const TqnLink& l : *found)
        CachedLinks_.append({position(l.Start, false), position(l.Start + l.Length, true),
                             line.mid(l.Start, l.Length), l.Address, QRect()});
    return CachedLinks_;
}

QList<TqnMemo::TLinkPart> TqnMemo::LinkRects(const QTextBlock& Block, const TLink& Link) const
{
    QList<TLinkPart> rects;
    // Gives one rectangle for each wrapped row of the link within Block. A link cut across two
    // pieces is clipped to this one, so its other part needs a call with the other block.
    const int from = std::max(Link.From - Block.position(), 0);
    const int to = std::min(Link.To - Block.position(), Block.length() - 1);
    const QTextLayout* layout = Block.layout();
    if (from >= to || !layout || !Block.isVisible()) return rects;
    const QPointF origin =
        blockBoundingGeometry(Block).translated(contentOffset()).topLeft() + layout->position();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int start = std::max(from, line.textStart());
        const int end = std::min(to, line.textStart() + line.textLength());
        if (start >= end) continue;
        const qreal x1 = line.cursorToX(start);
        const qreal x2 = line.cursorToX(end);
        // In right-to-left text the end can lie left of the start, hence the minimum and the
        // absolute width.
        rects.append(
            {QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()),
             line.ascent()});
    }
    return rects;
}

QList<TqnMemo::TLink> TqnMemo::LinksInView() const
{
    QList<TLink> links;
    const QRect view = viewport()->rect();
    for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        if (blockBoundingGeometry(b).translated(contentOffset()).top() > view.bottom()) break;
        for (const TLink& l : LineLinks(b)) {
            const QList<TLinkPart> rects = LinkRects(b, l);
            if (rects.isEmpty()) continue;
            const QRect r = rects.front().Rect.toAlignedRect() & view;
            if (r.isEmpty()) continue;
            if (!links.isEmpty() && links.back() == l) continue;  // its part in the line's next piece
            links.append(l);
            links.back().Rect = r;
        }
    }
    return links;
}

std::optional<TqnMemo::TLink> TqnMemo::LinkAt(const QPoint& Point) const
{
    // cursorForPosition gives the nearest place in the text even for a point beside or below it,
    // so the rectangles decide whether the point is really on the link.
    const QTextBlock block = cursorForPosition(Point).block();
    if (!block.isValid()) return std::nullopt;
    for (const TLink& l : LineLinks(block))
        for (const TLinkPart& part : LinkRects(block, l))
            if (part.Rect.contains(Point)) return l;
    return std::nullopt;
}

std::optional<TqnMemo::TLink> TqnMemo::LinkBeside(int At, bool Forward) const
{
    // Only the block lookup uses the clamped position; the comparisons use At as given, so
    // characterCount() lies after every link. They are strict, so passing a link's own From finds
    // its neighbour and not the link itself.
    QTextBlock b = document()->findBlock(std::clamp(At, 0, document()->characterCount() - 1));
    while (b.isValid()) {
        const QList<TLink>& links = LineLinks(b);
        if (Forward) {
            for (const TLink& l : links)
                if (l.From > At) return l;
            // Skips the other pieces of this line, whose links were all seen already. Going back,
            // the block before may be the last piece of its line; LineLinks finds the first one
            // itself.
            while (b.isValid() && (b = b.next()).isValid() && ContinuesLine(b)) {}
        } else {
            for (auto it = links.crbegin(); it != links.crend(); ++it)
                if (it->From < At) return *it;
            while (b.isValid() && ContinuesLine(b)) b = b.previous();
            b = b.previous();
        }
    }
    return std::nullopt;
}

bool TqnMemo::FocusNewestLink()
{
    // Links are looked for in the document only, so gathered lines must be in it first.
    Flush();
    const std::optional<TLink> link = LinkBeside(document()->characterCount(), false);
    if (!link) return false;
    setFocus(Qt::ShortcutFocusReason);
    SetFocusedLink(link);
    return true;
}

void TqnMemo::SetFocusedLink(const std::optional<TLink>& Link)
{
    FocusedLink_ = Link;
    if (Link) {
        // The caret at the link, where a screen reader reads on and the view follows.
        QTextCursor c(document());
        c.setPosition(Link->From);
        setTextCursor(c);
        ensureCursorVisible();
    }
    // The frame around the focused link is drawn in paintEvent from FocusedLink_, so a change in
    // either direction needs a repaint.
    viewport()->update();
}

// Parsed in the same mode as TqnLink::Url(), with which qnFindLinks checked the address, so the
// URL handed out is the one that passed that check.
void TqnMemo::OpenLink(const TLink& Link) { emit LinkActivated(QUrl(Link.Address, QUrl::TolerantMode)); }

QString TqnMemo::LinkToolTip(const TLink& Link)
{
    // Written as markup of our own, so that nothing of the address is read as markup.
    QString tip = QStringLiteral("<p style='white-space:pre'>") + Link.Address.toHtmlEscaped();
    // The text shows such a host as "xn--...", so the tip is where its own letters can be read.
    const QString unicode = qnLinkUnicodeHost(Link.Address);
    if (!unicode.isEmpty())
        tip += QStringLiteral("<br>The host in its own letters: ") + unicode.toHtmlEscaped();
    return tip + QStringLiteral("</p>");
}

void TqnMemo::TextChanged(int Position, int Removed, int Added)
{
    CachedLine_ = -1;
    CachedLinks_.clear();
    PressedLink_.reset();
    if (!FocusedLink_) return;
    if (Position >= FocusedLink_->To) return;  // lines added after it
    if (Position + Removed <= FocusedLink_->From) {
        // A change wholly before the link only moves it: with the link at 200 to 220, a trim of
        // the first 50 characters gives 150 to 170.
        FocusedLink_->From += Added - Removed;
        FocusedLink_->To += Added - Removed;
        return;
    }
    FocusedLink_.reset();  // its text is gone
}

void TqnMemo::paintEvent(QPaintEvent* Event)
{
    // The text is drawn first and the underlines over it, so links need no character formats in
    // the document.
    QPlainTextEdit::paintEvent(Event);
    QPainter painter(viewport());
    const QColor ink = palette().color(QPalette::Text);
    const QFontMetricsF metrics(document()->defaultFont());
    const qreal thickness = std::max<qreal>(1, metrics.lineWidth());
    const QRect area = Event->rect();
    for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        const QRectF geometry = blockBoundingGeometry(b).translated(contentOffset());
        if (geometry.top() > area.bottom()) break;
        for (const TLink& l : LineLinks(b)) {
            const bool focused = FocusedLink_ && *FocusedLink_ == l && hasFocus();
            for (const auto& [r, ascent] : LinkRects(b, l)) {
                // Top plus ascent is the baseline, and underlinePos() is the distance of the
                // underline below it.
                const qreal y = r.top() + ascent + metrics.underlinePos();
                painter.fillRect(QRectF(r.left(), y, r.width(), thickness), ink);
                if (focused) {
                    painter.setPen(QPen(ink, 1, Qt::DotLine));
                    painter.drawRect(r.adjusted(0, 0, -1, -1));
                }
            }
        }
    }
}

bool TqnMemo::viewportEvent(QEvent* Event)
{
    if (Event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(Event);
        if (const std::optional<TLink> link = LinkAt(help->pos())) {
            QToolTip::showText(help->globalPos(), LinkToolTip(*link), viewport());
        } else {
            // A tip still open from a link is closed when the pointer rests elsewhere.
            QToolTip::hideText();
            Event->ignore();
        }
        return true;
    }
    return QPlainTextEdit::viewportEvent(Event);
}

void TqnMemo::mousePressEvent(QMouseEvent* Event)
{
    PressedLink_.reset();
    if (Event->button() == Qt::LeftButton) {
        PressedLink_ = LinkAt(Event->position().toPoint());
        PressedAt_ = Event->position().toPoint();
    }
    if (FocusedLink_) SetFocusedLink(std::nullopt);
    QPlainTextEdit::mousePressEvent(Event);
}

void TqnMemo::mouseMoveEvent(QMouseEvent* Event)
{
    QPlainTextEdit::mouseMoveEvent(Event);
    // While a button is held the pointer may be selecting text, so no hand is shown. HandCursor_
    // remembers the state, so the cursor is set only when it changes.
    const bool overLink = Event->buttons() == Qt::NoButton && LinkAt(Event->position().toPoint()).has_value();
    if (overLink == HandCursor_) return;
    HandCursor_ = overLink;
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void TqnMemo::mouseReleaseEvent(QMouseEvent* Event)
{
    QPlainTextEdit::mouseReleaseEvent(Event);
    const std::optional<TLink> pressed = std::exchange(PressedLink_, std::nullopt);
    if (Event->button() != Qt::LeftButton || !pressed) return;
    // A click, not the end of a selection made by dragging from the link.
    const QPoint at = Event->position().toPoint();
    if ((at - PressedAt_).manhattanLength() >= QApplication::startDragDistance()) return;
    // Press and release must be on the same link. An edit in between clears PressedLink_, so a
    // link that moved under the pointer is not opened.
    if (LinkAt(at) == pressed) OpenLink(*pressed);
}

void TqnMemo::keyPressEvent(QKeyEvent* Event)
{
    if (FocusedLink_ && Event->modifiers() == Qt::NoModifier) {
        switch (Event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: OpenLink(*FocusedLink_); return;
        case Qt::Key_Escape: SetFocusedLink(std::nullopt); return;
        default: break;
        }
    }
    QPlainTextEdit::keyPressEvent(Event);
}

void TqnMemo::focusOutEvent(QFocusEvent* Event)
{
    // The context menu on the link keeps it.
    if (FocusedLink_ && Event->reason() != Qt::PopupFocusReason) SetFocusedLink(std::nullopt);
    QPlainTextEdit::focusOutEvent(Event);
}

bool TqnMemo::focusNextPrevChild(bool Next)
{
    if (FocusedLink_) {
        // Steps to the neighbouring link while there is one; past the last in that direction the
        // link is let go and the focus moves on as usual.
        if (const std::optional<TLink> link = LinkBeside(FocusedLink_->From, Next)) {
            SetFocusedLink(link);
            return true;
        }
        SetFocusedLink(std::nullopt);
    }
    return QPlainTextEdit::focusNextPrevChild(Next);
}
