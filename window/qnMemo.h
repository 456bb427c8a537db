// The display: a read-only memo that keeps its text as lines, with a bounded scrollback, and
// gathers the edits of one timer tick into one update of the screen.
#pragma once

#include <QPlainTextEdit>
#include <QString>

// A memo that keeps its text as lines: replacing the whole text, appending a line, and
// reading the last line never touch more than the end of the document.
class TqnMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TqnMemo(QWidget* Parent = nullptr);

    // Replaces the whole text; "\r\n" and "\n" both end a line.
    void SetText(const QString& Text);
    // Appends Line as the new last line (a trailing empty line is filled, not kept).
    void AddLine(const QString& Line);
    // The last line, not counting an empty line after a final line break; empty if none.
    QString LastLine() const;
    // Number of lines, not counting an empty line after a final line break.
    int LineCount() const;
    // Edits between BeginBatch and the matching EndBatch reach the screen as one update;
    // batches nest.
    void BeginBatch();
    void EndBatch();

    // The display's keep flag: 0 means the next status text replaces the display.
    int Tag = 0;

private:
    void Edited();
    void OpenEdit();
    void Flush();
    int BatchDepth_ = 0;
    bool BatchChanged_ = false;
    bool EditOpen_ = false;  // the batch's edit block, begun at the batch's first edit
    // Lines added and not yet in the document: they go in together at the end of the batch
    // (or when the text is read), and those the scrollback would drop at once never go in.
    QString Pending_;
    bool HasPending_ = false;
    bool PendingEndsEmpty_ = false;  // the text with Pending_ ends with a line break
    int PendingBreaks_ = 0;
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
