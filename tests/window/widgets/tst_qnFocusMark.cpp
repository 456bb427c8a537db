// SPDX-License-Identifier: MIT
// The focus mark on a bare window: it stands around the focused control wherever the
// control, or a widget that holds it, moves, and goes when the control is hidden.
#include "qnFocusMark.h"

#include <QApplication>
#include <QFocusFrame>
#include <QLineEdit>
#include <QTest>

class TestFocusMark : public QObject {
    Q_OBJECT
private slots:
    void followsItsControl_data();
    void followsItsControl();
};

namespace {

// The rectangle the visible strips of Window's mark cover; null when none shows.
QRect MarkRect(QWidget& Window)
{
    QRect r;
    for (QFocusFrame* strip : Window.findChildren<QFocusFrame*>())
        if (strip->isVisible()) r |= strip->geometry();
    return r;
}

}  // namespace

// The window holds the control in two nested widgets, as the main window holds its login
// fields in the panel in the form. Before, only the control's own moves placed the mark:
// when a widget that holds it moved, the mark stayed behind.
void TestFocusMark::followsItsControl_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the control moves") << "control moves" << true;
    QTest::newRow("the control grows") << "control grows" << true;
    QTest::newRow("its holder moves") << "inner moves" << true;
    QTest::newRow("the holder of its holder moves") << "outer moves" << true;
    QTest::newRow("the holder of its holder grows and moves") << "outer grows" << true;
    QTest::newRow("its holder is hidden") << "inner hidden" << false;
}

void TestFocusMark::followsItsControl()
{
    QFETCH(QString, change);
    QFETCH(bool, shown);
    QWidget window;
    window.resize(400, 300);
    auto* outer = new QWidget(&window);
    outer->setGeometry(10, 10, 300, 200);
    auto* inner = new QWidget(outer);
    inner->setGeometry(20, 20, 200, 100);
    auto* edit = new QLineEdit(inner);
    edit->setGeometry(30, 30, 100, 21);
    TqnFocusMark mark(&window, Qt::black);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    const auto around = [&] {
        return QRect(edit->mapTo(&window, QPoint(0, 0)), edit->size())
            .adjusted(-TqnFocusMark::Width, -TqnFocusMark::Width, TqnFocusMark::Width, TqnFocusMark::Width);
    };
    QCOMPARE(MarkRect(window), around());

    if (change == "control moves") edit->move(40, 50);
    if (change == "control grows") edit->resize(150, 30);
    if (change == "inner moves") inner->move(60, 5);
    if (change == "outer moves") outer->move(70, 80);
    if (change == "outer grows") outer->setGeometry(0, 50, 390, 240);
    if (change == "inner hidden") inner->hide();

    QCOMPARE(MarkRect(window), shown ? around() : QRect());
}

QTEST_MAIN(TestFocusMark)
#include "tst_qnFocusMark.moc"
