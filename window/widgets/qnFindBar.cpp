// SPDX-License-Identifier: MIT
#include "qnFindBar.h"

#include "qnMemo.h"

#include <QAccessible>
#include <QCheckBox>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// The display's changes are searched again once no new text has come for this long.
constexpr int SettleMs = 250;
// Matches this many characters around the view are highlighted too, so a small scroll shows
// them at once.
constexpr int HighlightSlack = 1000;

const QColor MatchColour(0xFF, 0xF1, 0x76);    // pale yellow behind black text
const QColor CurrentColour(0xFF, 0x8F, 0x00);  // orange: the current match stands out

}  // namespace

// Every route to a new result, a changed field, a toggled case box or the settle timer, ends in
// Search, which rebuilds Matches_ and Current_ and then calls ShowCurrent for the view, the
// highlights and the count. The bar is a child of the display and starts hidden, so the slots
// below that react to the display test isHidden first.
TqnFindBar::TqnFindBar(TqnMemo* Display) : QWidget(Display), Display_(Display), Settle_(new QTimer(this))
{
    setObjectName(QStringLiteral("FindBar"));
    setAccessibleName(QStringLiteral("Find in the conversation"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xE8, 0xE8, 0xE8));
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    setPalette(pal);

    Field = new QLineEdit(this);
    Field->setObjectName(QStringLiteral("FindField"));
    Field->setAccessibleName(QStringLiteral("Find"));
    Field->setPlaceholderText(QStringLiteral("Find"));
    // The filter sees Enter before the field does, which is how Enter and Shift+Enter step through
    // the matches.
    Field->installEventFilter(this);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("FindStatus"));
    StatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto button = [this](const QString& Text, const QString& Name) {
        auto* b = new QToolButton(this);
        b->setText(Text);
        b->setAccessibleName(Name);
        b->setToolTip(Name);
        // TabFocus leaves the buttons out of click focus: after a click on Next the caret is still
        // in the field and typing can go on.
        b->setFocusPolicy(Qt::TabFocus);
        b->setAutoRaise(true);
        return b;
    };
    PreviousButton = button(QStringLiteral("Previous"), QStringLiteral("Previous match (Shift+F3)"));
    NextButton = button(QStringLiteral("Next"), QStringLiteral("Next match (F3)"));
    CloseButton = button(QStringLiteral("\u00D7"), QStringLiteral("Close the find bar (Esc)"));
    MatchCase = new QCheckBox(QStringLiteral("Match case"), this);
    MatchCase->setFocusPolicy(Qt::TabFocus);

    // The field above, the steps, the case and the count below: the display is narrow.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    top->addWidget(Field, 1);
    top->addWidget(CloseButton);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(2);
    bottom->addWidget(PreviousButton);
    bottom->addWidget(NextButton);
    bottom->addWidget(MatchCase);
    bottom->addStretch(1);
    bottom->addWidget(StatusLabel);
    rows->addLayout(top);
    rows->addLayout(bottom);
    setTabOrder(Field, PreviousButton);
    setTabOrder(PreviousButton, NextButton);
    setTabOrder(NextButton, MatchCase);
    setTabOrder(MatchCase, CloseButton);

    connect(Field, &QLineEdit::textChanged, this, [this] { Search(); });
    connect(MatchCase, &QCheckBox::toggled, this, [this] { Search(); });
    connect(PreviousButton, &QToolButton::clicked, this, [this] { Previous(); });
    connect(NextButton, &QToolButton::clicked, this, [this] { Next(); });
    connect(CloseButton, &QToolButton::clicked, this, [this] { Close(); });
    // F3 anywhere in the window while the bar is open; Esc within the bar.
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this, this, [this] { Next(); }, Qt::WindowShortcut);
    auto* shiftF3 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this, this, [this] { Previous(); },
                                  Qt::WindowShortcut);
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, [this] { Close(); }, Qt::WidgetWithChildrenShortcut);
    Q_UNUSED(f3);
    Q_UNUSED(shiftF3);

    Settle_->setSingleShot(true);
    Settle_->setInterval(SettleMs);
    connect(Settle_, &QTimer::timeout, this, [this] { Search(); });
    connect(Display_->document(), &QTextDocument::contentsChanged, this, [this] {
        // For a hidden bar a change only sets this flag; the text is gathered by the first search
        // after Open.
        Stale_ = true;
        if (!isHidden() && !Settle_->isActive()) Settle_->start();
    });
    // Highlight marks only what lies near the view, so each scroll has to build the marks again.
    // The matches themselves are not searched for again.
    connect(Display_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!isHidden()) Highlight();
    });
    Display_->installEventFilter(this);
    hide();
}

