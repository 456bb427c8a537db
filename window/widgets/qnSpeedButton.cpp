// SPDX-License-Identifier: MIT
#include "qnSpeedButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace {

// Gives a tool button a flat two-ring bevel of its own and the keyboard behaviour of a push
// button. The style replaces the tool button panel, the pressed shift and the focus state, and
// leaves the rest to the style it wraps. Each button creates its own style in the constructor, and
// the event handlers below replace what a button in a group would otherwise do with arrows and
// focus.
class SpeedButtonStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                       const QWidget* Widget) const override
    {
        if (Element != PE_PanelButtonTool) {
            QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
            return;
        }
        // A checked button stays drawn as pressed, not only one held down.
        const bool down = Option->state & (State_Sunken | State_On);
        const QRect r = Option->rect;
        const QColor face = Option->palette.color(QPalette::Button);
        const QColor light = Qt::white;
        const QColor shadow(0x80, 0x80, 0x80);
        const QColor dark(0x40, 0x40, 0x40);
        Painter->save();
        Painter->fillRect(r, face);
        // The dither starts two pixels in, clear of both bevel rings: in a 20 by 20 box at 0,0 the
        // rings take pixels 0 and 1 and 18 and 19, the dither 2 to 17.
        if (down) Painter->fillRect(r.adjusted(2, 2, -2, -2), QBrush(light, Qt::Dense4Pattern));
        // Outer and inner bevel: top-left lines, then bottom-right lines.
        auto bevel = [&](const QRect& Box, const QColor& TopLeft, const QColor& BottomRight) {
            Painter->setPen(TopLeft);
            Painter->drawLine(Box.topLeft(), Box.topRight());
            Painter->drawLine(Box.topLeft(), Box.bottomLeft());
            // Drawn second, so this colour takes the top-right and bottom-left corner pixels that
            // both pairs of lines share.
            Painter->setPen(BottomRight);
            Painter->drawLine(Box.bottomLeft(), Box.bottomRight());
            Painter->drawLine(Box.topRight(), Box.bottomRight());
        };
        if (down) {
            bevel(r, shadow, light);
            bevel(r.adjusted(1, 1, -1, -1), dark, face);
        } else {
            bevel(r, light, dark);
            bevel(r.adjusted(1, 1, -1, -1), face, shadow);
        }
        Painter->restore();
    }

    int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override
    {
        if (Metric == PM_ButtonShiftHorizontal || Metric == PM_ButtonShiftVertical) return 1;
        return QProxyStyle::pixelMetric(Metric, Option, Widget);
    }

    // The window marks the focused control itself, in a colour that stands out on its blue.
    void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                            const QWidget* Widget) const override
    {
        if (Control == CC_ToolButton) {
            if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(Option)) {
                QStyleOptionToolButton copy(*tool);
                copy.state &= ~State_HasFocus;
                QProxyStyle::drawComplexControl(Control, &copy, Painter, Widget);
                return;
            }
        }
        QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
    }
};

}  // namespace

TqnSpeedButton::TqnSpeedButton(QWidget* Parent) : QToolButton(Parent)
{
    auto* style = new SpeedButtonStyle;
    // setStyle takes no ownership; as a child, the style is deleted with the button.
    style->setParent(this);
    setStyle(style);
}

void TqnSpeedButton::keyPressEvent(QKeyEvent* Event)
{
    // Auto-repeat is left out so that holding the key clicks once.
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && !Event->isAutoRepeat()) {
        Event->accept();
        click();
        return;
    }
    // In a group the arrows would move the focus to the other button and click it: a push
    // button takes no arrows.
    switch (Event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: QWidget::keyPressEvent(Event); return;
    default: QToolButton::keyPressEvent(Event);
    }
}

// Skips the button's own handler, which in an exclusive group takes Tab focus away from the other
// checkable buttons.
void TqnSpeedButton::focusInEvent(QFocusEvent* Event) { QWidget::focusInEvent(Event); }
