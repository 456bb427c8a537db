// SPDX-License-Identifier: MIT
#include "qnlFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>
#include <QtEndian>

#include <initializer_list>

namespace {

const char* const SansSerifFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";
const char* const ArialFiles[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};

struct LoadedFonts {
    QString SansSerif;  // family of the bitmap font, empty when it could not be loaded
    QString Arial;
};

QString FamilyOf(int Id)
{
    if (Id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(Id);
    return families.isEmpty() ? QString() : families.first();
}

// The same bitmap font with the strike of Ppem pixels moved to the front of its bitmap
// location table. The font database registers only the first strike of a file, so each
// wanted strike is registered from a copy of its own. Empty when the font has no such
// strike or is not laid out as expected.
QByteArray WithStrikeFirst(QByteArray Font, int Ppem)
{
    const auto size = Font.size();
    auto u16 = [&](qsizetype At) { return qFromBigEndian<quint16>(Font.constData() + At); };
    auto u32 = [&](qsizetype At) { return qFromBigEndian<quint32>(Font.constData() + At); };
    if (size < 12) return {};
    const int tables = u16(4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + 16 * qsizetype(i);
        if (record + 16 > size) return {};
        if (Font.mid(record, 4) != "EBLC") continue;
        const qsizetype table = u32(record + 8);
        if (table + 8 > size) return {};
        const quint32 strikes = u32(table + 4);
        constexpr qsizetype StrikeSize = 48;  // the ppem byte of the y axis is at 45
        if (table + 8 + StrikeSize * qsizetype(strikes) > size) return {};
        for (quint32 k = 1; k < strikes; ++k) {
            const qsizetype at = table + 8 + StrikeSize * qsizetype(k);
            if (static_cast<unsigned char>(Font[at + 45]) != Ppem) continue;
            // The records hold offsets from the table's start, so they may change places.
            const QByteArray first = Font.mid(table + 8, StrikeSize);
            const QByteArray wanted = Font.mid(at, StrikeSize);
            Font.replace(table + 8, StrikeSize, wanted);
            Font.replace(at, StrikeSize, first);
            return Font;
        }
        return {};
    }
    return {};
}

const LoadedFonts& Fonts()
{
    static const LoadedFonts fonts = [] {
        LoadedFonts f;
        QFile file(QString::fromLatin1(SansSerifFile));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            f.SansSerif = FamilyOf(QFontDatabase::addApplicationFontFromData(data));
            if (!f.SansSerif.isEmpty()) {
                const QByteArray larger = WithStrikeFirst(data, 16);
                if (!larger.isEmpty()) QFontDatabase::addApplicationFontFromData(larger);
            }
        }
        for (const char* path : ArialFiles) {
            if (!QFile::exists(QString::fromLatin1(path))) continue;
            f.Arial = FamilyOf(QFontDatabase::addApplicationFont(QString::fromLatin1(path)));
            if (!f.Arial.isEmpty()) break;
        }
        return f;
    }();
    return fonts;
}

// Is the bitmap face the one for DevicePixelRatio?
bool BitmapFontFits(qreal DevicePixelRatio) { return qFuzzyCompare(DevicePixelRatio, 1.0); }

}  // namespace

QFont qnlSansSerifFont(int Height, qreal DevicePixelRatio)
{
    QFont font;
    if (!Fonts().SansSerif.isEmpty() && BitmapFontFits(DevicePixelRatio)) {
        font.setFamilies({Fonts().SansSerif});
        // The strikes are known by their cell height: 8 points 13, 10 points 16.
        font.setPixelSize(Height == 11 ? 13 : Height == 13 ? 16 : Height);
    } else {
        QStringList families{QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
        if (!Fonts().Arial.isEmpty()) families.prepend(Fonts().Arial);
        font.setFamilies(families);
        font.setPixelSize(Height);
    }
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont qnlArialFont(int Height)
{
    QStringList families{QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                         QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    if (!Fonts().Arial.isEmpty()) families.prepend(Fonts().Arial);
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(Height);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
