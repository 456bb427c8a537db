// SPDX-License-Identifier: MIT
// The display: a read-only memo that keeps its text as lines, with a scrollback bounded in
// lines and in characters, that lays out a long line in pieces, and that gathers the edits of
// one timer tick into one update of the screen. Links in its text are found as it is drawn.
#pragma once

#include "qnLinks.h"

#include <QDate>
#include <QHash>
#include <QPlainTextEdit>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <optional>

class QMenu;
class QMimeData;
class QTextBlock;

// A memo that keeps its text as lines: replacing the whole text, appending a line, and
// reading the last line never touch more than the end of the document.
//
// A line longer than PieceChars is held as several blocks of the document (its pieces), so
// that the text layout only ever works on a piece, and only on the pieces in view: laying out
// one block of 64 KiB freezes the window for a second. The pieces of a line are one line to
// everything else: LastLine, LineCount, Text and what the user copies.
//
// Links (qnLinks.h) are found in the lines in view when they are drawn or pointed at, and
// nowhere else: they cost nothing while they scroll by. They are underlined in the text's
// colour; a click, Enter on the link that has the keyboard, or the context menu's "Open link"
// asks for them to be opened (LinkActivated), and nothing else ever touches their address.
// Lines come in with the hosts of their links in the form that is opened (qnShowLinkHosts).
class TqnMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    // The scrollback's default bound in lines: the newest 5,000.
    static constexpr int DefaultMaxLines = 5000;
    // The scrollback's bound in characters (UTF-16 units), whatever the lines' lengths: 5,000
    // lines of 80 characters. The whole display then takes a few MB with its layout (6 MB
    // measured at 1,000,000 characters, paged through from top to end), and a stream of long
    // lines is shown faster than with a larger bound, the document's buffers being smaller.
    static constexpr int MaxChars = 400'000;
    // The longest piece of a line in one block of the document. A piece ends after a blank
    // in its last fifth where there is one, so that words stay whole.
    static constexpr int PieceChars = 1000;

    explicit TqnMemo(QWidget* Parent = nullptr);

    // Replaces the whole text; "\r\n", "\r" and "\n" each end a line. The view shows the new
    // text from its first line: lines added in the same batch belong to it.
    void SetText(const QString& Text);
    // Appends Line as the new last line (a trailing empty line is filled, not kept) and brings
    // the end into view, unless it belongs to a text replaced in the same batch.
    void AddLine(const QString& Line);
    // Line as a note on what the display shows: while the view still shows a replaced text
    // from its first line (nothing appended since in a later batch), the note stands before
    // that text (after the notes put there before it), where it is seen, and the view stays
    // on the first line; otherwise appended as AddLine.
    void AddNote(const QString& Line);
    // The last line, not counting an empty line after a final line break; empty if none.
    QString LastLine() const;
    // Number of lines, not counting an empty line after a final line break.
    int LineCount() const;
    // Does the text end with a line break (an empty last line that the next line fills)?
    bool EndsWithBreak() const { return TotalLines() > 1 && LineFromEnd(0).isEmpty(); }
    // The whole text, lines ended by "\n", each line whole (its pieces joined).
    QString Text() const;
    // The same; it stands in for the base's, which would show a piece break as a line break.
    QString toPlainText() const { return Text(); }
    // Edits between BeginBatch and the matching EndBatch reach the screen as one update;
    // batches nest.
    void BeginBatch();
    void EndBatch();
    // The scrollback keeps the newest Lines lines (counting an empty line after a final line
    // break), and never more than MaxChars characters; 0 or less: lines are not counted.
    void SetMaxLines(int Lines);
    int MaxLines() const { return MaxLines_; }

    // The display's keep flag: 0 means the next status text replaces the display.
    int Tag = 0;

    // Appends Text as the marker line ("new since"), a line of the text like any other, and
    // removes the marker added before, if the scrollback still holds it. The marker does not
    // count against MaxLines or MaxChars: it never makes the oldest line go early.
    void MarkNewSince(const QString& Text);
    // Whether the display holds a marker line.
    bool HasMarker() const { return MarkerAt_ >= 0; }

    // Time stamps: each line given from now on starts with its arrival time ("HH:MM ", by the
    // wall clock of qnWallClock.h), and the first line of a new day follows a line with the date.
    // Empty lines get no stamp. LastLine then reads a line without its stamp.
    void SetTimestamps(bool On) { Timestamps_ = On; }
    bool Timestamps() const { return Timestamps_; }
    // Does Block continue the line of the block before it (a piece of a long line)?
    static bool ContinuesLine(const QTextBlock& Block);
    // Room below the text for a bar laid over the display's lower edge (the find bar).
    void ReserveBottom(int Height) { setViewportMargins(0, 0, 0, Height); }
    // The display's context menu: Copy, Select all, Find (FindRequested) and Clear; on a link
    // (the one under the pointer, or the one with the keyboard) also Open link and Copy link
    // address before them.
    QMenu* CreateContextMenu(QWidget* Parent);

    // A link as the display shows it: its place in the document (To after its last
    // character), its text and the address opening it opens.
    struct TLink {
        int From = 0;
        int To = 0;
        QString Text;
        QString Address;
        // Where it is drawn in the viewport: its first line's part; empty when out of view.
        QRect Rect;
        bool operator==(const TLink& Other) const { return From == Other.From && Address == Other.Address; }
    };
    // The links of the lines in view, in order.
    QList<TLink> LinksInView() const;
    // The link at Point of the viewport, if any.
    std::optional<TLink> LinkAt(const QPoint& Point) const;
    // The keyboard goes to the newest link in the display (brought into view); Tab and
    // Shift+Tab then go to the next and the one before, Enter opens it, Escape leaves it.
    // False when the display holds no link.
    bool FocusNewestLink();
    // The link that has the keyboard, if any.
    std::optional<TLink> FocusedLink() const { return FocusedLink_; }
    // Asks for the link's address to be opened (LinkActivated), exactly as it is shown.
    void OpenLink(const TLink& Link);
    // A link's tooltip: its address, and a host's own letters where it is shown as "xn--...".
    static QString LinkToolTip(const TLink& Link);

