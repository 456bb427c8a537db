// SPDX-License-Identifier: MIT
// The baseline of the start-up benchmark: a bare Qt window with the program's widgets in the
// program's places, and, behind its connect button, a bare socket that answers the login
// conversation and lists the bots.
//   qnl_bench_bare_window PORT       the peer to connect to on 127.0.0.1 (login "demo")
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTcpSocket>
#include <QToolButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The style is set before any widget exists, so all of them are created with it. create
    // returns null for an unknown style, and the default then stays.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    // Read after QApplication is constructed, which removes the options Qt handles itself, so the
    // port is still argument 1 when such options are given.
    const QStringList args = QCoreApplication::arguments();

    QWidget window;
    window.setFixedSize(461, 331);
    window.move(0, 0);
    window.setWindowTitle(QStringLiteral("bare"));
    auto* connect = new QToolButton(&window);
    connect->setGeometry(171, 279, 65, 17);
    connect->setText(QStringLiteral("connect"));
    auto* disconnect = new QToolButton(&window);
    disconnect->setGeometry(235, 279, 65, 17);
    disconnect->setText(QStringLiteral("disconnect"));
    auto* copyright = new QLabel(QStringLiteral("(c) 2026"), &window);
    copyright->setGeometry(171, 305, 200, 14);
    auto* house = new QLabel(&window);
    house->setGeometry(400, 300, 24, 24);
    auto* mail = new QLabel(&window);
    mail->setGeometry(430, 300, 24, 24);
    auto* list = new QListWidget(&window);
    list->setGeometry(8, 8, 153, 315);
    // Bots are placed in sorted order as they are added, whatever order the server names them in.
    list->setSortingEnabled(true);
    auto* display = new QPlainTextEdit(&window);
    display->setGeometry(171, 8, 282, 230);
    display->setReadOnly(true);
    // Beyond 5000 blocks the oldest lines are dropped, which bounds the display's memory.
    display->setMaximumBlockCount(5000);
    display->appendPlainText(QStringLiteral("Welcome! Connect to a server to chat with your bots."));
    auto* input = new QPlainTextEdit(&window);
    input->setGeometry(171, 244, 282, 30);
    // Created after the list, the panel is stacked above it. It reaches x 161 and y 323, exactly
    // the list's right and bottom edges, so the list stays covered until the panel is hidden.
    auto* panel = new QFrame(&window);
    panel->setGeometry(0, 0, 161, 323);
    // Without a filled background the list would show through between the fields.
    panel->setAutoFillBackground(true);
    QLineEdit* edits[4];
    const char* const captions[4] = {"host", "port", "login", "password"};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(QString::fromLatin1(captions[i]), panel);
        // Rows are 50 pixels apart with the field 16 below its caption: for i = 2 the caption is
        // at y 120 and the field at 136.
        label->setGeometry(8, 20 + i * 50, 140, 14);
        edits[i] = new QLineEdit(panel);
        edits[i]->setGeometry(8, 36 + i * 50, 140, 20);
    }
    edits[0]->setText(QStringLiteral("127.0.0.1"));
    // value() gives an empty string when no argument was passed, which later converts to port 0.
    edits[1]->setText(args.value(1));
    edits[2]->setText(QStringLiteral("demo"));
    edits[3]->setEchoMode(QLineEdit::Password);
    edits[3]->setText(QStringLiteral("demo"));

    QTcpSocket socket;
    // The lambdas capture main's locals by reference; this holds because they run inside
    // app.exec(), while those locals are alive.
    QObject::connect(connect, &QToolButton::clicked, [&] {
        socket.connectToHost(edits[0]->text(), static_cast<quint16>(edits[1]->text().toUInt()));
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        // readyRead announces bytes, not lines. Several lines may arrive at once, and an
        // unfinished one stays in the socket's buffer until a later signal.
        while (socket.canReadLine()) {
            // Trimming removes the CR LF so that the prompts can be compared exactly. Replies end
            // in a single CR. A line such as "USA_Bot1" adds "Bot1", since mid(4) drops the
            // prefix, and a line that fits no branch, such as "protocols: user", is ignored.
            const QByteArray line = socket.readLine().trimmed();
            if (line == "send login:")
                socket.write(edits[2]->text().toUtf8() + '\r');
            else if (line == "send password:")
                socket.write(edits[3]->text().toUtf8() + '\r');
            else if (line.contains(":)"))
                panel->hide();
            else if (line.startsWith("USA_"))
                list->addItem(QString::fromUtf8(line.mid(4)));
            else if (line.startsWith("BCR_"))
                display->appendPlainText(QString::fromUtf8(line.mid(4)));
        }
    });
    window.show();
    return app.exec();
}
