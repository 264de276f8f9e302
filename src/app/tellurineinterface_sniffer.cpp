// The protocol sniffer views: the frames of a running sniffer rendered as
// text, and the START/STOP and Pause/Resume buttons.

#include "tellurineinterface.h"

#include "deviceregisters.h"
#include "registerbindings.h"
#include "registermap.h"
#include "registerstate.h"
#include "snifferframe.h"
#include "ui_tellurineinterface.h"

#include <QFontMetricsF>
#include <QTextDocument>

void TellurineInterface::sniffProtocol() {
    // A transfer that is no frame of this model leaves the last frame taken,
    // and so does the frame of the protocol page shown before.
    if (const std::optional<SnifferFrame> taken =
            SnifferFrame::fromBytes(device.frameBuffer, device.dataLength, device.deviceCode);
        taken && taken->bytes != snifferStaleFrame)
        snifferData = taken->bytes;
    if (!SnifferFrame::accepts(int(snifferData.size()), 0)) // none yet, or a protocol page changed
        return;
    const SnifferFrame frame{snifferData};

    const bool spi = ui->tabWidgetSniffer->currentWidget() == ui->tabSPI;
    const int b1 = spi ? snifferBytesPerLine(ui->plainTextEditSPIMOSI, ui->plainTextEditSPIMOSI->document())
                       : snifferBytesPerLine(ui->textEditUARTRX, ui->textEditUARTRX->document());
    QPlainTextEdit* secondView = spi ? ui->plainTextEditSPIMISO : ui->plainTextEditUARTTX;
    const int b2 = snifferBytesPerLine(secondView, secondView->document());
    const bool circular = ui->checkBoxSnifferCircular->isChecked();
    const bool ascii = ui->checkBoxSnifferASCII->isChecked();

    const QString shown = QString::fromLatin1(snifferData);
    if (shown == snifferShownData && circular == snifferShownCircular && ascii == snifferShownAscii &&
        b1 == snifferShownBytesPerLine1 && b2 == snifferShownBytesPerLine2)
        return;
    snifferShownCircular = circular;
    snifferShownAscii = ascii;
    snifferShownBytesPerLine1 = b1;
    snifferShownBytesPerLine2 = b2;
    ui->plainTextEditSPIMOSI->clear();
    ui->plainTextEditSPIMISO->clear();
    ui->textEditI2C->clear();
    ui->textEditUARTRX->clear();
    ui->plainTextEditUARTTX->clear();

    // Plain text throughout: the I2C marks "<" and ">" would otherwise make
    // the text pass for markup.
    const QWidget* page = ui->tabWidgetSniffer->currentWidget();
    if (page == ui->tabI2C) {
        ui->textEditI2C->setPlainText(sniffer::i2cText(frame, circular));
    } else if (spi) {
        const sniffer::Texts texts = sniffer::render(frame, sniffer::Protocol::Spi, circular, ascii, b1, b2);
        ui->plainTextEditSPIMOSI->setPlainText(texts.first);
        ui->plainTextEditSPIMISO->setPlainText(texts.second);
    } else {
        const sniffer::Texts texts = sniffer::render(frame, sniffer::Protocol::Uart, circular, ascii, b1, b2);
        ui->textEditUARTRX->setPlainText(texts.first);
        ui->plainTextEditUARTTX->setPlainText(texts.second);
    }
    snifferShownData = shown;
}

int TellurineInterface::snifferBytesPerLine(QAbstractScrollArea* view, QTextDocument* document) {
    const double advance = QFontMetricsF(document->defaultFont()).horizontalAdvance(QLatin1Char('0'));
    return sniffer::bytesPerLine(
        sniffer::charactersAcross(view->viewport()->width(), document->documentMargin(), advance));
}

void TellurineInterface::setSnifferRunning(bool on) {
    ui->pushButtonSnifferStart->setText(on ? tr("STOP") : tr("START"));
    ui->pushButtonSnifferPause->setEnabled(on);
    ui->pushButtonSnifferPause->setText(tr("Pause"));
    for (QWidget* setting : std::initializer_list<QWidget*>{
             ui->comboBoxUARTBaud, ui->comboBoxUARTStopBits, ui->comboBoxUARTParity, ui->comboBoxSPICPHA,
             ui->comboBoxSPICPOL, ui->checkBoxSPIInvertSS, ui->groupBoxSnifferMode})
        setting->setEnabled(!on);
    snifferRunning = on ? 1 : 0;
    updatePlotGrayed();
}

void TellurineInterface::on_pushButtonSnifferStart_clicked() {
    // Whether this starts or stops is the sniffer's state, not the button's
    // text (the form's "Start" is not the "START" this sets).
    const bool start = snifferRunning != 1;
    if (start && !device.connected) {
        setInfoText(tr("Connect a device to start the sniffer"));
        return;
    }
    if (start && !device.usbMode) { // the serial stream carries no sniffer frames
        setInfoText(tr("The sniffer needs a USB connection"));
        return;
    }
    RegisterContext context = registerContext();
    context.statusWrite = RegisterContext::StatusWrite::SnifferButton;
    context.snifferStart = start;
    writeRegisterGroup(DeviceRegisters::status, context);
    setScopeRunning(true);
    setSnifferRunning(start);
}

void TellurineInterface::on_pushButtonSnifferPause_clicked() {
    if (ui->pushButtonSnifferPause->text() == tr("Pause")) {
        device.stopAcquisition();
        ui->pushButtonSnifferPause->setText(tr("Resume"));
    } else {
        device.startAcquisition();
        ui->pushButtonSnifferPause->setText(tr("Pause"));
    }
}

void TellurineInterface::on_tabWidgetSniffer_currentChanged(int index) {
    snifferData.clear();
    // The frame still in the buffer belongs to the protocol left: its bytes
    // mean something else on the new page.
    snifferStaleFrame = QByteArray(reinterpret_cast<const char*>(device.frameBuffer), device.dataLength);
    setSnifferRunning(false);
    RegisterContext context = registerContext();
    context.statusWrite = RegisterContext::StatusWrite::SnifferReset;
    writeRegisterGroup(DeviceRegisters::status, context);
    setScopeRunning(true);
    device.writeRegister(DeviceRegisters::decodeProtocol, quint8(index));
}

void TellurineInterface::applySnifferControls(int value) {
    RegisterState state = registerGroupState(DeviceRegisters::snifferControls);
    RegisterMap::decode(DeviceRegisters::snifferControls, quint32(value), state, registerContext());
    RegisterMap::apply(*this, DeviceRegisters::snifferControls, state);
}
