// SPDX-License-Identifier: MIT
#include "qnFocusMark.h"

#include <QApplication>
#include <QEvent>
#include <QFocusFrame>
#include <QWidget>

#include <algorithm>

// Frames the focused control of one window with four coloured strips that are children of that
// window. Each focus change in the application calls Follow, which places the strips or hides
// them, and has Watch move the event filters when the control is another one. The filters then
// call Follow again whenever the control or one of its holders moves, resizes, shows or hides.
TqnFocusMark::TqnFocusMark(QWidget* Window, const QColor& Colour) : QObject(Window), Window_(Window)
{
    for (QWidget*& strip : Strips_) {
        // A focus frame without a widget draws nothing but its background; Qt leaves focus
        // frames out of what it tells assistive technology, and out of the Tab order.
        strip = new QFocusFrame(Window);
        strip->setObjectName(QStringLiteral("FocusMark"));
        strip->setAutoFillBackground(true);
        QPalette pal = strip->palette();
        pal.setColor(QPalette::Window, Colour);
        strip->setPalette(pal);
        strip->hide();
    }
    connect(qApp, &QApplication::focusChanged, this, [this] { Follow(); });
}

TqnFocusMark::~TqnFocusMark()
{
    // With no marked control, Watch only removes the old filters and installs none.
    Marked_ = nullptr;
    Watch();
    // The strips belong to the window, not to this object, and would otherwise stay behind in it.
    for (QWidget* strip : Strips_) delete strip;
}

void TqnFocusMark::Follow()
{
    QWidget* focused = QApplication::focusWidget();
    if (focused && (!Window_->isAncestorOf(focused) || !focused->isVisible())) focused = nullptr;
    if (Marked_ != focused) {
        Marked_ = focused;
        Watch();
    }
    if (!focused) {
        for (QWidget* strip : Strips_) strip->hide();
        return;
    }
    const QRect r(focused->mapTo(Window_, QPoint(0, 0)), focused->size());
    // For a control at (10, 10) of 100 x 20, outer is (8, 8) and 104 x 24. The top and bottom
    // strips, at y = 8 and 30, span its full width and hold the corners; the side strips are only
    // as high as the control.
    const QRect outer = r.adjusted(-Width, -Width, Width, Width);
    Strips_[0]->setGeometry(outer.left(), outer.top(), outer.width(), Width);
    Strips_[1]->setGeometry(outer.left(), r.bottom() + 1, outer.width(), Width);
    Strips_[2]->setGeometry(outer.left(), r.top(), Width, r.height());
    Strips_[3]->setGeometry(r.right() + 1, r.top(), Width, r.height());
    for (QWidget* strip : Strips_) {
        strip->raise();
        strip->show();
    }
}

void TqnFocusMark::Watch()
{
    for (const QPointer<QWidget>& w : std::as_const(Watched_))
        if (w) w->removeEventFilter(this);
    Watched_.clear();
    // A control gets no move event when its parent moves, so the parents are watched as well.
    for (QWidget* w = Marked_; w && w != Window_; w = w->parentWidget()) {
        w->installEventFilter(this);
        Watched_.append(w);
    }
}

bool TqnFocusMark::eventFilter(QObject* Watched, QEvent* Event)
{
    const bool watched = std::any_of(Watched_.cbegin(), Watched_.cend(),
                                     [Watched](const QPointer<QWidget>& W) { return W.data() == Watched; });
    if (watched) {
        switch (Event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::Show: Follow(); break;
        default: break;
        }
    }
    return QObject::eventFilter(Watched, Event);
}
