// The connection road: connecting, closing, a lost instrument, serial ports,
// the firmware version check and the way into the firmware updater.

#include "tellurineinterface.h"

#include "firmwareversion.h"

#include "ui_tellurineinterface.h"

#include <QAbstractItemView>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPixmap>
#include <QSerialPortInfo>

Q_LOGGING_CATEGORY(lcConnection, "orvantis.connection")

namespace {

const char* const windowTitlePrefix = "Quenlix Orvantis Interface - ";
const char* const pleaseWait = "Please wait...";
constexpr int reconnectDelayMs = 1500;
constexpr int restoreReadBackDelayMs = 1000;
// Models that restart into their boot loader on request whatever their
// revision; the others need revision 2 or later for it.
constexpr int unknownModel = 0x00;
constexpr int alwaysRestartableModel = 0x20;
constexpr int firstRestartableRevision = 2;

struct ConnectionLook {
    const char* button;
    const char* status; // translated on the label; the window title keeps it as is
    const char* led;
};

// By TellurineInterface::LinkShown: not connected, over USB, over the serial port.
const ConnectionLook connectionLooks[] = {
    {"Connect", QT_TRANSLATE_NOOP("TellurineInterface", "Not Connected"), ":/Bitmaps/Bitmaps/led-off.png"},
    {"Close connection", QT_TRANSLATE_NOOP("TellurineInterface", "USB Connected"),
     ":/Bitmaps/Bitmaps/led-on.png"},
    {"Close connection", QT_TRANSLATE_NOOP("TellurineInterface", "Serial port Connected"),
     ":/Bitmaps/Bitmaps/led-on.png"},
};

// Windows names its serial ports COM1, COM2, ...; elsewhere the names
// (ttyUSB0, ttyACM0, ...) follow no such rule, so every port is offered.
bool acceptedPortName(const QString& name) {
#ifdef Q_OS_WIN
    return name.toLower().startsWith(QLatin1String("com"));
#else
    return !name.isEmpty();
#endif
}

} // namespace

int TellurineInterface::plotTimerInterval() const {
    return plotTimer.interval();
}

void TellurineInterface::setInfoText(QString text, bool mode) {
    ui->labelConnectionInfo->setText(text);
    ui->centralWidget->setEnabled(!mode);
    // The attempts that follow block the event loop: show the text now.
    repaint();
}

void TellurineInterface::showConnectionState(LinkShown shown) {
    const ConnectionLook& look = connectionLooks[static_cast<int>(shown)];
    ui->pushButtonConnect->setText(QLatin1String(look.button));
    ui->labelConnectionStatus->setText(tr(look.status));
    setWindowTitle(QLatin1String(windowTitlePrefix) + QLatin1String(look.status));
    ui->labelConnectionIcon->setPixmap(QPixmap(QLatin1String(look.led)));
}

void TellurineInterface::on_pushButtonConnect_clicked() {
    setInfoText(QLatin1String(pleaseWait), true);

    if (device.connected) {
        disconnectDevice(true);
        setInfoText(QString(), false);
        return;
    }

    device.usbMode = ui->radioButtonUSB->isChecked();
    device.initialize();
    if (!device.usbMode)
        readPortListOnce();

    const QString item = ui->comboBoxCOMPort->currentText();
    const qsizetype separator = item.indexOf(QLatin1String(": "));
    device.openDevice(separator >= 0 ? item.left(separator) : item);

    if (!device.connected) {
        if (device.usbMode) {
            disconnectDevice(true);
            setInfoText(tr("Device not found"), false);
        } else {
            disconnectDevice(false);
            setInfoText(tr("Port is busy or unreachable."), false);
        }
        return;
    }

    ui->pushButtonConnect->setText(QStringLiteral("Close connection"));

    const QString reply = device.readFirmwareVersion();
    qCDebug(lcConnection) << "VERSION " + reply;
    if (reply == QLatin1String("-1")) {
        // The serial port opened but nothing answered; the link has already
        // put its reason in the information line.
        disconnectDevice(false);
        return;
    }

    const QString version = firmwareVersionText(reply);
    ui->lineEditFirmwareCurrent->setText(version);
    if (firmwareVersionNumber(ui->lineEditFirmwareLatest->text()) > firmwareVersionNumber(version)) {
        QMessageBox::warning(this, tr("Upgrade Firmware"), tr("Please upgrade your device firmware"),
                             QMessageBox::Ok);
        // The box ran the event loop: the link may have been closed meanwhile.
        if (!device.connected)
            return;
    }

    const bool settingsRead = loadDeviceSettings();
    device.startStreaming();

    // Over the serial port too: its data changes only when the receiver's
    // poll has parsed some, so ticking on every pass of the event loop would
    // spin a core to redraw nothing new.
    plotInterval = plotIntervalMs;
    plotTimer.setInterval(plotInterval);
    showConnectionState(device.usbMode ? LinkShown::Usb : LinkShown::Serial);

    ui->radioButtonSerialPort->setEnabled(false);
    ui->radioButtonUSB->setEnabled(false);
    ui->pushButtonRescan->setEnabled(false);

    if (settingsRead)
        setInfoText(QString(), false);
    else
        reportSettingsUnread();

    if (ui->tabWidgetMain->currentWidget() == ui->tabMeter)
        enterMeterMode();
}

