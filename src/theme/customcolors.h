#pragma once

#include <QBrush>
#include <QColor>
#include <QMap>
#include <QString>

#include <array>

// The colours of the custom theme. colorMap names each colour by the label of
// the editor button that edits it and points into this record, so the record
// is never copied.
struct CustomColors {
    CustomColors();
    ~CustomColors();
    CustomColors(const CustomColors&) = delete;
    CustomColors& operator=(const CustomColors&) = delete;

    // "BACKGROUND" is the background brush's colour; an unknown label gives
    // an invalid colour, or changes nothing.
    QColor colorByName(const QString& label) const;
    void setColorByName(const QString& label, const QColor& color);

    QColor ch1;
    QColor ch1ref;
    QColor ch2;
    QColor ch2ref;
    QColor ch1fft;
    QColor ch2fft;
    std::array<QColor, 8> bit;
    std::array<QColor, 8> bitref;
    QColor axes;
    QColor grid;
    QColor label;
    QBrush background;
    QMap<QString, QColor*> colorMap;
};
