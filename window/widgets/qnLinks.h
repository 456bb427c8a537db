// SPDX-License-Identifier: MIT
// Which text of the display is a link: web addresses only, ended where a careful reader would
// end them, with hosts shown in the form that is opened. Pure text in, positions out: nothing
// is fetched or resolved.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

// A link found in a text: where it stands (UTF-16 units) and what opening it opens.
struct TqnLink {
    qsizetype Start = 0;
    qsizetype Length = 0;
    // The address exactly as it stands in the text; a "www." name with "https://" before it.
    QString Address;
    QUrl Url() const { return QUrl(Address, QUrl::TolerantMode); }
};

// The links in Text, in order: "http://" and "https://" addresses (the scheme in any letter
// case) and names that begin with "www." (opened as https). A link begins where no letter,
// digit or address character stands before it, and ends at a blank, a control, format or
// direction character, a line or paragraph separator, or one of < > " ` and the like;
// punctuation at its end (. , ; : ! ? and quotes) and closing brackets that open nowhere in
// it belong to the sentence, not to the link. Any other scheme (javascript:, file:, data:,
// ...) is never a link, nor an address without a host or with a host that is not plain ASCII
// (see qnShowLinkHosts).
QList<TqnLink> qnFindLinks(QStringView Text);

// Text with each link's host that is not plain ASCII written in its ASCII form ("xn--..."),
// so that a look-alike of another host shows as what it is; a host that has no such form stays
// and is then no link. Text without a non-ASCII character comes back unchanged.
QString qnShowLinkHosts(const QString& Text);

// The Unicode form of Address's host where it is written "xn--..."; empty for a host that has
// no other form.
QString qnLinkUnicodeHost(const QString& Address);