void TellurineInterface::disconnectDevice(bool mode) {
    if (mode || device.usbMode)
        device.closeDevice();
    else
        device.serialConnection.clearPort(); // the port never answered: send it nothing
    device.resetLinkState();

    setSnifferRunning(false);

    // The next frame counts as new, and the meter forgets what it measured.
    lastFrameCounter = lastWriteIndex = -1;
    runStateUnknown = false;
    meterContextGain1 = meterContextGain2 = -1;
    lastFrequencyBin1 = lastFrequencyBin2 = lastFrequencyRate = -1;
    frequencyRepeatCount = 0;
    meterContextTimer.invalidate();

    showConnectionState(LinkShown::None);
    setScopeRunning(running);
    plotInterval = plotIntervalMs;
    plotTimer.setInterval(plotInterval);

    ui->radioButtonSerialPort->setEnabled(true);
    ui->radioButtonUSB->setEnabled(true);
    ui->pushButtonRescan->setEnabled(!device.usbMode);
    ui->lineEditFirmwareCurrent->clear();
}

void TellurineInterface::onDeviceDisconnected() {
    // A report that arrives after the link was closed belongs to nothing.
    if (!device.connected)
        return;
    qCDebug(lcConnection) << "Device disconnected";
    appendLogLine(QStringLiteral("Device disconnected"));
    // The link marked the loss as reported, so closing sends no leave command.
    disconnectDevice(true);
    setInfoText(tr("Device disconnected"), false);
}

void TellurineInterface::checkForAvailableComPorts() {
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        if (acceptedPortName(port.portName()))
            ui->comboBoxCOMPort->addItem(port.portName() + QLatin1String(": ") + port.description());
    }
}

void TellurineInterface::readPortListOnce() {
    if (portListRead)
        return;
    portListRead = true;
    checkForAvailableComPorts();
}

bool TellurineInterface::checkIfCorrectPort(QString name) {
    return acceptedPortName(name);
}

void TellurineInterface::on_pushButtonRescan_clicked() {
    setInfoText(QLatin1String(pleaseWait), true);
    ui->comboBoxCOMPort->clear();
    portListRead = true;
    checkForAvailableComPorts();
    setInfoText();
}

void TellurineInterface::on_radioButtonSerialPort_clicked() {
    readPortListOnce();
    ui->comboBoxCOMPort->setEnabled(true);
    ui->pushButtonRescan->setEnabled(true);
}

void TellurineInterface::on_radioButtonUSB_clicked() {
    ui->comboBoxCOMPort->setEnabled(false);
    ui->pushButtonRescan->setEnabled(false);
}

void TellurineInterface::on_pushButtonRestoreSettings_clicked() {
    if (!device.connected)
        return;
    if (!device.usbMode)
        device.serialConnection.write(
            serialCommandText(CommandPauseStream)); // the instrument stops streaming
    device.restoreSettings();
    // The register read also resumes the serial stream.
    QTimer::singleShot(restoreReadBackDelayMs, this, &TellurineInterface::readDeviceSettings);
}

Bootloader& TellurineInterface::firmwareUpdater() {
    if (!bootloader)
        bootloader = std::make_unique<Bootloader>();
    return *bootloader;
}

void TellurineInterface::on_pushButtonUpgradeFirmware_clicked() {
    Bootloader& updater = firmwareUpdater();
    updater.selectDevice(device.deviceCode);

    if (device.connected && device.usbMode) {
        const int model = device.deviceCode;
        if (model != unknownModel && model != alwaysRestartableModel &&
            device.deviceRevision < firstRestartableRevision) {
            setInfoText(tr("This firmware cannot start the bootloader by itself: hold K1 while "
                           "powering the device on"));
        } else {
            device.startBootloader();
            // The instrument is already restarting: no leave command.
            device.disconnectReported = true;
            disconnectDevice(true);
            setInfoText(tr("Device restarted in bootloader mode"));
        }
    }

    updater.exec();

    if (updater.takeLaunchedOnClose() && ui->radioButtonUSB->isChecked()) {
        auto reconnectAfterFirmwareUpdate = [this] {
            // The user may have connected by hand in the meantime.
            if (!device.connected)
                on_pushButtonConnect_clicked();
        };
        QTimer::singleShot(reconnectDelayMs, this, reconnectAfterFirmwareUpdate);
    }
}
