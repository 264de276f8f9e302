/*
 * Maps the labels of the theme editor's buttons to colours. The constructor stores the address of
 * a member under each label, and the two accessors go through that map, so a write reaches the
 * member at once. The background is a brush, not a colour, and both accessors branch off to it
 * before the lookup.
 */
#include "customcolors.h"

namespace {
const QString backgroundLabel = QStringLiteral("BACKGROUND");
}

CustomColors::CustomColors() {
    colorMap.insert(QStringLiteral("CH1"), &ch1);
    colorMap.insert(QStringLiteral("CH1 REF"), &ch1ref);
    colorMap.insert(QStringLiteral("CH1 FFT"), &ch1fft);
    colorMap.insert(QStringLiteral("CH2"), &ch2);
    colorMap.insert(QStringLiteral("CH2 REF"), &ch2ref);
    colorMap.insert(QStringLiteral("CH2 FFT"), &ch2fft);
    colorMap.insert(QStringLiteral("GRID"), &grid);
    colorMap.insert(QStringLiteral("AXES"), &axes);
    // n = 3 maps "BIT 3" to bit[3] and "BIT 3 REF" to bitref[3].
    for (int n = 0; n < 8; ++n) {
        colorMap.insert(QStringLiteral("BIT %1").arg(n), &bit[n]);
        colorMap.insert(QStringLiteral("BIT %1 REF").arg(n), &bitref[n]);
    }
    colorMap.insert(QStringLiteral("LABELS"), &label);
}

CustomColors::~CustomColors() = default;

QColor CustomColors::colorByName(const QString& name) const {
    if (name == backgroundLabel)
        return background.color();
    QColor* field = colorMap.value(name, nullptr);
    return field ? *field : QColor();
}

void CustomColors::setColorByName(const QString& name, const QColor& color) {
    if (name == backgroundLabel) {
        background.setColor(color);
        return;
    }
    if (QColor* field = colorMap.value(name, nullptr))
        *field = color;
}