void TqnFindBar::Open()
{
    if (isHidden()) {
        // Room for the count in the font of the day, so the field does not jump while typing.
        StatusLabel->setMinimumWidth(StatusLabel->fontMetrics().horizontalAdvance(QStringLiteral("999 of 999")));
        show();
        // Place sets the bar's height, which the next line reserves in the display, so it has to
        // come first.
        Place();
        Display_->ReserveBottom(height());
    }
    raise();
    Field->setFocus(Qt::ShortcutFocusReason);
    Field->selectAll();
    // A text left from the last opening is unchanged, so textChanged does not fire for it; without
    // this call it would show no matches.
    Search();
}

void TqnFindBar::Close()
{
    if (isHidden()) return;
    // A search still waiting must not run on the closed bar.
    Settle_->stop();
    // Hidden first: if giving back the reserved space moves the scroll bar, its slot finds the bar
    // hidden and draws no highlights.
    hide();
    Display_->ReserveBottom(0);
    Display_->setExtraSelections({});
    Matches_.clear();
    Current_ = -1;
    // The copies of the display's text are only for an open bar.
    Text_ = Folded_ = QString();
    Cuts_.clear();
    // The gathered texts are gone, so the next search must gather again even if the display has
    // not changed meanwhile.
    Stale_ = true;
    emit Closed();
}

void TqnFindBar::Place()
{
    const int h = sizeHint().height();
    const int frame = Display_->frameWidth();
    // With a frame of 1, a display of 300 x 200 and h = 50, the bar stands at (1, 149), 298 wide,
    // and its last row, 198, lies just above the bottom frame.
    setGeometry(frame, Display_->height() - frame - h, Display_->width() - 2 * frame, h);
}

bool TqnFindBar::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == Display_ && Event->type() == QEvent::Resize && !isHidden()) Place();
    if (Watched == Field && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                Previous();
            else
                Next();
            // The key ends here and the line edit never gets it; the resize above is only observed
            // and goes on as usual.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TqnFindBar::Search()
{
    // This search covers the changes the timer was waiting for.
    Settle_->stop();
    const QString needle = Field->text();
    // The match to stay at: the current one, else the first in view.
    int anchor = Current_ >= 0 && Current_ < static_cast<int>(Matches_.size())
                     ? Matches_[static_cast<std::size_t>(Current_)].first
                     : Display_->cursorForPosition(QPoint(0, 0)).position();
    // The anchor comes from the old matches, so they may be cleared only now.
    Matches_.clear();
    Current_ = -1;
    // With an empty field or a hidden bar the matches stay empty, yet ShowCurrent still runs below
    // and so removes the old highlights and count.
    if (!needle.isEmpty() && !isHidden()) {
        if (Stale_) Gather();
        // Turns an index in Text_ into a document position. The document counts a separator at
        // each break between pieces and Text_ does not, so the number of cuts at or before the
        // index is added. Pieces "abc" and "def" give "abcdef" with Cuts_ {3}: index 2 stays 2,
        // index 3 becomes 4.
        const auto docPos = [&](qsizetype i) {
            return static_cast<int>(i) + static_cast<int>(std::upper_bound(Cuts_.begin(), Cuts_.end(),
                                                                           static_cast<int>(i)) -
                                                          Cuts_.begin());
        };
        // Without "Match case" both sides folded, so the search itself is the fast exact one.
        const bool exact = MatchCase->isChecked();
        const QString& text = exact ? Text_ : Folded_;
        const QString what = exact ? needle : Folded(needle);
        // The search goes on behind each match, so matches do not overlap: "aa" in "aaaa" is found
        // at 0 and 2. The end is mapped from the match's last character, plus one; with pieces
        // "abc" and "def", "abc" becomes [0, 3), where mapping index 3 itself would give 4 and
        // take in the separator.
        for (qsizetype at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + what.size()))
            Matches_.emplace_back(docPos(at), docPos(at + what.size() - 1) + 1);
        // An end of 0 sorts before every real match with the same start, so a match that begins
        // right at the anchor is found. When a longer needle still matches there, the current
        // match stays put; with no match at or behind the anchor, the first one becomes current.
        const auto it = std::lower_bound(Matches_.begin(), Matches_.end(), std::make_pair(anchor, 0));
        if (!Matches_.empty()) Current_ = it == Matches_.end() ? 0 : static_cast<int>(it - Matches_.begin());
    }
    ShowCurrent();
}

QString TqnFindBar::Folded(QString Text)
{
    // Character by character, so that a position in the folded text is one in the text.
    for (QChar& c : Text) c = c.toCaseFolded();
    return Text;
}

