// Colour themes of the plot and the channel widgets.

#include "tellurineinterface.h"

#include "markerpixmap.h"
#include "tintpixmap.h"
#include "ui_tellurineinterface.h"

#include <qcustomplot.h>

namespace {

// Colours the plot, its markers and the channel widgets for a dark, a light or a custom theme.
// setTheme turns an index into six trace colours plus a ThemeColors record, builds the pens from
// them and then runs the steps that recolour the rest. Those steps take no colours as arguments
// but read traceColors, themeIndex and customGridColor, so these members must be set first. The
// combo box applies a fixed theme at once, whereas the custom one opens an editor whose signal
// calls setTheme. The three indices are also the positions in that combo box.
constexpr int darkTheme = 0;
constexpr int lightTheme = 1;
constexpr int customThemeIndex = 2;
// Reference traces of the fixed themes are their channel's colour, darker.
constexpr int referenceDarkening = 170;

// The leading colon makes this a path into Qt's resource system, not a folder on disk.
const QString bitmapPath = QStringLiteral(":/Bitmaps/Bitmaps/");

QPen themePen(const QColor& color, qreal width, Qt::PenStyle style = Qt::SolidLine) {
    return QPen(QBrush(color, Qt::SolidPattern), width, style, Qt::SquareCap, Qt::BevelJoin);
}

QPixmap tinted(const char* picture, const QColor& color) {
    return tintPixmap(bitmapPath + QLatin1String(picture), color);
}

// Everything a theme sets beyond its six trace colours.
struct ThemeColors {
    QColor ch1Ref, ch2Ref, ch1Fft, ch2Fft;
    std::array<QColor, 8> bits, bitRefs;
    QColor axes, measurement, hover;
    QBrush background;
};

// In trace, entries 0 to 3 belong to CH1 to CH4, entry 4 to the CHD bits and entry 5 to the
// cursors and measurement texts.
ThemeColors fixedThemeColors(const std::array<QColor, 6>& trace, bool light) {
    ThemeColors colors;
    // A factor of 170 divides the brightness by 1.7, so a full green of 255 becomes 150.
    colors.ch1Ref = trace[0].darker(referenceDarkening);
    colors.ch2Ref = trace[1].darker(referenceDarkening);
    colors.ch1Fft = trace[0];
    colors.ch2Fft = trace[1];
    colors.bits.fill(trace[4]);
    colors.bitRefs.fill(trace[4].darker(referenceDarkening));
    colors.axes = light ? QColor(Qt::black) : QColor(Qt::white);
    colors.measurement = trace[5];
    colors.hover = light ? QColor(Qt::red) : QColor(QStringLiteral("#9c9c9c"));
    colors.background = QBrush(light ? Qt::white : Qt::black, Qt::SolidPattern);
    return colors;
}

ThemeColors customThemeColors(const CustomColors& custom) {
    ThemeColors colors;
    colors.ch1Ref = custom.ch1ref;
    colors.ch2Ref = custom.ch2ref;
    colors.ch1Fft = custom.ch1fft;
    colors.ch2Fft = custom.ch2fft;
    colors.bits = custom.bit;
    colors.bitRefs = custom.bitref;
    colors.axes = custom.axes;
    colors.measurement = custom.label;
    // The custom set's label colour serves both the measurement and the hover text.
    colors.hover = custom.label;
    colors.background = custom.background;
    return colors;
}

} // namespace

std::array<QColor, 6> TellurineInterface::defaultTraceColors() {
    return {QColor(0, 255, 0),   QColor(255, 0, 0),   QColor(0, 0, 255),
            QColor(255, 255, 0), QColor(255, 0, 255), QColor(0, 255, 255)};
}

