// SPDX-License-Identifier: MIT
// The window as a desktop and its user meet it: the names a screen reader announces, the
// look of the speed buttons that tells online from offline, the request for attention when
// something comes in, and text that keeps its size on screens of any pixel ratio.
#include "SessionEvents.h"
#include "TestMain.h"
#include "qnApplication.h"
#include "qnlFonts.h"
#include "untQnlClientU.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Height in device pixels of the rows that hold ink (dark pixels) in Image.
int InkHeight(const QImage& Image)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if (qGray(Image.pixel(x, y)) < 128) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

// Text drawn with Font on a screen of Ratio, as the window draws its labels: the ink's
// height and the text's advance, both in device pixels.
QSize Measure(const QFont& Font, qreal Ratio, const QString& Text)
{
    QImage image(QSize(300, 40) * Ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(Ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(Font);
    p.setPen(Qt::black);
    p.drawText(QPointF(4, 28), Text);
    const qreal advance = QFontMetricsF(Font, &image).horizontalAdvance(Text);
    p.end();
    return QSize(qRound(advance * Ratio), InkHeight(image));
}

// Relative luminance and contrast ratio as the usual accessibility guidelines define them.
double Luminance(const QColor& C)
{
    auto channel = [](int V) {
        const double c = V / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(C.red()) + 0.7152 * channel(C.green()) + 0.0722 * channel(C.blue());
}

double Contrast(const QColor& A, const QColor& B)
{
    const double a = Luminance(A);
    const double b = Luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

const QColor FormBlue(0x00, 0x80, 0xFF);

}  // namespace

class TestWindowDesktop : public QObject {
    Q_OBJECT

    std::unique_ptr<TfrmQnlClientU> MakeWindow()
    {
        auto w = std::make_unique<TfrmQnlClientU>(Dir_.filePath(QStringLiteral("qnlClientU.ini")));
        w->MessageBoxHook = [](const QString& Text) { QFAIL(qPrintable("unexpected box: " + Text)); };
        w->Timer1->stop();
        return w;
    }
    QTemporaryDir Dir_;

private slots:
    void accessibleNames_data();
    void accessibleNames();
    void speedButtonsShowWhichIsDown();
    void attentionWhenSomethingComesIn_data();
    void attentionWhenSomethingComesIn();
    void noAttentionWhileActive();
    void textKeepsItsSizeAtEveryPixelRatio_data();
    void textKeepsItsSizeAtEveryPixelRatio();
    void focusMarkStandsOut_data();
    void focusMarkStandsOut();
    void accessibleRoles_data();
    void accessibleRoles();
    void pressActionClicks_data();
    void pressActionClicks();
};

// What a screen reader announces for each control: the words the user sees on or beside
// it (before, the object names "btConnect", "edPassword"), while the object names stay.
void TestWindowDesktop::accessibleNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("window") << "frmQnlClientU"
                            << "Quenlar User Client 1.3";
    QTest::newRow("connect") << "btConnect"
                             << "connect";
    QTest::newRow("disconnect") << "btDisconnect"
                                << "disconnect";
    QTest::newRow("host") << "edHost"
                          << "Host";
    QTest::newRow("port") << "edPort"
                          << "Port";
    QTest::newRow("login") << "edLogin"
                           << "Login name";
    QTest::newRow("password") << "edPassword"
                              << "Password";
    QTest::newRow("bot list") << "ListView1"
                              << "Bots";
    QTest::newRow("input line") << "Memo1"
                                << "Message to the bot";
    QTest::newRow("display") << "Memo2"
                             << "Messages";
    QTest::newRow("login panel") << "Panel2"
                                 << "Login";
    QTest::newRow("home page") << "imHouse"
                               << "Home page";
    QTest::newRow("mail") << "imMail"
                          << "Mail to the developers";
    QTest::newRow("label") << "Label3"
                           << "LOGIN NAME";
    QTest::newRow("copyright") << "lbCopyright" << QString::fromLatin1(TfrmQnlClientU::Copyright);
}

void TestWindowDesktop::accessibleNames()
{
    QFETCH(QString, object);
    QFETCH(QString, spoken);
    auto w = MakeWindow();
    QWidget* control = object == w->objectName() ? w.get() : w->findChild<QWidget*>(object);
    QVERIFY(control);
    QCOMPARE(control->objectName(), object);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), spoken);
}

