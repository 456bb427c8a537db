// SPDX-License-Identifier: MIT
// Find in the display: a bar laid over the display's lower edge, the text shrunk above it.
#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class TqnMemo;

// Every match of the field's text in the display is highlighted, the current one in a colour of
// its own, and the bar says "2 of 7" or "not found" (also to screen readers). Case is ignored
// unless "Match case" is ticked. Enter and F3 go to the next match, Shift+Enter and Shift+F3 to
// the previous one, both round the ends; Esc closes the bar (Closed). A line laid out in pieces
// is searched as one line. The display's new text is searched again once it has settled, not at
// every line of a flood.
class TqnFindBar : public QWidget {
    Q_OBJECT
public:
    explicit TqnFindBar(TqnMemo* Display);

    // Shows the bar with the focus in its field, the field's text selected, and searches.
    void Open();
    // Hides the bar and its highlights; Closed follows.
    void Close();
    void Next();
    void Previous();

    // The matches as positions of the display's document, [start, end), in order.
    const std::vector<std::pair<int, int>>& Matches() const { return Matches_; }
    // The current match's index in Matches; -1 when there is none.
    int Current() const { return Current_; }
    // "2 of 7", "not found", or empty when the field is.
    QString Status() const;

    QLineEdit* Field = nullptr;
    QCheckBox* MatchCase = nullptr;
    QLabel* StatusLabel = nullptr;
    QToolButton* PreviousButton = nullptr;
    QToolButton* NextButton = nullptr;
    QToolButton* CloseButton = nullptr;

    // Searches the display again now (also what the display's changes lead to, later).
    void Search();

signals:
    void Closed();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Step(int By);
    void ShowCurrent();
    // The highlights: the matches in and near the view (a flood of matches elsewhere costs
    // nothing), and the current one.
    void Highlight();
    void Place();
    void SayStatus();
    // The display's lines as one text (Text_, and Folded_ for a search of any case), a line's
    // pieces joined; Cuts_: where a break between pieces was left out. Made again after the
    // display has changed, not at every key.
    void Gather();
    static QString Folded(QString Text);

    TqnMemo* Display_;
    QTimer* Settle_;
    std::vector<std::pair<int, int>> Matches_;
    int Current_ = -1;
    QString Text_, Folded_;
    std::vector<int> Cuts_;
    bool Stale_ = true;
};