// Applies the theme of the given index to the whole window. The colors argument matters for the
// custom index only and may be null.
void TellurineInterface::setTheme(int index, CustomColors* colors) {
    // Without an editor yet, its colours are the stored ones it would load.
    CustomColors stored;
    // The local set is declared outside this block because colors may keep pointing at it until
    // the pens are built.
    if (index == customThemeIndex && !colors) {
        if (customTheme) {
            colors = &customTheme->colors;
        } else {
            loadStoredCustomColors(stored);
            colors = &stored;
        }
    }
    ThemeColors theme;
    // Any other index keeps the present colours and pens, yet it is still stored and the steps
    // after the pens still run.
    const bool known = index == darkTheme || index == lightTheme || index == customThemeIndex;
    if (index == darkTheme) {
        traceColors = defaultTraceColors();
        theme = fixedThemeColors(traceColors, false);
    } else if (index == lightTheme) {
        traceColors = {QColor(0, 150, 0),   QColor(210, 0, 0),   QColor(0, 0, 230),
                       QColor(170, 140, 0), QColor(180, 0, 180), QColor(0, 140, 160)};
        theme = fixedThemeColors(traceColors, true);
    } else if (index == customThemeIndex) {
        // The custom set replaces CH1, CH2 and the bits only; CH3, CH4 and the cursors keep the
        // default colours. One entry has to stand for eight bits, so labels and the CHD box follow
        // bit 0 while each bit's trace has its own colour.
        traceColors = defaultTraceColors();
        traceColors[0] = colors->ch1;
        traceColors[1] = colors->ch2;
        traceColors[4] = colors->bit[0];
        theme = customThemeColors(*colors);
        // Copied to a member because colors may point at the local set, which is gone when this
        // function returns, and applyGridPen reads the member.
        customGridColor = colors->grid;
    }

    if (known) {
        // Each pen is kept in a member as well as given to its graph, because setPen stores a
        // copy: changing the member later does not recolour the graph.
        ch1Pen = themePen(traceColors[0], 2);
        ch2Pen = themePen(traceColors[1], 2);
        ch1Graph->setPen(ch1Pen);
        ch2Graph->setPen(ch2Pen);
        ch1RefPen = themePen(theme.ch1Ref, 2);
        ch2RefPen = themePen(theme.ch2Ref, 2);
        ch1RefGraph->setPen(ch1RefPen);
        ch2RefGraph->setPen(ch2RefPen);
        for (int k = 0; k < 8; ++k) {
            chdPens[k] = themePen(theme.bits[k], 1.5);
            chdGraphs[k]->setPen(chdPens[k]);
            // The thick pen is derived from the bit's normal pen, so that one has to be built
            // first.
            chdThickGraphs[k]->setPen(thickPen(chdPens[k]));
            chdRefPens[k] = themePen(theme.bitRefs[k], 1.5);
            chdRefGraphs[k]->setPen(chdRefPens[k]);
        }
        ch1FftPen = themePen(theme.ch1Fft, 2);
        ch2FftPen = themePen(theme.ch2Fft, 2);
        ch1FftGraph->setPen(ch1FftPen);
        ch2FftGraph->setPen(ch2FftPen);

        QCustomPlot* plot = ui->customPlot;
        axesPen = themePen(theme.axes, 1);
        for (QCPAxis* axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2}) {
            axis->setTickPen(axesPen);
            axis->setSubTickPen(axesPen);
            axis->setBasePen(axesPen);
        }
        plot->setBackground(theme.background);
        for (QCPItemText* text : {deltaTText, inverseDeltaTText, deltaVText, vbText, vaText})
            text->setColor(theme.measurement);
        hoverText->setColor(theme.hover);
    }

    // Must precede applyGridPen, which chooses the grid colour by this index.
    themeIndex = index;
    applyThemeToPlotItems();
    updateTriggerIcon();
    applyGridPen();
    // Persistence starts afresh in the new colours.
    clearPersistence();
    updateTraceHistoryPens();
    // A plot not on the screen yet is laid out and drawn when it is shown.
    if (ui->customPlot->isVisible())
        ui->customPlot->replot(QCustomPlot::rpRefreshHint);
}

