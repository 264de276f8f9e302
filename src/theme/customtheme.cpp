/*
 * Runs the custom theme's editor and moves its colours between memory and the settings store. One
 * CustomColors set is the shared state: loading and the defaults fill it, a click on a colour
 * button changes one entry through the picker, and the button icons are drawn from it. Apply
 * writes the set to the store and then emits its address. Loading and saving walk the same key
 * list, with the background handled apart, so both use the same keys.
 */
#include "customtheme.h"

#include "customthemeform.h"
#include "stylesheet.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSettings>

namespace {

const char* const themeGroup = "Theme";
const char* const themeSetKey = "isThemeSet";
// The stored colours are used only under this marker.
constexpr int themeSetMarker = 509;

// The stored colours in their order, each with its field.
struct StoredColor {
    QString key;
    QColor CustomColors::*field = nullptr;
    int bit = -1; // for the arrays
    std::array<QColor, 8> CustomColors::*array = nullptr;
};

QList<StoredColor> storedColors() {
    QList<StoredColor> list{{QStringLiteral("ch1"), &CustomColors::ch1},
                            {QStringLiteral("ch2"), &CustomColors::ch2},
                            {QStringLiteral("ch1ref"), &CustomColors::ch1ref},
                            {QStringLiteral("ch2ref"), &CustomColors::ch2ref}};
    for (int n = 0; n < 8; ++n) {
        list.append({QStringLiteral("bit%1").arg(n), nullptr, n, &CustomColors::bit});
        list.append({QStringLiteral("bitref%1").arg(n), nullptr, n, &CustomColors::bitref});
    }
    list.append({{QStringLiteral("ch1fft"), &CustomColors::ch1fft},
                 {QStringLiteral("ch2fft"), &CustomColors::ch2fft},
                 {QStringLiteral("axes"), &CustomColors::axes},
                 {QStringLiteral("grid"), &CustomColors::grid},
                 {QStringLiteral("label"), &CustomColors::label}});
    return list;
}

// Relies on each entry having one of its two member pointers set: "ch1" leads to colors.ch1, while
// "bit3" has a null field and leads to colors.bit[3].
QColor& fieldOf(CustomColors& colors, const StoredColor& stored) {
    return stored.field ? colors.*stored.field : (colors.*stored.array)[stored.bit];
}

const QString backgroundKey = QStringLiteral("background");

QPixmap swatch(const QColor& color) {
    QPixmap pixmap(24, 24);
    pixmap.fill(color);
    return pixmap;
}

QString colorLabel(const QAbstractButton* button) {
    return button->property(Ui::CustomTheme::colorLabelProperty).toString();
}

} // namespace

void fillDefaultCustomColors(CustomColors& colors) {
    colors.ch1 = QColor(0, 255, 0);
    colors.ch2 = QColor(255, 0, 0);
    // darker(170) divides the brightness by 1.7, so 255 becomes 150 and ch1ref is (0, 150, 0).
    colors.ch1ref = colors.ch1.darker(170);
    colors.ch2ref = colors.ch2.darker(170);
    colors.ch1fft = colors.ch1;
    colors.ch2fft = colors.ch2;
    colors.bit.fill(QColor(255, 0, 255));
    colors.bitref.fill(QColor(255, 0, 255).darker(170));
    colors.axes = QColor(Qt::white);
    colors.grid = QColor(140, 140, 140);
    colors.label = QColor(0, 255, 255);
    colors.background = QBrush(Qt::black, Qt::SolidPattern);
}

void loadStoredCustomColors(CustomColors& colors) {
    QSettings settings;
    settings.beginGroup(QLatin1String(themeGroup));
    bool isNumber = false;
    // A missing key and a text that is no number both leave isNumber false, so an empty store
    // gives the defaults.
    const int marker = settings.value(QLatin1String(themeSetKey)).toInt(&isNumber);
    if (!isNumber || marker != themeSetMarker) {
        fillDefaultCustomColors(colors);
        return;
    }
    // A stored text that names no colour stays an invalid colour.
    auto stored = [&settings](const QString& key) { return QColor(settings.value(key).toString()); };
    for (const StoredColor& entry : storedColors())
        fieldOf(colors, entry) = stored(entry.key);
    colors.background = QBrush(stored(backgroundKey), Qt::SolidPattern);
}

