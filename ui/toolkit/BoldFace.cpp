/*
 * Controls with bold text get a family that can be drawn bold. UseBoldFaces passes each bold font
 * set on a control to BoldFace, which answers from a cache kept for the whole run. A family and
 * size not seen before goes to FindBoldFace, which measures the candidates that Families gets from
 * fontconfig. The cache has no lock, so calls belong on the GUI thread.
 */
#include "ui/toolkit/BoldFace.h"

#include <cmath>
#include <map>
#include <vector>

#include <QFontMetricsF>
#include <QWidget>
#include <fontconfig/fontconfig.h>

namespace {

// So many of fontconfig's nearest bold faces are weighed by their widths.
constexpr int Candidates = 6;
// The characters whose widths are compared.
constexpr const char* Sample = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.";

// Returns at most the given number of proportional families, nearest first. The weight steers
// fontconfig's order and is also a lower limit, so lighter faces are dropped. A family can appear
// more than once, when several of its faces pass.
std::vector<QString> Families(const char* family, int weight, bool outlineOnly, int most) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    // The sort expects a pattern with the configuration's rules applied and the defaults filled
    // in, so both substitutions come before it.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    std::vector<QString> found;
    for (int i = 0; fonts && i < fonts->nfont && int(found.size()) < most; ++i) {
        FcBool outline = FcFalse;
        int fontWeight = 0;
        FcChar8* name = nullptr;
        FcPattern* font = fonts->fonts[i];
        if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch ||
            FcPatternGetInteger(font, FC_WEIGHT, 0, &fontWeight) != FcResultMatch ||
            FcPatternGetString(font, FC_FAMILY, 0, &name) != FcResultMatch)
            continue;
        // A font that gives no spacing is proportional.
        int spacing = FC_PROPORTIONAL;
        FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
        if ((outline || !outlineOnly) && fontWeight >= weight && spacing == FC_PROPORTIONAL)
            found.push_back(QString::fromUtf8(reinterpret_cast<const char*>(name)));
    }
    // The family names belong to the font set; the list holds QString copies, so it outlives the
    // set.
    if (fonts)
        FcFontSetDestroy(fonts);
    FcPatternDestroy(pattern);
    return found;
}

// Fontconfig answers with a substitute when the family has no outline face, so only a nearest
// match of the same name proves that it has one.
bool HasOutlines(const QString& family) {
    const std::vector<QString> nearest =
        Families(family.toUtf8().constData(), FC_WEIGHT_REGULAR, true, 1);
    return !nearest.empty() && nearest.front().compare(family, Qt::CaseInsensitive) == 0;
}

qreal Width(const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return QFontMetricsF(font).horizontalAdvance(Sample);
}

// With an own width of 400 and candidates of 430, 390 and 410, the differences are 30, 10 and 10:
// the second candidate wins, since a tie keeps the one nearer in fontconfig's order. Without
// candidates the family itself comes back.
QString FindBoldFace(const QString& family, int pixelSize) {
    if (HasOutlines(family))
        return family;
    const qreal own = Width(family, pixelSize);
    QString best = family;
    qreal bestDifference = 0;
    for (const QString& candidate :
         Families(family.toUtf8().constData(), FC_WEIGHT_BOLD, true, Candidates)) {
        const qreal difference = std::abs(Width(candidate, pixelSize) - own);
        // While best is still the family itself, no candidate has been taken and bestDifference
        // means nothing yet, so the first one is accepted whatever its width.
        if (best == family || difference < bestDifference) {
            best = candidate;
            bestDifference = difference;
        }
    }
    return best;
}

// A font set in points reports a pixel size of -1; QFontInfo then gives the size it resolves to.
int PixelSize(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

} // namespace

QString BoldFace(const QFont& font) {
    static std::map<std::pair<QString, int>, QString> found;
    // The size is part of the key because the widths are compared at that size, and another size
    // may favour another face.
    const std::pair key{font.family(), PixelSize(font)};
    auto known = found.find(key);
    if (known == found.end())
        known = found.emplace(key, FindBoldFace(key.first, key.second)).first;
    return known->second;
}

void UseBoldFaces(QWidget& window) {
    for (QWidget* control : window.findChildren<QWidget*>()) {
        // Controls that merely inherit their font are left alone: they follow their parent, and a
        // font of their own would cut that link.
        if (!control->testAttribute(Qt::WA_SetFont) || !control->font().bold())
            continue;
        QFont font = control->font();
        font.setFamily(BoldFace(font));
        control->setFont(font);
    }
}
