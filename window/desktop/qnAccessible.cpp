// SPDX-License-Identifier: MIT
#include "qnAccessible.h"

#include "qnForm.h"
#include "qnImage.h"
#include "qnSpeedButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QMetaObject>
#include <QPointer>

#include <functional>

namespace {

// A push button to assistive technology: "Press" clicks it, later in the event loop, so that
// a box the click opens does not hold the caller's request open.
class TqnPushButtonAccessible : public QAccessibleWidget {
public:
    TqnPushButtonAccessible(QWidget* Widget, std::function<void()> Press)
        : QAccessibleWidget(Widget, QAccessible::Button), Press_(std::move(Press))
    {
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& Action) override
    {
        if (Action != pressAction()) {
            QAccessibleWidget::doAction(Action);
            return;
        }
        QMetaObject::invokeMethod(widget(), Press_, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString& Action) const override
    {
        if (Action == pressAction() && widget()->focusPolicy() & Qt::TabFocus)
            return {QStringLiteral("Space"), QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(Action);
    }

private:
    std::function<void()> Press_;
};

// A frame; a grouping when its "qnlAccessibleRole" property says so. Read when asked: Qt
// makes a widget's interface as soon as the form sets its name, before later properties.
class TqnFrameAccessible : public QAccessibleWidget {
public:
    explicit TqnFrameAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Border) {}
    QAccessible::Role role() const override
    {
        return widget()->property("qnlAccessibleRole").toString() == QLatin1String("Grouping")
                   ? QAccessible::Grouping
                   : QAccessibleWidget::role();
    }
};

// The window: a frame whose children are the controls of its form, as they were its own. The
// widget that holds the form only centres it; it is no place a screen reader should stop at.
class TqnWindowAccessible : public QAccessibleWidget {
public:
    explicit TqnWindowAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Window) {}
    int childCount() const override { return int(Children().size()); }
    QAccessibleInterface* child(int Index) const override { return Children().value(Index); }
    int indexOfChild(const QAccessibleInterface* Child) const override
    {
        return int(Children().indexOf(const_cast<QAccessibleInterface*>(Child)));
    }

private:
    QList<QAccessibleInterface*> Children() const
    {
        QList<QAccessibleInterface*> children;
        for (int i = 0, n = QAccessibleWidget::childCount(); i < n; ++i) {
            QAccessibleInterface* c = QAccessibleWidget::child(i);
            if (!c) continue;
            if (!qobject_cast<TqnForm*>(c->object())) {
                children << c;
                continue;
            }
            for (int j = 0, m = c->childCount(); j < m; ++j)
                if (QAccessibleInterface* control = c->child(j)) children << control;
        }
        return children;
    }
};

// The window's class; set once, by the window.
const QMetaObject* WindowClass = nullptr;

// Qt asks with the name of Object's class and then with those of its base classes, so each
// check below matches one class exactly; the name comes from the class's meta-object, so a
// renamed class is still found.
bool Is(const QString& ClassName, const QMetaObject& Class)
{
    return ClassName == QLatin1String(Class.className());
}

QAccessibleInterface* Factory(const QString& ClassName, QObject* Object)
{
    if (!Object || !Object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(Object);
    if (WindowClass && Is(ClassName, *WindowClass)) return new TqnWindowAccessible(widget);
    if (Is(ClassName, TqnSpeedButton::staticMetaObject)) {
        QPointer<TqnSpeedButton> button = static_cast<TqnSpeedButton*>(widget);
        return new TqnPushButtonAccessible(widget, [button] {
            if (button) button->click();
        });
    }
    if (Is(ClassName, TqnImage::staticMetaObject)) {
        QPointer<TqnImage> image = static_cast<TqnImage*>(widget);
        return new TqnPushButtonAccessible(widget, [image] {
            if (image) emit image->Clicked();
        });
    }
    if (Is(ClassName, QFrame::staticMetaObject)) return new TqnFrameAccessible(widget);
    return nullptr;
}

}  // namespace

void qnInstallAccessibleFactory(const QMetaObject& Window)
{
    WindowClass = &Window;
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}
