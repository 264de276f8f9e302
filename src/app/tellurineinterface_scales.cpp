// Scale labels: volts and time per division, and the trigger marker pictures.

#include "tellurineinterface.h"

#include "markerpixmap.h"
#include "tintpixmap.h"
#include "ui_tellurineinterface.h"

#include <QFontMetrics>

namespace {

constexpr int scaleLabelCount = 5;
constexpr int timeLabel = 4;

enum TriggerIcon { Rising = 0, Falling = 1, Dual = 2, Positive = 3, Negative = 4, Window = 5 };
constexpr int freeTriggerType = 1;
constexpr int ch1Source = 0;
constexpr int ch2Source = 1;

// Below this weighted brightness (blue 114, green 587, red 299 per mille of
// 255) a coloured label's text is white, else black.
constexpr int darkBackgroundLimit = 141000;

bool isDark(const QColor& color) {
    return 114 * color.blue() + 587 * color.green() + 299 * color.red() < darkBackgroundLimit;
}

// The controls that name a channel's label.
struct ChannelControls {
    const QAbstractButton* invert;
    const QGroupBox* math;
    const QAbstractButton* subtract;
    const QAbstractButton* multiply;
    const QAbstractButton* otherInvert;
};

// The channel with its sign, then what the instrument's math does with the
// other channel, named with its sign. `plainProduct` is the product's text
// when the other channel is not inverted.
QString channelName(const ChannelControls& controls, const char* self, const char* other,
                    const char* plainProduct) {
    QString name = QLatin1String(controls.invert->isChecked() ? "-" : " ") + QLatin1String(self);
    if (!controls.math->isChecked())
        return name;
    const bool otherInverted = controls.otherInvert->isChecked();
    if (controls.subtract->isChecked())
        name += QString::fromLatin1(otherInverted ? " + " : " - ") + QLatin1String(other);
    else if (controls.multiply->isChecked())
        name +=
            otherInverted ? QStringLiteral(" X -") + QLatin1String(other) : QString::fromLatin1(plainProduct);
    return name;
}

QString scaleText(const QList<GainRecord>& gains, int index) {
    return QString(gains.value(index, gainTable.back()).label) + QLatin1String("/div");
}

} // namespace

void TellurineInterface::initScaleTables() {
    timeDivLabels.clear();
    for (const char* label : timeDivTable)
        timeDivLabels << QString::fromUtf8(label);
    gainList = QList<GainRecord>(gainTable.begin(), gainTable.end());
    triggerIconNames = {QStringLiteral("risingg.png"),   QStringLiteral("fallingg.png"),
                        QStringLiteral("dualg.png"),     QStringLiteral("positiveg.png"),
                        QStringLiteral("negativeg.png"), QStringLiteral("window1g.png"),
                        QStringLiteral("window2g.png")};
    triggerIconHotSpots = {{8, 8}, {8, 5}, {8, 7}, {9, 7}, {9, 7}, {8, 8}, {8, 5}};
}

void TellurineInterface::updateCh1Label() {
    const ChannelControls controls{ui->checkBoxCH1Invert, ui->groupBoxCH1Math, ui->radioButtonCH1Subtract,
                                   ui->radioButtonCH1Multiply, ui->checkBoxCH2Invert};
    // A plain CH2 keeps the blank of its sign: " X " then " CH2".
    const QString scale = scaleText(gainList, ui->sliderCH1Gain->value());
    setScaleLabel(0, channelName(controls, "CH1", "CH2", " X  CH2") + QLatin1String(" = ") + scale, scale);
}

void TellurineInterface::updateCh2Label() {
    const ChannelControls controls{ui->checkBoxCH2Invert, ui->groupBoxCH2Math, ui->radioButtonCH2Subtract,
                                   ui->radioButtonCH2Multiply, ui->checkBoxCH1Invert};
    const QString scale = scaleText(gainList, ui->sliderCH2Gain->value());
    setScaleLabel(1, channelName(controls, "CH2", "CH1", " X CH1") + QLatin1String(" = ") + scale, scale);
}

void TellurineInterface::updateTimeLabel() {
    const QString time = timeDivLabels.value(ui->sliderSampling->value());
    setScaleLabel(timeLabel, QLatin1String("Time = ") + time, time);
}

void TellurineInterface::setScaleLabel(int index, QString text, QString scale) {
    // Reachable through the meta-object with any index.
    if (index < 0 || index >= scaleLabelCount)
        return;
    scaleLabelTexts[size_t(index)] = text;
    scaleLabelShortTexts[size_t(index)] = scale;
    applyScaleLabels();
}

