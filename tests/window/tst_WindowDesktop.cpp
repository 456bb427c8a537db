// SPDX-License-Identifier: MIT
// The window as a desktop and its user meet it: the names a screen reader announces, the
// look of the speed buttons that tells online from offline, the request for attention when
// something comes in, and text that keeps its size on screens of any pixel ratio.
#include "TestMain.h"
#include "qnApplication.h"
#include "qnlFonts.h"
#include "untQnlClientU.h"

#include <QAccessible>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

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
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("alerts");
    QTest::newRow("bot reply") << QByteArray("BCR_Mike:hello") << 1;
    QTest::newRow("bot message") << QByteArray("BCM_Mike:ping") << 1;
    QTest::newRow("server notice") << QByteArray("USK_:maintenance at noon") << 1;
    QTest::newRow("server error") << QByteArray("USE_:unknown bot") << 1;
    QTest::newRow("bot comes online") << QByteArray("USA_Mike:") << 0;
    QTest::newRow("bot goes offline") << QByteArray("USD_Mike:") << 0;
    QTest::newRow("no code") << QByteArray("just text") << 0;
}

void TestWindowDesktop::attentionWhenSomethingComesIn()
{
    QFETCH(QByteArray, line);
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
    w->ShowEvent(true, "Read", line.toStdString());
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
    w->ShowEvent(true, "Read", "BCR_Mike:hello");
    w->ShowEvent(true, "Read", "USK_:notice");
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

QNL_APPLICATION_TEST_MAIN(TestWindowDesktop)

#include "tst_WindowDesktop.moc"
