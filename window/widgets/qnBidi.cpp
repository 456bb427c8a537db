// SPDX-License-Identifier: MIT
#include "qnBidi.h"

#include <QChar>

#include <algorithm>

namespace {

// Walks the code points of Text (a lone surrogate counts as itself).
template <typename F>
void ForEachCodePoint(QStringView Text, F&& Visit)
{
    for (qsizetype i = 0; i < Text.size(); ++i) {
        char32_t c = Text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(Text[i], Text[i + 1]);
            Visit(c, i, 2);
            ++i;
        } else {
            Visit(c, i, 1);
        }
    }
}

}  // namespace

bool HasBidiEffect(QStringView Text)
{
    // Below the Hebrew block no character is right-to-left or a direction control: most
    // names and lines need no look-up of each character's direction.
    constexpr char16_t FirstRightToLeft = u'\u0590';
    if (std::all_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() < FirstRightToLeft; }))
        return false;
    bool found = false;
    ForEachCodePoint(Text, [&](char32_t c, qsizetype, int) {
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI: found = true; break;
        default: break;
        }
    });
    return found;
}

QString Isolated(const QString& Text)
{
    if (!HasBidiEffect(Text)) return Text;
    QString out;
    out.reserve(Text.size() + 2);
    out += QChar(FirstStrongIsolate);
    int open = 0;
    ForEachCodePoint(Text, [&](char32_t c, qsizetype At, int Units) {
        const QChar::Direction d = QChar::direction(c);
        if (d == QChar::DirLRI || d == QChar::DirRLI || d == QChar::DirFSI) {
            ++open;
        } else if (d == QChar::DirPDI) {
            if (open == 0) return;  // it would close the isolate around the text
            --open;
        }
        out += QStringView(Text).mid(At, Units);
    });
    for (; open > 0; --open) out += QChar(PopDirectionalIsolate);
    out += QChar(PopDirectionalIsolate);
    return out;
}

QString PlainLine(QStringView Text, qsizetype MaxChars, bool MarkCut)
{
    QString out;
    out.reserve(std::min(Text.size(), 2 * MaxChars + 1));
    qsizetype chars = 0;
    bool cut = false;
    ForEachCodePoint(Text, [&](char32_t C, qsizetype At, qsizetype Units) {
        if (cut) return;
        if (QChar::category(C) == QChar::Other_Control) return;
        // Line and paragraph separators break a line as a line feed does; a surrogate without
        // its pair is no character.
        if (C == 0x2028 || C == 0x2029 || (C >= 0xD800 && C <= 0xDFFF)) return;
        switch (QChar::direction(C)) {
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI: return;
        default: break;
        }
        // The marks that set a direction without embedding: left-to-right, right-to-left, Arabic.
        if (C == 0x200E || C == 0x200F || C == 0x061C) return;
        if (chars == MaxChars) {
            cut = true;
            if (MarkCut) out += QChar(0x2026);
            return;
        }
        out += Text.mid(At, Units);
        ++chars;
    });
    return out;
}