void TqnFindBar::Gather()
{
    const QTextDocument* doc = Display_->document();
    Text_.clear();
    // The document's count includes a separator for every block, so it is at least the length of
    // the joined text and one allocation is enough.
    Text_.reserve(doc->characterCount());
    Cuts_.clear();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A real line break becomes one newline, just as the document counts one separator for it,
        // so only the cuts shift positions. A cut is stored as the index in Text_ where the
        // continuing piece starts.
        if (b != doc->begin()) {
            if (TqnMemo::ContinuesLine(b))
                Cuts_.push_back(static_cast<int>(Text_.size()));
            else
                Text_ += QLatin1Char('\n');
        }
        Text_ += b.text();
    }
    Folded_ = Folded(Text_);
    Stale_ = false;
}

void TqnFindBar::Next() { Step(1); }

void TqnFindBar::Previous() { Step(-1); }

void TqnFindBar::Step(int By)
{
    if (isHidden()) return;
    // While the timer runs, the matches may hold positions of an older text; searching first keeps
    // the step from landing on shifted ones.
    if (Settle_->isActive()) Search();
    if (Matches_.empty()) {
        SayStatus();
        return;
    }
    const int n = static_cast<int>(Matches_.size());
    // Adding n keeps the left side of % from going negative. With n = 7, a step forward from 6
    // gives 14 % 7 = 0 and a step back from 0 gives 6 % 7 = 6. Without a current match, forward
    // starts at the first match and back at the last.
    Current_ = ((Current_ < 0 ? (By > 0 ? -1 : 0) : Current_) + By + n) % n;
    ShowCurrent();
}

void TqnFindBar::ShowCurrent()
{
    if (Current_ >= 0) {
        // The view goes to the current match; the display's own selection is left alone.
        QTextCursor c(Display_->document());
        c.setPosition(Matches_[static_cast<std::size_t>(Current_)].first);
        Display_->setTextCursor(c);
        Display_->ensureCursorVisible();
    }
    // Highlight reads what is in view, so it has to follow the cursor's move above.
    Highlight();
    SayStatus();
}

void TqnFindBar::Highlight()
{
    QList<QTextEdit::ExtraSelection> marks;
    if (!Matches_.empty()) {
        const QRect view = Display_->viewport()->rect();
        // Near the document's start this is negative, which does no harm: it is only compared with
        // match positions.
        const int from = Display_->cursorForPosition(view.topLeft()).position() - HighlightSlack;
        const int to = Display_->cursorForPosition(view.bottomRight()).position() + HighlightSlack;
        const QTextDocument* doc = Display_->document();
        // Matches_ is in ascending order, so the loop can start by binary search and stop at the
        // first match beyond the range.
        auto it = std::lower_bound(Matches_.begin(), Matches_.end(), std::make_pair(from, 0));
        for (; it != Matches_.end() && it->first <= to; ++it) {
            const bool current = Current_ >= 0 && it - Matches_.begin() == Current_;
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(const_cast<QTextDocument*>(doc));
            mark.cursor.setPosition(it->first);
            mark.cursor.setPosition(it->second, QTextCursor::KeepAnchor);
            mark.format.setBackground(current ? CurrentColour : MatchColour);
            mark.format.setForeground(Qt::black);
            marks.append(mark);
        }
        // The current match is marked even where the view has not followed yet.
        if (Current_ >= 0 && (Matches_[static_cast<std::size_t>(Current_)].first < from ||
                              Matches_[static_cast<std::size_t>(Current_)].first > to)) {
            // The loop above took the starts from "from" to "to" inclusive; this branch takes the
            // current match only outside that range, so it is not marked twice.
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(const_cast<QTextDocument*>(doc));
            mark.cursor.setPosition(Matches_[static_cast<std::size_t>(Current_)].first);
            mark.cursor.setPosition(Matches_[static_cast<std::size_t>(Current_)].second, QTextCursor::KeepAnchor);
            mark.format.setBackground(CurrentColour);
            mark.format.setForeground(Qt::black);
            marks.append(mark);
        }
    }
    // The list replaces the one set before, so an empty list removes all highlights.
    Display_->setExtraSelections(marks);
}

QString TqnFindBar::Status() const
{
    if (Field->text().isEmpty()) return QString();
    if (Matches_.empty()) return QStringLiteral("not found");
    // Current_ counts from 0 and the label from 1: index 1 of 7 matches reads "2 of 7".
    return QStringLiteral("%1 of %2").arg(Current_ + 1).arg(Matches_.size());
}

void TqnFindBar::SayStatus()
{
    const QString status = Status();
    // An unchanged count is not set again, so the accessible texts change only when there is news.
    if (StatusLabel->text() == status) return;
    StatusLabel->setText(status);
    // Screen readers hear the count where the user is: the field's description changes.
    StatusLabel->setAccessibleName(status);
    Field->setAccessibleDescription(status);
}
