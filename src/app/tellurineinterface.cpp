// Construction, lifecycle, application settings, log.txt and window layout.

#include "tellurineinterface.h"

#include "appsettings.h"
#include "settingsvalue.h"
#include "stylesheet.h"
#include "ui_tellurineinterface.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLoggingCategory>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTextStream>
#include <QWindow>

#include <qcustomplot.h>

#include <algorithm>
#include <functional>

Q_LOGGING_CATEGORY(lcMainWindow, "orvantis.mainwindow")

namespace {

const char* const logFileName = "log.txt";
const char* const monoRegularFont = ":/Bitmaps/Bitmaps/LiberationMono-Regular.ttf";
const char* const monoBoldFont = ":/Bitmaps/Bitmaps/LiberationMono-Bold.ttf";
const char* const windowStyleSheet = ":/Bitmaps/win-css.qss";

// Posts a call once, when the widget has been painted for the first time.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, QObject* context, std::function<void()> call)
        : QObject(widget), context(context), call(std::move(call)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && call) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
            call = nullptr;
            deleteLater();
        }
        return false;
    }

private:
    QObject* context;
    std::function<void()> call;
};

// The meter read-outs: the embedded monospace face, semi-bold.
QFont monoFont(const QString& family, int pointSize) {
    return QFont(family, pointSize, 600);
}

} // namespace

