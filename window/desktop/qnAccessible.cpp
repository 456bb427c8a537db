// SPDX-License-Identifier: MIT
#include "qnAccessible.h"

#include "qnForm.h"
#include "qnImage.h"
#include "qnMemo.h"
#include "qnSpeedButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <map>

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

// A link of the display: its text as the name, its address as the description, and an action
// that opens it as a click would.
class TqnLinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TqnLinkAccessible(TqnMemo* Memo, const TqnMemo::TLink& Link) : Memo_(Memo), Link(Link) {}
    bool isValid() const override { return !Memo_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return Memo_ ? Memo_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return Memo_ ? QAccessible::queryAccessibleInterface(Memo_->viewport()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text Kind) const override
    {
        switch (Kind) {
        case QAccessible::Name: return Link.Text;
        case QAccessible::Description: return Link.Address;
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!Memo_ || Link.Rect.isEmpty()) return QRect();
        return QRect(Memo_->viewport()->mapToGlobal(Link.Rect.topLeft()), Link.Rect.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.linked = true;
        s.traversed = false;
        s.focused = Memo_ && Memo_->hasFocus() && Memo_->FocusedLink() == Link;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType Type) override
    {
        return Type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QString localizedActionDescription(const QString& Action) const override
    {
        return Action == pressAction() ? QStringLiteral("Opens the link") : QString();
    }
    void doAction(const QString& Action) override
    {
        if (Action != pressAction() || !Memo_) return;
        // Later in the event loop, so that the opener does not hold the caller's request open.
        QMetaObject::invokeMethod(
            Memo_,
            [memo = Memo_, link = Link] {
                if (memo) memo->OpenLink(link);
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {QStringLiteral("Return")}; }

    QPointer<TqnMemo> Memo_;
    TqnMemo::TLink Link;
};

// The display's viewport: its children are the links in view, each kept as one object while
// it stays in view (screen readers hold on to them), and let go when it leaves.
class TqnDisplayViewAccessible : public QAccessibleWidget {
public:
    TqnDisplayViewAccessible(QWidget* Viewport, TqnMemo* Memo)
        : QAccessibleWidget(Viewport, QAccessible::Pane), Memo_(Memo)
    {
    }
    ~TqnDisplayViewAccessible() override
    {
        for (const auto& [key, id] : Links_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return int(Refresh().size()); }
    QAccessibleInterface* child(int Index) const override
    {
        const QList<QAccessible::Id> ids = Refresh();
        return Index >= 0 && Index < ids.size() ? QAccessible::accessibleInterface(ids[Index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* Child) const override
    {
        return int(Refresh().indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(Child))));
    }
    QAccessibleInterface* childAt(int X, int Y) const override
    {
        for (QAccessible::Id id : Refresh())
            if (QAccessibleInterface* c = QAccessible::accessibleInterface(id); c && c->rect().contains(X, Y))
                return c;
        return nullptr;
    }

private:
    // The links in view, in order, as the ids of their interfaces.
    QList<QAccessible::Id> Refresh() const
    {
        QList<QAccessible::Id> ids;
        if (!Memo_) return ids;
        std::map<std::pair<int, QString>, QAccessible::Id> kept;
        for (const TqnMemo::TLink& l : Memo_->LinksInView()) {
            const std::pair<int, QString> key{l.From, l.Address};
            QAccessible::Id id = 0;
            if (auto it = Links_.find(key); it != Links_.end()) {
                id = it->second;
                Links_.erase(it);
                static_cast<TqnLinkAccessible*>(QAccessible::accessibleInterface(id))->Link = l;
            } else {
                id = QAccessible::registerAccessibleInterface(new TqnLinkAccessible(Memo_, l));
            }
            kept[key] = id;
            ids.append(id);
        }
        for (const auto& [key, id] : Links_) QAccessible::deleteAccessibleInterface(id);
        Links_ = std::move(kept);
        return ids;
    }
    QPointer<TqnMemo> Memo_;
    mutable std::map<std::pair<int, QString>, QAccessible::Id> Links_;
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
    if (auto* memo = qobject_cast<TqnMemo*>(widget->parentWidget());
        memo && widget == memo->viewport() && Is(ClassName, QWidget::staticMetaObject))
        return new TqnDisplayViewAccessible(widget, memo);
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
