#pragma once

#include <QLabel>

// A label whose text is painted in a smaller font when it does not fit, so a
// long read-out shrinks with the window instead of widening it. The label's
// own font is left alone; only the painting uses the smaller size.
class FittedLabel : public QLabel {
public:
    explicit FittedLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags())
        : QLabel(parent, f) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