// Recolours the items and widgets that follow traceColors, which must already hold the new theme's
// colours.
void TellurineInterface::applyThemeToPlotItems() {
    const QColor& cursor = traceColors[5];
    for (QCPItemStraightLine* line :
         {horizontalCursorLineA, horizontalCursorLineB, verticalCursorLineA, verticalCursorLineB})
        line->setPen(themePen(cursor, 1, Qt::DotLine));
    // Each picture is tinted from its resource again, not from the pixmap on show, so tints do not
    // pile up over theme changes.
    horizontalCursorHandleA->setPixmap(tinted("hcursorA.png", cursor));
    horizontalCursorHandleB->setPixmap(tinted("hcursorB.png", cursor));
    verticalCursorHandleA->setPixmap(tinted("vcursorA.png", cursor));
    verticalCursorHandleB->setPixmap(tinted("vcursorB.png", cursor));
    for (QCPItemTracer* tracer : cursorTracers) {
        tracer->setPen(QPen(cursor));
        tracer->setBrush(QBrush(cursor, Qt::SolidPattern));
    }

    ch1ZeroLine->setPen(themePen(traceColors[0], 1, Qt::DotLine));
    ch2ZeroLine->setPen(themePen(traceColors[1], 1, Qt::DotLine));
    ch1ZeroMarker->setPixmap(tinted("chan1-zero.png", traceColors[0]));
    ch2ZeroMarker->setPixmap(tinted("chan2-zero.png", traceColors[1]));
    chdZeroMarker->setPixmap(tinted("chand-zero.png", traceColors[4]));

    for (int k = 0; k < 8; ++k) {
        bitLabels[k]->setColor(traceColors[4]);
        parallelDecodeLabels[k]->setColor(traceColors[4]);
        serialDecodeLabels[k]->setColor(traceColors[4]);
    }

    const std::array<QLabel*, 4> swatches = {ui->labelCH1Color, ui->labelCH2Color, ui->labelCH3Color,
                                             ui->labelCH4Color};
    const std::array<QGroupBox*, 4> channelBoxes = {ui->groupBoxCH1, ui->groupBoxCH2, ui->groupBoxCH3,
                                                    ui->groupBoxCH4};
    for (int channel = 0; channel < 4; ++channel) {
        swatches[channel]->setStyleSheet(QStringLiteral("QLabel { background-color : ") +
                                         traceColors[channel].name() + QStringLiteral("; }"));
        setGroupBoxColor(channelBoxes[channel], traceColors[channel]);
    }
    setGroupBoxColor(ui->groupBoxCHD, traceColors[4]);
    applyScaleLabels();
}

// Gives a channel's box a border in its colour. The selector carries the object name, so group
// boxes nested inside do not take the style; the box therefore needs a name of its own.
void TellurineInterface::setGroupBoxColor(QGroupBox* groupBox, const QColor& color) {
    const QString style = QStringLiteral(
        "QGroupBox#%1 { border: 2px solid %2; border-radius: 4px; margin-top: 7px; padding-top: 4px; }"
        "QGroupBox#%1:disabled { border-color: rgba(%3, %4, %5, 90); }"
        "QGroupBox#%1::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; "
        "padding: 0 3px; }");
    // The first call fills every %1 and %2 together; each later one fills the lowest number left,
    // so red, green and blue must stay in this order. For QColor(0, 150, 0) the disabled border
    // becomes rgba(0, 150, 0, 90), the same colour made translucent.
    groupBox->setStyleSheet(style.arg(groupBox->objectName(), color.name())
                                .arg(color.red())
                                .arg(color.green())
                                .arg(color.blue()));
}

// Rebuilds the grid pen from the theme and the grid selection, and sets it on the two axes that
// carry the grid.
void TellurineInterface::applyGridPen() {
    QColor color(140, 140, 140);
    if (themeIndex == lightTheme)
        color = QColor(200, 200, 200);
    else if (themeIndex == customThemeIndex)
        color = customGridColor;
    // Entry 0, or -1 for no selection, hides the grid; 1 draws it dotted and higher entries solid.
    const int grid = ui->comboBoxGrid->currentIndex();
    if (grid <= 0)
        gridPen = QPen(Qt::NoPen);
    else if (grid == 1)
        gridPen = themePen(color, 1, Qt::DotLine);
    else
        gridPen = themePen(color, 1);
    ui->customPlot->xAxis->grid()->setPen(gridPen);
    ui->customPlot->yAxis->grid()->setPen(gridPen);
}

// The activated signal comes only from the user's choice, so restoring the selection in code does
// not lead back here.
void TellurineInterface::on_comboBoxTheme_activated(int index) {
    if (index != customThemeIndex) {
        setTheme(index);
        return;
    }
    // Only the editor's Apply applies the custom theme.
    CustomTheme& editor = themeEditor();
    editor.loadTheme();
    editor.show();
}

// Creates the editor on first use and returns the same one afterwards. The connections are made in
// that branch too, so a repeated call cannot connect them twice.
CustomTheme& TellurineInterface::themeEditor() {
    if (!customTheme) {
        customTheme = std::make_unique<CustomTheme>();
        connect(customTheme.get(), &CustomTheme::applyCustomTheme, this,
                qOverload<int, CustomColors*>(&TellurineInterface::setTheme));
        // A closed editor leaves the theme in force selected, applied or not.
        auto restoreThemeSelection = [this] { ui->comboBoxTheme->setCurrentIndex(themeIndex); };
        // Closing the editor unapplied while the light theme is in force puts the combo box back
        // to 1; after an Apply the index is already 2 and the custom entry stays selected.
        connect(customTheme.get(), &QDialog::finished, this, restoreThemeSelection);
    }
    return *customTheme;
}
