// SPDX-License-Identifier: MIT
#include "qnTrustDialog.h"

#include <QGuiApplication>
#include <QPushButton>

namespace {
// The names come from the server: the dialog shows a few, each cut.
constexpr size_t MaxShownNames = 8;
constexpr qsizetype MaxShownNameChars = 80;
}  // namespace

// Text is static, so it can run here while the base class is still being constructed.
TqnTrustDialog::TqnTrustDialog(const TTlsPeer& Peer, QWidget* Parent)
    : QMessageBox(QMessageBox::Warning,
                  // Titled as the window it asks for.
                  Parent ? Parent->window()->windowTitle() : QGuiApplication::applicationDisplayName(),
                  Text(Peer), QMessageBox::NoButton, Parent)
{
    setObjectName(QStringLiteral("TrustDialog"));
    // The names come from the server: shown as they are, never read as markup.
    setTextFormat(Qt::PlainText);
    btTrust = addButton(QStringLiteral("&Trust this server"), QMessageBox::AcceptRole);
    btTrust->setObjectName(QStringLiteral("btTrust"));
    btRefuse = addButton(QStringLiteral("Do &not trust"), QMessageBox::RejectRole);
    btRefuse->setObjectName(QStringLiteral("btRefuse"));
    // Enter must not trust by accident.
    setDefaultButton(btRefuse);
    // Escape and closing the window count as a click on btRefuse, so Ask returns false for both.
    setEscapeButton(btRefuse);
}

bool TqnTrustDialog::Ask()
{
    exec();
    // exec()'s return value is opaque for buttons added with custom text, so the clicked button is
    // compared instead.
    return clickedButton() == btTrust;
}

QString TqnTrustDialog::Text(const TTlsPeer& Peer)
{
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    // The single arg call with five strings fills every marker in one pass: both %1 get HostPort,
    // and a "%4" inside a certificate name stays as text.
    return QStringLiteral(
               "The server %1 uses a certificate that no authority known to this computer has "
               "signed (a self-signed one, for instance), and you have not trusted its key before.\n\n"
               "Key: %2\nNames: %3\nValid from %4 to %5\n\n"
               "Compare the key with the one the server's owner gives you. Trust this server? Its key "
               "is then kept in the settings file, and the client connects to %1 only while the "
               "server shows this key.")
        .arg(q(Peer.HostPort), q(Peer.Pin), ShownNames(Peer), q(Peer.ValidFrom), q(Peer.ValidTo));
}

QString TqnTrustDialog::ShownNames(const TTlsPeer& Peer)
{
    QStringList shown;
    for (size_t i = 0; i < Peer.Names.size() && i < MaxShownNames; ++i) {
        QString n = QString::fromStdString(Peer.Names[i]).left(MaxShownNameChars);
        for (QChar& c : n)
            if (!c.isPrint()) c = QLatin1Char('?');
        shown << n;
    }
    // Eight names show without the ellipsis; nine show as the first eight and the ellipsis.
    if (Peer.Names.size() > MaxShownNames) shown << QStringLiteral("\u2026");
    return shown.isEmpty() ? QStringLiteral("(none)") : shown.join(QStringLiteral(", "));
}
