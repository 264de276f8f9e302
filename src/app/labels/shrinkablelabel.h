#pragma once

#include <QLabel>

// A label that a layout may squeeze to any width (its text is then clipped),
// so a row of scale labels never sets the window's minimum width.
class ShrinkableLabel : public QLabel {
public:
    explicit ShrinkableLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags())
        : QLabel(parent, f) {}

    QSize minimumSizeHint() const override {
        QSize hint = QLabel::minimumSizeHint();
        hint.setWidth(0);
        return hint;
    }
};
