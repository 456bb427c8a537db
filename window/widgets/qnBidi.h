// SPDX-License-Identifier: MIT
// Text received from others, shown so that its direction marks and right-to-left letters
// cannot reorder what stands around it.
#pragma once

#include <QString>
#include <QStringView>

// Unicode's first-strong isolate and pop directional isolate.
inline constexpr char16_t FirstStrongIsolate = u'\u2068';
inline constexpr char16_t PopDirectionalIsolate = u'\u2069';

// True when Text holds a right-to-left letter or digit or a direction control, that is when
// it could change the order in which the text around it is shown.
bool HasBidiEffect(QStringView Text);

// Text between a first-strong isolate and its closing mark when it could reorder the text
// around it, else Text as it is. Inside, a closing mark without an opening one is dropped and
// isolates left open are closed, so that the closing mark added is the one that ends the
// isolate; embeddings and overrides inside end with it.
QString Isolated(const QString& Text);

// Text received from others as one line of plain text: control characters (line breaks
// included), direction controls and lone surrogates removed, then cut to MaxChars characters
// (code points), followed by "…" when longer and MarkCut.
QString PlainLine(QStringView Text, qsizetype MaxChars, bool MarkCut = true);