// A down speed button is drawn sunken (dark bevel at the top and left, light at the bottom
// and right, the caption shifted), an up one raised: the two views differ at a glance.
// Before, the down button was a flat grey barely different from the up one.
void TestWindowDesktop::speedButtonsShowWhichIsDown()
{
    auto w = MakeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto looksDown = [](QToolButton* Button) {
        const QImage i = Button->grab().toImage();
        const int right = i.width() - 1;
        const int bottom = i.height() - 1;
        const bool sunken =
            qGray(i.pixel(0, 0)) < 160 && qGray(i.pixel(1, 1)) < 100 && qGray(i.pixel(right, bottom)) > 230;
        const bool raised = qGray(i.pixel(0, 0)) > 230 && qGray(i.pixel(right, bottom)) < 100 &&
                            qGray(i.pixel(right - 1, bottom - 1)) < 160;
        return sunken && !raised ? 1 : raised && !sunken ? 0 : -1;
    };
    QCOMPARE(looksDown(w->btDisconnect), 1);  // offline
    QCOMPARE(looksDown(w->btConnect), 0);
    w->btConnect->setChecked(true);  // online
    QCOMPARE(looksDown(w->btConnect), 1);
    QCOMPARE(looksDown(w->btDisconnect), 0);

    // The two looks differ over the whole face, not in a pixel or two.
    const QImage down = w->btConnect->grab().toImage();
    w->btDisconnect->setChecked(true);
    const QImage up = w->btConnect->grab().toImage();
    QCOMPARE(down.size(), up.size());
    int differing = 0;
    for (int y = 0; y < up.height(); ++y)
        for (int x = 0; x < up.width(); ++x) differing += down.pixel(x, y) != up.pixel(x, y);
    QVERIFY2(differing > up.width() * up.height() / 4, qPrintable(QString::number(differing)));
}

// A bot's message or a server notice that arrives while the window is not the active one
// asks the desktop for attention; the bot list's changes and the log-off do not.
void TestWindowDesktop::attentionWhenSomethingComesIn_data()
{
    QTest::addColumn<QByteArray>("event");  // as SessionEvents.h describes it
    QTest::addColumn<int>("alerts");
    QTest::newRow("bot reply") << QByteArray("BotSays|Mike|hello") << 1;
    QTest::newRow("bot message") << QByteArray("BotSays|Mike|ping") << 1;
    QTest::newRow("server notice") << QByteArray("ServerNotice|maintenance at noon") << 1;
    QTest::newRow("server error") << QByteArray("ServerError|unknown bot") << 1;
    QTest::newRow("bot comes online") << QByteArray("BotCame|Mike") << 0;
    QTest::newRow("bot goes offline") << QByteArray("BotLeft|Mike") << 0;
    QTest::newRow("log off") << QByteArray("LoggedOff") << 0;
}

void TestWindowDesktop::attentionWhenSomethingComesIn()
{
    QFETCH(QByteArray, event);
    QFETCH(int, alerts);
    auto w = MakeWindow();
    int asked = 0;
    w->AttentionHook = [&] { ++asked; };
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QWidget other;  // the user works in another window
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!w->isActiveWindow());
    w->ShowSession(qnlTest::SessionEvent(event.toStdString()));
    QCOMPARE(asked, alerts);
}

void TestWindowDesktop::noAttentionWhileActive()
{
    auto w = MakeWindow();
    int asked = 0;
    w->AttentionHook = [&] { ++asked; };
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->ShowSession(TqnSessionEvent::BotLine("Mike", "hello"));
    w->ShowSession(TqnSessionEvent::Notice("notice"));
    QCOMPARE(asked, 0);
}

// The window's texts keep their size relative to the window at pixel ratios 1, 1.5 and 2
// (QT_SCALE_FACTOR, a 4K laptop at 200 %): at 1 the bitmap face, elsewhere a scalable face
// of the same height. The bitmap face itself does not scale: at 2 its glyphs stayed small
// while the spacing doubled ("W e l c o m e").
void TestWindowDesktop::textKeepsItsSizeAtEveryPixelRatio_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<qreal>("ratio");
    for (int height : {11, 13})
        for (qreal ratio : {1.5, 2.0, 3.0}) QTest::addRow("%d px at %g", height, ratio) << height << ratio;
}