CustomTheme::CustomTheme(QWidget* parent) : QDialog(parent), ui(new Ui::CustomTheme) {
    ui->setupUi(this);
    // setupUi() has just resized the dialog, so this freezes the form's size; placed earlier it
    // would freeze Qt's initial one.
    setFixedSize(size());
    // Without Qt::Dialog the window manager gets no transient parent, and
    // the application-modal editor could sink under the main window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // rect() starts at (0, 0), so only its size matters here. On an available area of 1920 by
        // 1040 the centre is (959, 519), and a dialog of 725 by 227 goes to (597, 406).
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    colorDialog = std::make_unique<QColorDialog>();
    colorDialog->setStyleSheet(loadStyleSheet(QStringLiteral(":/Bitmaps/colorDialogStyle.qss")));
    // The group must be filled before loadTheme(), which draws the icons by walking it.
    setupButtonGroup();
    loadTheme();
    setStyleSheet(loadStyleSheet(QStringLiteral(":/Bitmaps/customtheme.qss")));
}

CustomTheme::~CustomTheme() {
    // Frees only the record of pointers; the widgets are children of the dialog and go with its
    // base class.
    delete ui;
}

void CustomTheme::setupButtonGroup() {
    for (QPushButton* button :
         {ui->ch1Button,     ui->ch1RefButton,  ui->ch1FftButton,  ui->ch2Button,     ui->ch2RefButton,
          ui->ch2FftButton,  ui->gridButton,    ui->axesButton,    ui->bit0Button,    ui->bit1Button,
          ui->bit2Button,    ui->bit3Button,    ui->bit4Button,    ui->bit5Button,    ui->bit6Button,
          ui->bit7Button,    ui->bit0RefButton, ui->bit1RefButton, ui->bit2RefButton, ui->bit3RefButton,
          ui->bit4RefButton, ui->bit5RefButton, ui->bit6RefButton, ui->bit7RefButton, ui->backgroundButton,
          ui->labelButton})
        buttonGroup.addButton(button);
    for (QAbstractButton* button : buttonGroup.buttons())
        button->setLayoutDirection(Qt::RightToLeft);
    connect(&buttonGroup, &QButtonGroup::buttonClicked, this, &CustomTheme::onButtonClicked);
}

void CustomTheme::updateButtonIcons() {
    for (QAbstractButton* button : buttonGroup.buttons())
        button->setIcon(swatch(colors.colorByName(colorLabel(button))));
}

// Changes the set in memory only; the store keeps its colours until saveTheme().
void CustomTheme::setDefaultColors() {
    fillDefaultCustomColors(colors);
    updateButtonIcons();
}

void CustomTheme::loadTheme() {
    loadStoredCustomColors(colors);
    updateButtonIcons();
}

void CustomTheme::saveTheme() {
    QSettings settings;
    settings.beginGroup(QLatin1String(themeGroup));
    // name() gives the colour without alpha, so the grid's default (140, 140, 140) is stored as
    // "#8c8c8c".
    for (const StoredColor& entry : storedColors())
        settings.setValue(entry.key, fieldOf(colors, entry).name());
    settings.setValue(backgroundKey, colors.background.color().name());
    settings.setValue(QLatin1String(themeSetKey), themeSetMarker);
}

// exec() blocks until the picker closes; after a cancel both the set and the icon stay as they
// were. A picked colour lives in memory only until Apply stores it.
void CustomTheme::onButtonClicked(QAbstractButton* button) {
    const QString name = colorLabel(button);
    colorDialog->setCurrentColor(colors.colorByName(name));
    if (colorDialog->exec() != QDialog::Accepted)
        return;
    const QColor picked = colorDialog->currentColor();
    colors.setColorByName(name, picked);
    button->setIcon(swatch(colors.colorByName(name)));
}

void CustomTheme::on_applyButton_clicked() {
    // Stored before the signal, so a slot that reads the store finds the new colours. The signal
    // carries the address of the dialog's own member, which is valid only while the dialog lives.
    saveTheme();
    emit applyCustomTheme(2, &colors);
    close();
}

void CustomTheme::on_cancelButton_clicked() {
    close();
}