void TellurineInterface::applyScaleLabels() {
    const std::array<QLabel*, scaleLabelCount> labels = {
        ui->labelCH1Scale, ui->labelCH2Scale, ui->labelCH3Scale, ui->labelCH4Scale, ui->labelTimeScale};
    const std::array<QLabel*, scaleLabelCount> swatches = {ui->labelCH1Color, ui->labelCH2Color,
                                                           ui->labelCH3Color, ui->labelCH4Color, nullptr};
    const std::array<QGroupBox*, scaleLabelCount> boxes = {ui->groupBoxCH1, ui->groupBoxCH2, ui->groupBoxCH3,
                                                           ui->groupBoxCH4, nullptr};

    QLayout* row = ui->horizontalLayout_111;
    const int spacing = row->spacing();
    int needed = row->contentsMargins().left() + row->contentsMargins().right() + 4 * spacing;
    for (int i = 0; i < scaleLabelCount; ++i) {
        // A label nothing has composed yet keeps the form's text. It is kept
        // here, for the label shows only its scale while the row is compact.
        if (scaleLabelTexts[i].isEmpty()) {
            scaleLabelTexts[i] = labels[i]->text();
            scaleLabelShortTexts[i] = scaleLabelTexts[i].section(QLatin1String("= "), 1);
        }
        needed += QFontMetrics(labels[i]->font()).horizontalAdvance(scaleLabelTexts[i]) + 2;
        if (swatches[i])
            needed += swatches[i]->maximumWidth() + spacing;
    }
    const QMargins plotMargins = ui->widgetPlot->layout()->contentsMargins();
    const int available = ui->widgetPlot->width() - plotMargins.left() - plotMargins.right();
    const bool compact = needed > available;

    for (int i = 0; i < scaleLabelCount; ++i) {
        QLabel* label = labels[i];
        if (swatches[i])
            swatches[i]->setVisible(!compact);
        label->setVisible(!(compact && boxes[i] && !boxes[i]->isEnabled()));
        label->setText(compact ? scaleLabelShortTexts[i] : scaleLabelTexts[i]);

        const QColor color = i < timeLabel ? traceColors[size_t(i)] : QColor();
        const bool coloured = compact && color.isValid();
        QPalette palette;
        if (coloured) {
            palette = label->palette();
            palette.setBrush(QPalette::Window, QBrush(color, Qt::SolidPattern));
            palette.setColor(QPalette::WindowText, isDark(color) ? Qt::white : Qt::black);
        }
        label->setPalette(palette);
        label->setAutoFillBackground(coloured);
        label->setContentsMargins(coloured ? QMargins(3, 0, 3, 0) : QMargins());
        label->setMaximumWidth(coloured ? label->sizeHint().width() : QWIDGETSIZE_MAX);
    }
    // Showing a hidden swatch or label lays the row out there and then, while
    // the labels still hold the old form's widths; what changes after that
    // only marks the row for a layout request, handled after the window has
    // painted. The first frame, where the plot's first resize turns the row
    // from compact to full, showed a half-changed row.
    if (isVisible())
        ui->widgetPlot->layout()->activate();
}

// ---------------------------------------------------------------------------
// Trigger marker pictures

void TellurineInterface::updateTriggerIcon() {
    int icon = ui->comboBoxTriggerMode->currentIndex();
    // A channel drawn upside down shows its edges and slopes the other way up.
    if (triggerSourceInverted()) {
        switch (icon) {
        case Rising:
            icon = Falling;
            break;
        case Falling:
            icon = Rising;
            break;
        case Positive:
            icon = Negative;
            break;
        case Negative:
            icon = Positive;
            break;
        default:
            break;
        }
    }
    setTriggerIcon(icon);
}

void TellurineInterface::setTriggerIcon(int icon) {
    // While the window is built the markers have no place yet (nothing
    // places them before the first read-back): they stay hidden.
    if (initializing)
        return;
    if (ui->comboBoxTriggerType->currentIndex() == freeTriggerType) {
        for (MarkerPixmap* marker : {triggerMarker, windowTriggerMarkerA, windowTriggerMarkerB})
            marker->setVisible(false);
        return;
    }
    const QColor color = triggerSourceColor();
    auto paint = [this, &color](MarkerPixmap* marker, int picture) {
        if (picture < 0 || picture >= triggerIconNames.size())
            return;
        marker->setPixmap(tintPixmap(QLatin1String(":/Bitmaps/Bitmaps/") + triggerIconNames[picture], color));
        marker->hotSpot = triggerIconHotSpots[picture];
    };

    const int source = ui->comboBoxTriggerSource->currentIndex();
    const bool analogue = source == ch1Source || source == ch2Source;
    if (ui->comboBoxTriggerMode->currentIndex() == Window && analogue) {
        // Upside down the high level is drawn below the low one, so the two
        // markers exchange pictures.
        const bool inverted = triggerSourceInverted();
        paint(windowTriggerMarkerA, inverted ? icon : icon + 1);
        paint(windowTriggerMarkerB, inverted ? icon + 1 : icon);
        windowTriggerMarkerA->setVisible(true);
        windowTriggerMarkerB->setVisible(true);
        triggerMarker->setVisible(false);
    } else if (ui->comboBoxTriggerMode->currentIndex() == Window) {
        windowTriggerMarkerA->setVisible(false);
        windowTriggerMarkerB->setVisible(false);
        triggerMarker->setVisible(true);
    } else {
        windowTriggerMarkerA->setVisible(false);
        windowTriggerMarkerB->setVisible(false);
        paint(triggerMarker, icon);
        triggerMarker->setVisible(true);
    }
    replotRequested = true;
}
