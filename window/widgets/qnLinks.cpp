// SPDX-License-Identifier: MIT
#include "qnLinks.h"

#include <QChar>

#include <algorithm>

namespace {

// The longest host name the name system takes, and its longest label.
constexpr qsizetype MaxHostChars = 253;
constexpr qsizetype MaxLabelChars = 63;

bool IsAsciiAlnum(char32_t C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}

// The code point at I and how many units it takes (a lone surrogate counts as itself).
char32_t CodePointAt(QStringView Text, qsizetype I, int* Units)
{
    const QChar c = Text[I];
    if (c.isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
        *Units = 2;
        return QChar::surrogateToUcs4(c, Text[I + 1]);
    }
    *Units = 1;
    return c.unicode();
}

// May C stand in an address? Blanks, controls, format and direction characters, separators,
// the characters that quote or delimit addresses in text, and the marks that stand in for
// characters that cannot be shown, end it.
bool InAddress(char32_t C)
{
    if (C < 0x80) {
        if (C <= 0x20 || C == 0x7F) return false;
        switch (C) {
        case '<':
        case '>':
        case '"':
        case '`':
        case '{':
        case '}':
        case '|':
        case '\\':
        case '^': return false;
        default: return true;
        }
    }
    if ((C >= 0x2400 && C <= 0x243F) || C == 0xFFFC || C == 0xFFFD) return false;  // control pictures
    switch (QChar::category(C)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
    }
}

// Does a character that may not begin an address stand before I (ASCII letters, digits and
// the characters of an address: "xhttp://" and "javascript:http://" hold no link)?
bool ContinuesWord(QStringView Text, qsizetype I)
{
    if (I == 0) return false;
    qsizetype at = I - 1;
    if (Text[at].isLowSurrogate() && at > 0 && Text[at - 1].isHighSurrogate()) --at;
    int units = 0;
    const char32_t c = CodePointAt(Text, at, &units);
    // Scripts written without blanks run into an address: a letter of theirs before it is no
    // part of it.
    return c < 0x80 && (IsAsciiAlnum(c) || QStringView(u"+-.:/@_~%&#=$*\\").contains(QChar(c)));
}

bool StartsWith(QStringView Text, qsizetype I, QLatin1StringView Prefix)
{
    return Text.size() - I >= Prefix.size() &&
           Text.mid(I, Prefix.size()).compare(Prefix, Qt::CaseInsensitive) == 0;
}

// Punctuation that ends a sentence or a clause, and quotes: at an address's end they are the
// sentence's.
bool TrailingPunctuation(QChar C)
{
    return QStringView(u".,;:!?'*\u2019\u201D\u00BB\u2026\u3002\uFF0C\u3001\uFF1B\uFF1A\uFF01\uFF1F")
        .contains(C);
}

// The opening bracket of a closing one; a null character for any other.
QChar OpeningOf(QChar C)
{
    switch (C.unicode()) {
    case u')': return QLatin1Char('(');
    case u']': return QLatin1Char('[');
    case u'}': return QLatin1Char('{');
    case u'\uFF09': return QChar(u'\uFF08');
    default: return QChar();
    }
}

// Round, square, curly and full-width round brackets: which of them C is, -1 for none.
constexpr int BracketKinds = 4;
int BracketKind(QChar C)
{
    switch (C.unicode()) {
    case u'(':
    case u')': return 0;
    case u'[':
    case u']': return 1;
    case u'{':
    case u'}': return 2;
    case u'\uFF08':
    case u'\uFF09': return 3;
    default: return -1;
    }
}

// The host of an address is plain: ASCII letters, digits and hyphens in labels of 1 to 63
// characters, at most 253 in all (a final dot allowed), or an IPv6 literal in brackets.
// AllowUnicode lets letters, digits and marks of any script stand in labels (the display form
// is made of them).
bool PlainHost(QStringView Host, bool AllowUnicode)
{
    if (Host.isEmpty()) return false;
    if (Host.front() == QLatin1Char('[')) {
        if (Host.size() < 4 || Host.back() != QLatin1Char(']')) return false;
        for (QChar c : Host.mid(1, Host.size() - 2))
            if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':') ||
                  c == QLatin1Char('.')))
                return false;
        return true;
    }
    if (!AllowUnicode && Host.size() > MaxHostChars + 1) return false;
    qsizetype label = 0;
    for (qsizetype i = 0; i < Host.size();) {
        int units = 0;
        const char32_t c = CodePointAt(Host, i, &units);
        const bool dot = c == '.' || (AllowUnicode && (c == 0x3002 || c == 0xFF0E || c == 0xFF61));
        if (dot) {
            if (label == 0) return false;
            label = 0;
        } else if (IsAsciiAlnum(c) || c == '-' ||
                   (AllowUnicode && c >= 0x80 && (QChar::isLetterOrNumber(c) || QChar::isMark(c)))) {
            if (++label > MaxLabelChars && !AllowUnicode) return false;
        } else {
            return false;
        }
        i += units;
    }
    return true;
}