void TestWindowDesktop::textKeepsItsSizeAtEveryPixelRatio()
{
    QFETCH(int, height);
    QFETCH(qreal, ratio);
    const QString text = QStringLiteral("HOST Welcome");
    const QFont atOne = qnlSansSerifFont(height, 1.0);
    const QFont scaled = qnlSansSerifFont(height, ratio);
    const QSize one = Measure(atOne, 1.0, text);
    const QSize there = Measure(scaled, ratio, text);
    QVERIFY(one.height() > 0);
    // Ink height and advance grow with the ratio. The scalable face at the same point size
    // has glyphs about a tenth smaller than the bitmap face's: within a fifth.
    const qreal heightRatio = qreal(there.height()) / one.height();
    const qreal widthRatio = qreal(there.width()) / one.width();
    const QString figures = QStringLiteral("ink %1 -> %2 px (x%3), advance %4 -> %5 px (x%6)")
                                .arg(one.height())
                                .arg(there.height())
                                .arg(heightRatio, 0, 'f', 2)
                                .arg(one.width())
                                .arg(there.width())
                                .arg(widthRatio, 0, 'f', 2);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(qAbs(heightRatio - ratio) <= 0.2 * ratio, qPrintable(figures));
    QVERIFY2(qAbs(widthRatio - ratio) <= 0.2 * ratio, qPrintable(figures));
    // Glyphs and spacing scale together: no "W e l c o m e".
    QVERIFY2(qAbs(heightRatio - widthRatio) <= 0.25 * ratio, qPrintable(figures));
    // The bitmap face itself, drawn at a ratio of 2 as before, kept its 9-pixel glyphs while
    // the advance doubled (measured under Xvfb and in this test before the change).
    if (QFontInfo(atOne).family() == QStringLiteral("MS Sans Serif"))
        QVERIFY(QFontInfo(scaled).family() != QStringLiteral("MS Sans Serif"));
}

// The focused control is marked all around in a colour that stands out at least 3:1 on the
// window's blue, at the pixel ratio the test runs at (CTest runs it at 1 and at 2). The
// mark is what changes in the window's rendered image, around and on the control, when the
// control takes the focus; its colour is the one most of those pixels take. Before, the
// style's thin highlight frame: 1.23:1 on the fields, and on the list its current item's
// frame, 1.79:1.
void TestWindowDesktop::focusMarkStandsOut_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("online");
    for (const char* name : {"edHost", "edPort", "edLogin", "edPassword", "btConnect", "btDisconnect"})
        QTest::addRow("%s offline", name) << name << false;
    for (const char* name : {"ListView1", "Memo1", "btDisconnect", "Memo2"})
        QTest::addRow("%s online", name) << name << true;
}

void TestWindowDesktop::focusMarkStandsOut()
{
    QFETCH(QString, control);
    QFETCH(bool, online);
    auto w = MakeWindow();
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    if (online) {
        w->ShowSession(TqnSessionEvent::BotCameOnline("Mike"));
        w->Panel2->hide();
        w->btConnect->setChecked(true);
    }
    auto* target = w->findChild<QWidget*>(control);
    QVERIFY(target);
    QVERIFY(target->isVisible());
    // Without a caret blinking in the image.
    QApplication::setCursorFlashTime(0);
    w->setFocus();
    QTRY_VERIFY(w->hasFocus());
    const QImage before = w->grab().toImage();
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    QCoreApplication::processEvents();
    const QImage after = w->grab().toImage();
    const qreal ratio = after.devicePixelRatio();
    QCOMPARE(after.size(), QSize(461, 331) * ratio);

    // Around the control, as far out as a mark may reach without touching its neighbours.
    const QRect area = QRect(target->mapTo(w.get(), QPoint(0, 0)), target->size()).adjusted(-3, -3, 3, 3);
    const QRect device(area.topLeft() * ratio, area.size() * ratio);
    QHash<QRgb, int> colours;
    int changed = 0;
    int strong = 0;
    for (int y = qMax(0, device.top()); y <= qMin(after.height() - 1, device.bottom()); ++y)
        for (int x = qMax(0, device.left()); x <= qMin(after.width() - 1, device.right()); ++x) {
            const QRgb now = after.pixel(x, y);
            if (now == before.pixel(x, y)) continue;
            ++changed;
            ++colours[now];
            strong += Contrast(QColor(now), FormBlue) >= 3.0;
        }
    QRgb mark = 0;
    for (auto it = colours.cbegin(); it != colours.cend(); ++it)
        if (it.value() > colours.value(mark)) mark = it.key();
    const double contrast = changed ? Contrast(QColor(mark), FormBlue) : 1.0;
    // A mark all around the control, at least one device pixel thick.
    const int perimeter = qRound(2 * (target->width() + target->height()) * ratio);
    const QString figures = QStringLiteral("%1 at ratio %2: %3 pixels changed, the mark %4 at %5:1 on the "
                                           "blue, %6 pixels at 3:1 or more (the control's outline: %7)")
                                .arg(control)
                                .arg(ratio)
                                .arg(changed)
                                .arg(QColor(mark).name())
                                .arg(contrast, 0, 'f', 2)
                                .arg(strong)
                                .arg(perimeter);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(contrast >= 3.0, qPrintable(figures));
    QVERIFY2(strong >= perimeter, qPrintable(figures));
    QApplication::setCursorFlashTime(1000);
}