TellurineInterface::TellurineInterface(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TellurineInterface) {
    monoFontFamily = QStringLiteral("Courier New");
    const int monoId = QFontDatabase::addApplicationFont(QLatin1String(monoRegularFont));
    QFontDatabase::addApplicationFont(QLatin1String(monoBoldFont));
    const QStringList monoFamilies = QFontDatabase::applicationFontFamilies(monoId);
    if (!monoFamilies.isEmpty())
        monoFontFamily = monoFamilies.first();

    // A log that cannot be opened is not an error: the program runs without it.
    logFile = new QFile(QLatin1String(logFileName));
    if (logFile->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        logStream = new QTextStream(logFile);

    recording = false;
    playTimer.setInterval(31);
    connect(&playTimer, &QTimer::timeout, this, &TellurineInterface::playNextFrame);

    replotRequested = false;
    lastFrameCounter = lastWriteIndex = -1;

    ui->setupUi(this);

    previousMainTab = 0;
    ui->tabWidgetMain->setCurrentWidget(ui->tabOscilloscope);

    ui->splitterMain->setStretchFactor(0, 1);
    ui->splitterMain->setStretchFactor(1, 0);
    ui->splitterMain->setChildrenCollapsible(false);
    ui->splitterMain->setCollapsible(1, true);
    mainTabsSizePolicy = ui->tabWidgetMain->sizePolicy();
    // The tab titles are never shortened, and the About tab must not hide
    // behind scroll arrows: the tab side is at least as wide as its titles.
    ui->tabWidgetMain->setUsesScrollButtons(false);
    ui->splitterMain->handle(1)->installEventFilter(this);

    const QList<QAbstractScrollArea*> snifferViews = {ui->plainTextEditSPIMOSI, ui->plainTextEditSPIMISO,
                                                      ui->textEditI2C, ui->textEditUARTRX,
                                                      ui->plainTextEditUARTTX};
    for (QAbstractScrollArea* view : snifferViews) {
        QFont font = view->font();
        font.setFamily(monoFontFamily);
        view->setFont(font);
        view->viewport()->installEventFilter(this);
    }
    ui->plainTextEditSPIMOSI->setReadOnly(true);
    ui->plainTextEditSPIMISO->setReadOnly(true);
    ui->textEditI2C->setReadOnly(true);
    ui->textEditUARTRX->setReadOnly(true);
    ui->plainTextEditUARTTX->setReadOnly(true);

    setStyleSheet(loadStyleSheet(QLatin1String(windowStyleSheet)));

    ui->labelAWGActualFrequencyUnit->setStyleSheet(QStringLiteral("QLabel{font-size: 32px};"));
    ui->labelConnectionStatus->setStyleSheet(QStringLiteral("QLabel{font-size: 12px};"));

    // The connect button keeps the width of its longer text, so the layout
    // does not jump when the connection state changes.
    ui->pushButtonConnect->ensurePolished();
    const QString connectText = ui->pushButtonConnect->text();
    ui->pushButtonConnect->setText(QStringLiteral("Close connection"));
    ui->pushButtonConnect->setMinimumWidth(ui->pushButtonConnect->sizeHint().width());
    ui->pushButtonConnect->setText(connectText);

    auto refreshAllLayouts = [this] {
        const QList<QWidget*> widgets = findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            widget->updateGeometry();
            if (widget->layout())
                widget->layout()->invalidate();
        }
    };
    // Done ahead of the first paint, this laid the whole form out a second
    // time, every hidden page included, and moved nothing the paint shows.
    new AfterFirstPaint(ui->customPlot, this, refreshAllLayouts);

    readAppSettings();
    // The port list follows the first paint (readPortListOnce).

    initScaleTables();

    setupAwgPage();

    ui->labelAboutVersion->setText(
        tr("<p align=\"center\">Orvantis Interface Software</p><p align=\"center\"><span "
           "style=\"font-weight:600;\">Version:</span> %1</p>")
            .arg(QCoreApplication::applicationVersion().toHtmlEscaped()));
    ui->labelAboutCopyright->setTextFormat(Qt::RichText);
    ui->labelAboutCopyright->setOpenExternalLinks(true);
    ui->labelAboutCopyright->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                                     Qt::LinksAccessibleByKeyboard);
    ui->labelAboutCopyright->setWordWrap(true);
    ui->labelAboutCopyright->setText(
        tr("<p align=\"center\">Copyright &copy; 2014-2026 Quenlix. This program comes with "
           "ABSOLUTELY NO WARRANTY. It is free software: you may redistribute and modify it under "
           "the terms of the <a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">GNU General "
           "Public License, version 3</a>. It uses <a href=\"https://www.qt.io/\">Qt</a>, "
           "<a href=\"https://libusb.info/\">libusb</a> and <a "
           "href=\"https://www.qcustomplot.com/\">QCustomPlot</a>.</p>"));

    setupPlot(ui->customPlot);
    // The window the controls show from the start, not only after the first
    // read-back: a spectrum drawn before it would be all zeros.
    fillFftWindow(fftWindowType());
    updateTraceHistoryPens();

    connect(ui->customPlot, &QCustomPlot::mouseMove, this, &TellurineInterface::moveCursor);
    connect(ui->customPlot, &QCustomPlot::mousePress, this, &TellurineInterface::selectItem);
    connect(ui->customPlot, &QCustomPlot::mouseRelease, this, &TellurineInterface::deselectItem);
    connect(ui->customPlot, &QCustomPlot::itemDoubleClick, this, &TellurineInterface::itemDoubleClick);

    // Any change on the oscilloscope page redraws the plot on the next tick.
    auto requestReplot = [this] { replotRequested = true; };
    for (QAbstractButton* button : ui->tabOscilloscope->findChildren<QAbstractButton*>())
        connect(button, &QAbstractButton::toggled, this, requestReplot);
    for (QGroupBox* box : ui->tabOscilloscope->findChildren<QGroupBox*>())
        connect(box, &QGroupBox::toggled, this, requestReplot);
    for (QSlider* slider : ui->tabOscilloscope->findChildren<QSlider*>())
        connect(slider, &QSlider::valueChanged, this, requestReplot);
    for (QComboBox* combo : ui->tabOscilloscope->findChildren<QComboBox*>())
        connect(combo, &QComboBox::currentIndexChanged, this, requestReplot);

    ui->customPlot->installEventFilter(this);
    ui->customPlot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->customPlot, &QWidget::customContextMenuRequested, this, &TellurineInterface::plotContextMenu);

    // The first connection attempt runs on the first pass of the event loop,
    // after the window is shown.
    QTimer::singleShot(0, this, &TellurineInterface::on_pushButtonConnect_clicked);

    initializing = false;

    connect(&plotTimer, &QTimer::timeout, this, &TellurineInterface::plotData);
    connect(&meterTimer, &QTimer::timeout, this, &TellurineInterface::mm_request);
    plotInterval = plotIntervalMs;
    plotTimer.start(plotInterval);

    for (QLabel* label : {static_cast<QLabel*>(ui->labelCH1Scale), static_cast<QLabel*>(ui->labelCH2Scale),
                          static_cast<QLabel*>(ui->labelCH3Scale), static_cast<QLabel*>(ui->labelCH4Scale),
                          static_cast<QLabel*>(ui->labelTimeScale)})
        label->setWordWrap(false);
    updateCh1Label();
    updateCh2Label();

    ui->pushButtonRescan->setEnabled(ui->radioButtonSerialPort->isChecked());

    const QFont meterFont = monoFont(monoFontFamily, 50);
    ui->labelVPPCH1->setFont(meterFont);
    ui->labelVPPCH2->setFont(meterFont);
    ui->labelVDCCH1->setFont(meterFont);
    ui->labelVDCCH2->setFont(meterFont);
    ui->labelCounterValue->setFont(monoFont(monoFontFamily, 40));

    ui->comboBoxCOMPort->view()->setFixedWidth(350);