// One address found at a start: its end, or -1 where what stands there is no address; Skip
// says where to look next.
struct TFound {
    qsizetype End = -1;
    qsizetype HostStart = 0;
    qsizetype HostEnd = 0;
    qsizetype Skip = 0;
};

// The address that begins at Start (after a "http://", "https://" or "www." of SchemeChars
// characters), ending at most at TokenEnd.
TFound Address(QStringView Text, qsizetype Start, qsizetype SchemeChars, qsizetype TokenEnd,
               bool AllowUnicode)
{
    TFound found;
    found.Skip = Start + 1;
    const qsizetype authority = Start + SchemeChars;
    qsizetype authorityEnd = authority;
    while (authorityEnd < TokenEnd && !QStringView(u"/?#").contains(Text[authorityEnd])) ++authorityEnd;
    qsizetype end = authorityEnd;
    // An address that is all host: the sentence's punctuation after it is not the host's.
    if (authorityEnd == TokenEnd)
        while (end > authority) {
            const QChar last = Text[end - 1];
            const bool literalEnd =
                last == QLatin1Char(']') && Text.mid(authority, end - authority).contains(QLatin1Char('['));
            if (!TrailingPunctuation(last) && (OpeningOf(last).isNull() || literalEnd)) break;
            --end;
        }
    // The host stands after the user's part (up to the last "@") and before the port.
    qsizetype hostStart = authority;
    for (qsizetype i = end; i > authority; --i)
        if (Text[i - 1] == QLatin1Char('@')) {
            hostStart = i;
            break;
        }
    for (qsizetype i = authority; i < hostStart - 1; ++i) {
        const char16_t c = Text[i].unicode();
        if (c >= 0x80 || !(IsAsciiAlnum(c) || QStringView(u"-._~%!$&'()*+,;=:").contains(QChar(c))))
            return found;
    }
    if (hostStart >= end) return found;
    qsizetype hostEnd = hostStart;
    if (Text[hostStart] == QLatin1Char('[')) {
        while (hostEnd < end && Text[hostEnd] != QLatin1Char(']')) ++hostEnd;
        if (hostEnd == end) return found;
        ++hostEnd;
    } else {
        while (hostEnd < end && Text[hostEnd] != QLatin1Char(':')) ++hostEnd;
    }
    // A port: digits only.
    if (hostEnd < end) {
        if (Text[hostEnd] != QLatin1Char(':')) return found;
        for (qsizetype i = hostEnd + 1; i < end; ++i)
            if (Text[i].unicode() < u'0' || Text[i].unicode() > u'9') return found;
    }
    if (hostStart >= hostEnd || !PlainHost(Text.mid(hostStart, hostEnd - hostStart), AllowUnicode))
        return found;
    if (SchemeChars == 0) {
        // "www." and at least one more label after it.
        const QStringView host = Text.mid(hostStart, hostEnd - hostStart);
        const qsizetype dot = host.indexOf(QLatin1Char('.'), 4);
        if (dot < 0 || dot + 1 >= host.size() || hostStart != Start) return found;
    }
    // A well-formed host: nothing inside this address is a link of its own.
    found.Skip = TokenEnd;
    // The address's end: the sentence's punctuation and brackets that open nowhere in it are
    // left out.
    if (authorityEnd < TokenEnd) {
        end = TokenEnd;
        qsizetype opens[BracketKinds] = {};
        qsizetype closes[BracketKinds] = {};
        for (qsizetype i = Start; i < end; ++i) {
            const int k = BracketKind(Text[i]);
            if (k < 0) continue;
            if (OpeningOf(Text[i]).isNull())
                ++opens[k];
            else
                ++closes[k];
        }
        while (end > authorityEnd) {
            const QChar last = Text[end - 1];
            const int k = BracketKind(last);
            if (TrailingPunctuation(last)) {
                --end;
            } else if (k >= 0 && !OpeningOf(last).isNull() && closes[k] > opens[k]) {
                --closes[k];
                --end;
            } else {
                break;
            }
        }
    }
    found.End = end;
    found.HostStart = hostStart;
    found.HostEnd = hostEnd;
    return found;
}

