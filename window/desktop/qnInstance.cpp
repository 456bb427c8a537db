// SPDX-License-Identifier: MIT
#include "qnInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

const char RaiseWord[] = "Raise";
const char ForgetKeyWord[] = "ForgetKey";
const char Answer[] = "Done\n";

// The socket's name for a file, without its extension.
QString BasePath(const QString& SettingsPath)
{
    // The canonical path of a file that does not exist yet is its absolute path: the first
    // save makes it, and the second start finds the same.
    const QFileInfo info(SettingsPath);
    const QString canonical = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256);
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);  // Qt makes it, mode 0700
    // A socket's path may have 107 bytes: the hash's first 128 bits are plenty.
    return QDir(folder).filePath(QStringLiteral("qnlClientU-") + QString::fromLatin1(hash.left(16).toHex()));
}

// On X11 the window manager judges an activation by the start that asked for it: the window
// names that start's id (_NET_STARTUP_ID), whose "_TIME" part is the user's action. The X
// library is the one Qt's X11 plugin has loaded already; nothing is loaded for it.
void TellStartupId(QWidget* Window, const QByteArray& Token)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!x11 || !xcb) return;
    using TInternAtom = xcb_intern_atom_cookie_t (*)(xcb_connection_t*, uint8_t, uint16_t, const char*);
    using TInternAtomReply =
        xcb_intern_atom_reply_t* (*)(xcb_connection_t*, xcb_intern_atom_cookie_t, xcb_generic_error_t**);
    using TChangeProperty = xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_window_t, xcb_atom_t,
                                                  xcb_atom_t, uint8_t, uint32_t, const void*);
    using TFlush = int (*)(xcb_connection_t*);
    auto internAtom = reinterpret_cast<TInternAtom>(::dlsym(xcb, "xcb_intern_atom"));
    auto internAtomReply = reinterpret_cast<TInternAtomReply>(::dlsym(xcb, "xcb_intern_atom_reply"));
    auto changeProperty = reinterpret_cast<TChangeProperty>(::dlsym(xcb, "xcb_change_property"));
    auto flush = reinterpret_cast<TFlush>(::dlsym(xcb, "xcb_flush"));
    xcb_connection_t* c = x11->connection();
    if (internAtom && internAtomReply && changeProperty && flush && c) {
        const auto atom = [&](const char* Name) {
            xcb_intern_atom_reply_t* reply =
                internAtomReply(c, internAtom(c, 0, uint16_t(strlen(Name)), Name), nullptr);
            const xcb_atom_t a = reply ? reply->atom : 0;
            std::free(reply);
            return a;
        };
        const xcb_atom_t startupId = atom("_NET_STARTUP_ID"), utf8 = atom("UTF8_STRING");
        if (startupId && utf8) {
            changeProperty(c, XCB_PROP_MODE_REPLACE, xcb_window_t(Window->winId()), startupId, utf8, 8,
                           uint32_t(Token.size()), Token.constData());
            flush(c);
        }
    }
    ::dlclose(xcb);
}

}  // namespace

TqnInstance::TqnInstance(QObject* Parent) : QObject(Parent) {}

TqnInstance::~TqnInstance()
{
    if (Server_) Server_->close();  // removes the socket
    if (LockFd_ >= 0) ::close(LockFd_);
}

QString TqnInstance::SocketPath(const QString& SettingsPath)
{
    return BasePath(SettingsPath) + QStringLiteral(".socket");
}

bool TqnInstance::Claim(const QString& SettingsPath)
{
    const QString base = BasePath(SettingsPath);
    LockFd_ = ::open(QFile::encodeName(base + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (LockFd_ < 0) return true;  // no runtime folder to share: this client runs as before
    if (::flock(LockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(LockFd_);
        LockFd_ = -1;
        return false;
    }
    const QString socket = base + QStringLiteral(".socket");
    QLocalServer::removeServer(socket);  // left by a client that crashed: the lock was free
    Server_ = new QLocalServer(this);
    if (!Server_->listen(socket)) return true;
    ::chmod(QFile::encodeName(socket).constData(), 0600);
    connect(Server_, &QLocalServer::newConnection, this, &TqnInstance::Serve);
    return true;
}

void TqnInstance::Serve()
{
    while (QLocalSocket* peer = Server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > MaxRequestBytes) peer->abort();
                return;
            }
            const QByteArray line = peer->readLine(MaxRequestBytes).trimmed();
            const qsizetype space = line.indexOf(' ');
            const QByteArray word = space < 0 ? line : line.left(space);
            const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
            peer->write(Answer);
            peer->flush();
            peer->disconnectFromServer();
            if (word == RaiseWord) emit Raise(argument);
            if (word == ForgetKeyWord && !argument.isEmpty()) emit ForgetKey(QString::fromUtf8(argument));
        });
    }
}

bool TqnInstance::Ask(const QString& SettingsPath, const QByteArray& Request, int WaitMs)
{
    const QString socket = SocketPath(SettingsPath);
    QElapsedTimer timer;
    timer.start();
    // The running client may be starting still: its socket comes a moment after its lock.
    while (timer.elapsed() < WaitMs) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(WaitMs - int(timer.elapsed()))) {
            peer.write(Request + '\n');
            if (!peer.waitForBytesWritten(WaitMs)) return false;
            while (!peer.canReadLine() && timer.elapsed() < WaitMs)
                if (!peer.waitForReadyRead(std::max<int>(1, WaitMs - int(timer.elapsed())))) break;
            return peer.readLine() == Answer;
        }
        ::usleep(20 * 1000);
    }
    return false;
}

QByteArray TqnInstance::RaiseRequest(const QByteArray& ActivationToken)
{
    // A token is printable ASCII; anything else is not passed on.
    QByteArray token;
    for (char c : ActivationToken)
        if (c > ' ' && c < 127) token += c;
    return QByteArray(RaiseWord) + ' ' + token.left(MaxRequestBytes / 2);
}

QByteArray TqnInstance::ForgetKeyRequest(const QString& HostPort)
{
    return QByteArray(ForgetKeyWord) + ' ' + HostPort.toUtf8().left(MaxRequestBytes / 2);
}

QByteArray TqnInstance::ActivationToken()
{
    const QByteArray wayland = qgetenv("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qgetenv("DESKTOP_STARTUP_ID") : wayland;
}

void TqnInstance::BringForward(QWidget* Window, const QByteArray& Token)
{
    if (!Token.isEmpty()) {
        if (QGuiApplication::platformName() == QLatin1String("wayland")) {
            // Qt's Wayland plugin hands this token to the compositor at the next activation.
            qputenv("XDG_ACTIVATION_TOKEN", Token);
        } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            TellStartupId(Window, Token);
        }
    }
    if (Window->isMinimized() || Window->isHidden()) Window->showNormal();
    Window->raise();
    Window->activateWindow();
}
