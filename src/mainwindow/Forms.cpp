/*
 * Converts design-time font heights and control bounds to another density or text height. The
 * three scaling functions round through MulDiv, FontOfHeight turns a resulting height into a font,
 * and TextHeight measures what that font really gives. InstallFaceSubstitutes stands apart: it
 * changes Qt's application-wide substitution table.
 */
#include "mainwindow/Forms.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace velmora::forms {

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = std::int64_t{number} * numerator;
    const std::int64_t half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    // The sign is set aside before half is added, so negatives round away from zero too: -5 * 1 /
    // 2 gives (5 + 1) / 2 = 3, hence -3.
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QFont FontOfHeight(QFont font, int height) {
    if (height < 0) {
        font.setPixelSize(-height);
        return font;
    }
    if (height == 0) {
        return font;
    }
    // The cell is ascent and descent together; find the em size that gives the face at hand a
    // cell no higher than asked for.
    constexpr int reference = 100;
    font.setPixelSize(reference);
    const double cellPerEm = QFontMetricsF(font).height() / reference;
    // A face with a cell of 120 at size 100 starts from 16 / 1.2, so 13 pixels, for a height of
    // 16. Real metrics may still exceed the height, so the loop steps down, stopping at 1 because
    // a pixel size must be positive.
    int pixels = std::max(1, static_cast<int>(std::lround(height / cellPerEm)));
    font.setPixelSize(pixels);
    while (pixels > 1 && QFontMetrics(font).height() > height) {
        font.setPixelSize(--pixels);
    }
    return font;
}

int TextHeight(const QFont& font) {
    return QFontMetrics(font).height();
}

int WindowFontHeightAt(int designHeight, int designPixelsPerInch, int pixelsPerInch) {
    if (pixelsPerInch == designPixelsPerInch || designPixelsPerInch <= 0 || pixelsPerInch <= 0) {
        return designHeight;
    }
    // From -11 at 96 per inch the size is 8 points. At 100 that gives 11 pixels again, so -11
    // stays; at 120 it gives 13, so the pixels themselves are scaled, to -14.
    const int points = MulDiv(std::abs(designHeight), 72, designPixelsPerInch);
    if (MulDiv(points, pixelsPerInch, 72) == std::abs(designHeight)) {
        return designHeight;
    }
    return MulDiv(designHeight, pixelsPerInch, designPixelsPerInch);
}

int ScaledFontHeight(int height, int pixelsPerInch, int numerator, int denominator) {
    // The class library's size is negative for a positive height; the signs travel through.
    const int size = -MulDiv(height, 72, pixelsPerInch);
    const int scaledSize = MulDiv(size, numerator, denominator);
    return -MulDiv(scaledSize, pixelsPerInch, 72);
}

QRect ScaledBounds(const QRect& bounds, int numerator, int denominator) {
    const int left = MulDiv(bounds.x(), numerator, denominator);
    const int top = MulDiv(bounds.y(), numerator, denominator);
    // Scaling edges instead of widths keeps touching controls touching. At 3/2, x 3 and width 5
    // give edges 5 and 12, so width 7, not 8.
    const int right = MulDiv(bounds.x() + bounds.width(), numerator, denominator);
    const int bottom = MulDiv(bounds.y() + bounds.height(), numerator, denominator);
    return QRect(left, top, right - left, bottom - top);
}

void InstallFaceSubstitutes() {
    // The static's initialiser runs once. The font database needs the GUI application, so the
    // first call must come after that exists.
    static const bool installed = [] {
        const QStringList families = QFontDatabase::families();
        // The CJK face last: it draws the Chinese captions that the Latin faces lack.
        const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
        if (!families.contains(QStringLiteral("MS Sans Serif"))) {
            QFont::insertSubstitutions(
                QStringLiteral("MS Sans Serif"),
                {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), cjk});
        }
        const QString song = QString::fromUtf8("宋体");
        if (!families.contains(song) && !families.contains(QStringLiteral("SimSun"))) {
            QFont::insertSubstitutions(song, {cjk, QStringLiteral("DejaVu Sans")});
        }
        return true;
    }();
    (void)installed;
}

} // namespace velmora::forms