#ifndef Q_OS_WIN
    // Here the port library lists only ports with a device driver behind
    // them; adapters it does not know and pseudo-terminals can still be typed.
    ui->comboBoxCOMPort->setEditable(true);
#endif
    ui->comboBoxCOMPort->view()->setTextElideMode(Qt::ElideLeft);

    connect(&device.serialConnection, &SerialPortConnection::connectionStatus, this,
            [this](const QString& status) { setInfoText(status); });
    connect(&device, &LibUsbDevice::deviceDisconnected, this, &TellurineInterface::onDeviceDisconnected);

    updateScreenshotLabel();
    ui->labelDeviceScreenshot->installEventFilter(this);
    ui->verticalLayout_95->setAlignment(ui->labelDeviceScreenshot, Qt::AlignHCenter);
    ui->labelDeviceScreenshot->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->labelDeviceScreenshot->setToolTip(tr("Right click to save the screenshot"));
    connect(ui->labelDeviceScreenshot, &QWidget::customContextMenuRequested, this,
            &TellurineInterface::displayBmpContextMenu);
}

TellurineInterface::~TellurineInterface() {
    // The native window goes only after this destructor: its signals must
    // not reach a window that is half gone.
    disconnect(screenChangeConnection);
    disconnect(screenScaleConnection);
    if (logFile->isOpen())
        logFile->close();
    delete logStream;
    delete logFile;
    delete ui;
}

void TellurineInterface::closeEvent(QCloseEvent* event) {
    // The editor has no parent: left open it would keep the program running.
    if (customTheme)
        customTheme->close();
    plotTimer.stop();
    device.closeDevice();
    event->accept();
}

void TellurineInterface::appendLogLine(const QString& text) {
    if (!logFile->isOpen() || !logStream)
        return;
    *logStream << text << '\n';
    logStream->flush();
}

void TellurineInterface::readAppSettings() {
    initializing = true;
    QSettings settings;
    qCDebug(lcMainWindow) << "Settings app name: " << settings.applicationName();
    qCDebug(lcMainWindow) << "Settings org name: " << settings.organizationName();
    qCDebug(lcMainWindow) << "Settings path: " << settings.fileName();

    const std::optional<QSize> size = SettingsValue::toSize(settings.value(QLatin1String(SettingsKey::size)));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const bool wasMaximized =
        SettingsValue::toBool(settings.value(QLatin1String(SettingsKey::wasMaximized))).value_or(false);

    if (!wasMaximized && size && size->width() > 0 && size->height() > 0) {
        setGeometry(0, 0, size->width(), size->height());
        centreOn(available);
    } else if (!size) {
        resize(qRound(available.width() * 0.8), qRound(available.height() * 0.8));
        centreOn(available);
    }
    // A size stored on a larger screen, or the form's own (taller than most
    // screens), would put the tab bar out of reach; the normal geometry of a
    // window shown maximized is what it returns to.
    fitInto(available);

    ui->comboBoxTheme->setCurrentIndex(SettingsValue::toInt(settings.value(QLatin1String(SettingsKey::theme)),
                                                            0, ui->comboBoxTheme->count() - 1)
                                           .value_or(0));

    defaultDir = settings.value(QLatin1String(SettingsKey::defaultDir)).toString();
    if (defaultDir.isEmpty())
        defaultDir = QDir::homePath();
}

