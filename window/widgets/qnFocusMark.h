// SPDX-License-Identifier: MIT
// The mark around the focused control of a window.
#pragma once

#include <QColor>
#include <QObject>
#include <QList>
#include <QPointer>

#include <array>

class QWidget;

// A frame of Width pixels in one colour, drawn just outside the control of Window that has
// the keyboard focus and above its other controls; none while the focus is elsewhere. It
// follows the control wherever the control or a widget that holds it moves. The style's own
// marks are thin and in its highlight colour, which does not stand out on every
// background. The frame is four plain opaque strips, so that it costs nothing when the
// controls below it repaint.
class TqnFocusMark : public QObject {
    Q_OBJECT
public:
    // The frame's width in device-independent pixels: 2 at a pixel ratio of 1, 4 at 2.
    static constexpr int Width = 2;

    TqnFocusMark(QWidget* Window, const QColor& Colour);
    ~TqnFocusMark() override;
    // Places the frame around the focused control, or hides it.
    void Follow();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Watches Marked_ and the widgets that hold it, up to the window, for moves, resizes,
    // shows and hides; stops watching the ones before.
    void Watch();

    QWidget* Window_;
    std::array<QWidget*, 4> Strips_{};
    QPointer<QWidget> Marked_;
    QList<QPointer<QWidget>> Watched_;  // Marked_ and its parents below the window
};