// Each address with its host in Text, plain hosts only or any (for the display form).
template <typename Take>
void Scan(QStringView Text, bool AllowUnicode, Take&& TakeAddress)
{
    const qsizetype size = Text.size();
    qsizetype tokenStart = -1;
    qsizetype tokenEnd = -1;
    for (qsizetype i = 0; i < size;) {
        const char16_t c = Text[i].unicode();
        if (c != u'h' && c != u'H' && c != u'w' && c != u'W') {
            ++i;
            continue;
        }
        qsizetype scheme = -1;
        if (StartsWith(Text, i, QLatin1StringView("https://")))
            scheme = 8;
        else if (StartsWith(Text, i, QLatin1StringView("http://")))
            scheme = 7;
        else if (StartsWith(Text, i, QLatin1StringView("www.")))
            scheme = 0;
        if (scheme < 0 || ContinuesWord(Text, i)) {
            ++i;
            continue;
        }
        // The run of address characters from here; found once for all the starts within it.
        if (i >= tokenEnd || i < tokenStart) {
            tokenStart = i;
            tokenEnd = i;
            while (tokenEnd < size) {
                int units = 0;
                const char32_t u = CodePointAt(Text, tokenEnd, &units);
                if (!InAddress(u)) break;
                tokenEnd += units;
            }
        }
        if (tokenEnd - i <= scheme) {
            ++i;
            continue;
        }
        const TFound found = Address(Text, i, scheme, tokenEnd, AllowUnicode);
        if (found.End > i) {
            TakeAddress(i, scheme, found);
            i = found.End;
        } else {
            i = found.Skip;
        }
    }
}

bool AllAscii(QStringView Text)
{
    return std::all_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

QList<TqnLink> qnFindLinks(QStringView Text)
{
    QList<TqnLink> links;
    Scan(Text, false, [&](qsizetype Start, qsizetype Scheme, const TFound& Found) {
        TqnLink link;
        link.Start = Start;
        link.Length = Found.End - Start;
        link.Address = Text.mid(Start, link.Length).toString();
        if (Scheme == 0) link.Address.prepend(QLatin1String("https://"));
        // What the opener is given must be what is shown: an address the URL parser reads
        // otherwise is no link.
        const QUrl url = link.Url();
        if (!url.isValid() || url.host().isEmpty()) return;
        links.append(link);
    });
    return links;
}

QString qnShowLinkHosts(const QString& Text)
{
    if (AllAscii(Text)) return Text;
    QString out;
    qsizetype copied = 0;
    Scan(Text, true, [&](qsizetype, qsizetype, const TFound& Found) {
        const QStringView host = QStringView(Text).mid(Found.HostStart, Found.HostEnd - Found.HostStart);
        if (AllAscii(host)) return;
        const QByteArray ace = QUrl::toAce(host.toString());
        if (ace.isEmpty() || !AllAscii(QString::fromLatin1(ace))) return;
        out += QStringView(Text).mid(copied, Found.HostStart - copied);
        out += QString::fromLatin1(ace);
        copied = Found.HostEnd;
    });
    if (copied == 0) return Text;
    out += QStringView(Text).mid(copied);
    return out;
}

QString qnLinkUnicodeHost(const QString& Address)
{
    const QString host = QUrl(Address, QUrl::TolerantMode).host(QUrl::FullyEncoded);
    if (!host.contains(QLatin1String("xn--"), Qt::CaseInsensitive)) return QString();
    const QString unicode = QUrl::fromAce(host.toLatin1());
    return unicode == host ? QString() : unicode;
}