signals:
    // The user asked to find in the display (the context menu's Find).
    void FindRequested();
    // The user asked to open a link: Url is the address shown ("https://" before a "www." name).
    void LinkActivated(const QUrl& Url);

protected:
    // What the user copies: the pieces of a line joined, lines ended by "\n".
    QMimeData* createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    bool focusNextPrevChild(bool Next) override;

private:
    // The links of the line Block is a piece of, found once for the last line asked about.
    const QList<TLink>& LineLinks(const QTextBlock& Block) const;
    // The parts of Link drawn in Block, in viewport coordinates, each with its line's ascent.
    struct TLinkPart {
        QRectF Rect;
        qreal Ascent;
    };
    QList<TLinkPart> LinkRects(const QTextBlock& Block, const TLink& Link) const;
    // The link after (Forward) or before the document position At, in the whole display.
    std::optional<TLink> LinkBeside(int At, bool Forward) const;
    void SetFocusedLink(const std::optional<TLink>& Link);
    // The document changed: the focused link moves with its text, or goes with it.
    void TextChanged(int Position, int Removed, int Added);
    mutable int CachedLine_ = -1;  // the first block of the line whose links are cached
    mutable QList<TLink> CachedLinks_;
    // The links found in lines of the display by their text, and the characters of those lines.
    mutable QHash<QString, QList<TqnLink>> FoundIn_;
    mutable int64_t FoundChars_ = 0;
    std::optional<TLink> FocusedLink_;
    std::optional<TLink> PressedLink_;
    QPoint PressedAt_;
    std::optional<TLink> MenuLink_;  // the link the context menu being made is about
    bool HandCursor_ = false;

    // One line of the document: how many blocks (pieces) it takes and its characters.
    struct LineInfo {
        int Blocks;
        int Chars;
    };
    // Appends Line as the new last line (AddLine without its effect on the view).
    void Append(const QString& Line);
    void Edited();
    void OpenEdit();
    void Flush();
    void Trim();
    // Would Lines lines of Chars characters in all be more than the scrollback keeps?
    bool OverBound(int64_t Lines, int64_t Chars) const;
    // Appends Line's pieces to Out, separated by "\n"; returns how many there are.
    static int AppendPieces(QString& Out, const QString& Line);
    // Marks the blocks from FirstBlock on as pieces of the lines from FirstLine on.
    void MarkPieces(int FirstBlock, std::size_t FirstLine);
    // Line K from the end (0: the last) of the document, of the text with the gathered lines.
    QString DocLineFromEnd(std::size_t K) const;
    QString LineFromEnd(std::size_t K) const;
    // Lines of the text with the gathered lines, an empty line after a final break included.
    std::size_t TotalLines() const;

    // Lines with their time stamps, and a date line before a new day's first.
    void Stamp(QStringList& Lines);

    bool Timestamps_ = false;
    QDate StampDay_;  // the day of the last stamped line
    int MaxLines_ = DefaultMaxLines;
    // The view shows the latest replaced text from its first line; appending in a later batch
    // ends it. ReplacedNow_: the text was replaced in the batch (or edit) not yet shown.
    bool FromTop_ = false;
    bool ReplacedNow_ = false;
    qsizetype NotesFirst_ = 0;  // lines of notes put before the replaced text
    int BatchDepth_ = 0;
    bool BatchChanged_ = false;
    bool EditOpen_ = false;  // the batch's edit block, begun at the batch's first edit
    // The document's lines, in order; never empty (an empty document holds one empty line).
    std::deque<LineInfo> Lines_{LineInfo{1, 0}};
    int64_t Chars_ = 0;
    // Lines added and not yet in the document: they go in together at the end of the batch
    // (or when the text is read), and those the scrollback would drop at once never go in.
    QStringList Pending_;
    bool HasPending_ = false;
    bool PendingFillsLast_ = false;  // Pending_'s first line fills the document's empty last line
    bool PendingReplaces_ = false;   // Pending_ alone fills the scrollback: it replaces the text
    int64_t PendingChars_ = 0;
    // The marker's line in Lines_, -1 when there is none; its characters.
    std::ptrdiff_t MarkerAt_ = -1;
    int MarkerChars_ = 0;
    bool MarkerPending_ = false;  // the line the next Flush appends is the marker
    void RemoveMarker();
};

// Edits of the display within one scope reach the screen as one update, also when an
// exception leaves the scope.
class TqnMemoBatch {
public:
    explicit TqnMemoBatch(TqnMemo* Memo) : Memo_(Memo) { Memo_->BeginBatch(); }
    ~TqnMemoBatch() { Memo_->EndBatch(); }
    TqnMemoBatch(const TqnMemoBatch&) = delete;
    TqnMemoBatch& operator=(const TqnMemoBatch&) = delete;

private:
    TqnMemo* Memo_;
};