// What assistive technology is told each control is: the window a frame (before, a
// "filler"), the login panel a grouping (before, a frame), connect and disconnect push
// buttons (before, check boxes), the link pictures buttons (before, pictures without an
// action), the display read-only text with a caret the keyboard moves.
void TestWindowDesktop::accessibleRoles_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("press");
    QTest::newRow("window") << "frmQnlClientU" << int(QAccessible::Window) << false;
    QTest::newRow("login panel") << "Panel2" << int(QAccessible::Grouping) << false;
    QTest::newRow("connect") << "btConnect" << int(QAccessible::Button) << true;
    QTest::newRow("disconnect") << "btDisconnect" << int(QAccessible::Button) << true;
    QTest::newRow("home page") << "imHouse" << int(QAccessible::Button) << true;
    QTest::newRow("mail") << "imMail" << int(QAccessible::Button) << true;
    QTest::newRow("display") << "Memo2" << int(QAccessible::EditableText) << false;
    QTest::newRow("password") << "edPassword" << int(QAccessible::EditableText) << false;
}

void TestWindowDesktop::accessibleRoles()
{
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(bool, press);
    auto w = MakeWindow();
    QWidget* control = object == w->objectName() ? w.get() : w->findChild<QWidget*>(object);
    QVERIFY(control);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    QVERIFY(a);
    QCOMPARE(int(a->role()), role);
    QCOMPARE(a->state().checkable, false);
    const QStringList actions = a->actionInterface() ? a->actionInterface()->actionNames() : QStringList();
    QCOMPARE(actions.contains(QAccessibleActionInterface::pressAction()), press);
    QCOMPARE(actions.contains(QAccessibleActionInterface::toggleAction()), false);
    if (object == "Memo2") {
        QVERIFY(a->state().readOnly);
        QVERIFY(a->textInterface());
        QVERIFY(w->Memo2->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }
    if (object == "edPassword") QVERIFY(a->state().passwordEdit);
    if (object == "frmQnlClientU")  // the panel is a part of the window, not a window
        QVERIFY(!w->Panel2->isWindow());
}

// The press action does what a click does, later in the event loop: connect tries to
// connect (here the empty panel is refused with its box), disconnect disconnects, the
// pictures open their links. The sunken look stays.
void TestWindowDesktop::pressActionClicks_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("connect") << "btConnect"
                             << "box: Cannot open the Client, please check your data!";
    QTest::newRow("disconnect") << "btDisconnect"
                                << "clicked";
    QTest::newRow("home page") << "imHouse"
                               << "link: https://quenlar.example.org/";
    QTest::newRow("mail") << "imMail"
                          << "link: mailto";
}

void TestWindowDesktop::pressActionClicks()
{
    QFETCH(QString, object);
    QFETCH(QString, outcome);
    auto w = MakeWindow();
    QStringList seen;
    w->MessageBoxHook = [&](const QString& Text) { seen << "box: " + Text; };
    w->UrlOpener = [&](const QUrl& Url) {
        seen << "link: " + (Url.scheme() == "mailto" ? QStringLiteral("mailto") : Url.toString());
    };
    connect(w->btDisconnect, &QToolButton::clicked, w.get(), [&] { seen << "clicked"; });
    auto* control = w->findChild<QWidget*>(object);
    QVERIFY(control);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    QVERIFY(a && a->actionInterface());
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(seen, QStringList{outcome});
    QVERIFY(w->btDisconnect->isChecked());  // offline: disconnect stays down, sunken
}

QNL_APPLICATION_TEST_MAIN(TestWindowDesktop)

#include "tst_WindowDesktop.moc"