void TellurineInterface::writeAppSettings() {
    QSettings settings;
    // The theme applied: the combo box shows "Custom" while the editor is open.
    settings.setValue(QLatin1String(SettingsKey::theme), themeIndex);
    settings.setValue(QLatin1String(SettingsKey::size), size());
    settings.setValue(QLatin1String(SettingsKey::wasMaximized), isMaximized());
    settings.setValue(QLatin1String(SettingsKey::defaultDir), defaultDir);
}

void TellurineInterface::centreOn(const QRect& area) {
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void TellurineInterface::fitInto(const QRect& area) {
    const QSize fitted = size().boundedTo(area.size());
    if (fitted != size())
        resize(fitted);
    const QRect frame = frameGeometry();
    const int left =
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1));
    const int top =
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1));
    if (left != frame.left() || top != frame.top())
        move(left, top);
}

bool TellurineInterface::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == ui->customPlot && type == QEvent::Resize) {
        QMetaObject::invokeMethod(this, &TellurineInterface::on_sizeChanged, Qt::QueuedConnection);
    } else if (watched == ui->customPlot && type == QEvent::Paint) {
        if (!portListRead)
            QMetaObject::invokeMethod(this, &TellurineInterface::readPortListOnce, Qt::QueuedConnection);
    } else if (watched == ui->labelDeviceScreenshot) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        if (type == QEvent::DevicePixelRatioChange)
            updateScreenshotLabel();
#else
        if (type == QEvent::Show)
            watchScreenshotScale();
#endif
    } else if (type == QEvent::Resize && watched->parent() &&
               (watched->parent() == ui->plainTextEditSPIMOSI ||
                watched->parent() == ui->plainTextEditSPIMISO || watched->parent() == ui->textEditUARTRX ||
                watched->parent() == ui->plainTextEditUARTTX)) {
        // The sniffer text is wrapped to the view's width: lay it out again.
        QMetaObject::invokeMethod(this, &TellurineInterface::sniffProtocol, Qt::QueuedConnection);
    } else if (watched == ui->splitterMain->handle(1)) {
        if (type == QEvent::MouseButtonPress) {
            ui->tabWidgetMain->setSizePolicy(mainTabsSizePolicy);
            refreshLayout();
        } else if (type == QEvent::MouseButtonRelease) {
            // A collapsed tab side must not claim its minimum size back.
            const QList<int> sizes = ui->splitterMain->sizes();
            if (sizes.size() < 2 || sizes.at(1) == 0)
                ui->tabWidgetMain->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
            refreshLayout();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Before Qt 6.6 a widget gets no event when its device pixel ratio changes;
// the window's screen and that screen's resolution say the same.
void TellurineInterface::watchScreenshotScale() {
    QWindow* handle = window()->windowHandle();
    if (screenChangeConnection || !handle)
        return;
    auto followScreen = [this](QScreen* screen) {
        disconnect(screenScaleConnection);
        if (screen)
            screenScaleConnection = connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                            &TellurineInterface::updateScreenshotLabel);
        updateScreenshotLabel();
    };
    screenChangeConnection = connect(handle, &QWindow::screenChanged, this, followScreen);
    followScreen(handle->screen());
}

void TellurineInterface::refreshLayout() {
    ui->splitterMain->refresh();
    ui->centralWidget->updateGeometry();
    layout()->invalidate();
    layout()->activate();
}

void TellurineInterface::on_sizeChanged() {
    const int w = ui->customPlot->width();
    const int h = ui->customPlot->height();
    const struct {
        QCPItemText* item;
        QPointF position;
    } placements[] = {
        {deltaTText, QPointF(w - 25, 25)},      {inverseDeltaTText, QPointF(w - 25, 40)},
        {deltaVText, QPointF(w - 150, h - 55)}, {vbText, QPointF(w - 150, h - 70)},
        {vaText, QPointF(w - 150, h - 85)},     {hoverText, QPointF(40, h - 55)},
    };
    for (const auto& placement : placements) {
        if (placement.item)
            placement.item->position->setPixelPosition(placement.position);
    }
    // The persistence picture was drawn at the old size: start it afresh.
    clearPersistence();
    setVerticalCursors();
    placeZeroMarkers();
    applyScaleLabels();
    ui->customPlot->replot(QCustomPlot::rpQueuedReplot);
}
