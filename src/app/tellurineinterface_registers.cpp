// Register synchronisation: the controls drive the instrument's registers,
// and a read-back sets the controls.
//
// Every write goes through one path: the group of controls that share a
// register is read whole (members first, then the widgets), encoded, and
// sent. A read-back decodes register by register into the same groups while
// the link drops register writes, so the slots fired by the widget updates
// echo nothing back.

#include "tellurineinterface.h"

#include "deviceregisters.h"
#include "markerpixmap.h"
#include "registerbindings.h"
#include "registermap.h"
#include "registerwriteguard.h"
#include "settingsvalue.h"
#include "ui_tellurineinterface.h"

#include <QSettings>

#include <qcustomplot.h>

#include <algorithm>

namespace {

// Time from the end of a read-back to the call of updateTriggerPos(), started as a single shot in
// loadDeviceSettings().
constexpr int triggerPosDelayMs = 100;
// setChdPosition() writes this key and registerContext() reads it back, so both must use the same
// text.
const char* const chdPositionKey = "chdPosition";
// The context given here has to match the class name, because tr() in reportSettingsUnread() looks
// the text up under it.
const char* const settingsUnreadText =
    QT_TRANSLATE_NOOP("TellurineInterface", "Could not read the instrument's settings.");

// Changes a copy of the graph's own pen, so its colour and style survive. A graph that does not
// exist yet is skipped.
void setPenWidth(QCPGraph* graph, int width) {
    if (!graph)
        return;
    QPen pen = graph->pen();
    pen.setWidth(width);
    graph->setPen(pen);
}

// A slider whose position follows its value even while it is being dragged.
void setSliderTo(QSlider* slider, int value) {
    slider->setValue(value);
    slider->setSliderPosition(value);
}

} // namespace

// ---------------------------------------------------------------------------
// The register groups

RegisterState TellurineInterface::registerGroupState(int number) const {
    RegisterState state;
    state.running = running;
    // Only the exact value 1 counts as running; any other value is encoded as stopped.
    state.snifferRunning = snifferRunning == 1;
    state.autoHorizontalCursor = autoHorizontalCursor;
    state.followAtVerticalCursor = followAtVerticalCursor;
    state.horizontalCursorChannel = horizontalCursorChannel;
    state.verticalCursors = verticalCursors;
    state.cursorOptionBit6 = cursorOptionBit6;
    state.horizontalOffset = horizontalOffset;
    state.verticalCursorA = verticalCursorA;
    state.verticalCursorB = verticalCursorB;
    state.ch1CursorA = ch1CursorA;
    state.ch1CursorB = ch1CursorB;
    state.ch2CursorA = ch2CursorA;
    state.ch2CursorB = ch2CursorB;
    state.triggerPosition = triggerPosition;
    state.triggerLevel = triggerLevel;
    state.windowTriggerHigh = windowTriggerHigh;
    state.windowTriggerLow = windowTriggerLow;
    state.ch1Position = ch1Position;
    state.ch2Position = ch2Position;
    state.chdPosition = chdPosition;
    state.chdEnabled = chdEnabled;
    // Runs after the members are copied, so whatever it takes from the widgets replaces the
    // member's value in the state.
    RegisterMap::gather(*this, number, state);
    return state;
}

RegisterContext TellurineInterface::registerContext() const {
    RegisterContext context;
    context.samplesPerScreen = samplesPerScreen;
    // The stored position is accepted from 0 to 7. Since 0 is a real position, a missing or
    // unusable entry is passed on as -1.
    context.storedChdPosition =
        SettingsValue::toInt(QSettings().value(QLatin1String(chdPositionKey)), 0, 7).value_or(-1);
    return context;
}

void TellurineInterface::sendRegisterValue(int number, quint32 value) {
    // The two wide registers go out with commands of their own, which the
    // link does not hold back during a read-back: hold them back here.
    switch (number) {
    // The value is cut to its low 16 bits and travels in the command's first argument.
    case DeviceRegisters::postTrigger:
        if (!device.blockRegisterWrites)
            device.sendRequest(CommandSetPostTrigger, quint16(value), 0);
        break;
    // The 32-bit value is split into two words, high word first: 0x00012345 goes out as 0x0001 and
    // then 0x2345.
    case DeviceRegisters::awgFrequency:
        if (!device.blockRegisterWrites)
            device.sendRequest(CommandSetAwgFrequency, quint16(value >> 16), quint16(value & 0xFFFF));
        break;
    default:
        // The other registers are one byte wide, so the low 8 bits of the value are what is sent.
        device.writeRegister(quint16(number), quint8(value));
        break;
    }
}

// Takes the context from the caller so that a sender can alter it for a single write, as
// sendTSource() does. The overload without a context builds a fresh one, which reads the stored
// settings each time.
void TellurineInterface::writeRegisterGroup(int number, const RegisterContext& context) {
    sendRegisterValue(number, RegisterMap::encode(number, registerGroupState(number), context));
}

void TellurineInterface::writeRegisterGroup(int number) {
    writeRegisterGroup(number, registerContext());
}

// The members a register group decodes into; widgets are set by the binding
// table. The positions and the horizontal offset go through their setters,
// which move their markers.
void TellurineInterface::storeRegisterMembers(int number, const RegisterState& state) {
    // Groups without a case leave the members alone. That includes the trigger values, which
    // loadDeviceSettings() assigns itself after its loop.
    switch (number) {
    case DeviceRegisters::cursorOption:
        // These five members share one register. The next write encodes them all again, so one
        // left out here would send its old value back to the instrument.
        autoHorizontalCursor = state.autoHorizontalCursor;
        followAtVerticalCursor = state.followAtVerticalCursor;
        horizontalCursorChannel = state.horizontalCursorChannel;
        verticalCursors = state.verticalCursors;
        cursorOptionBit6 = state.cursorOptionBit6;
        break;
    case DeviceRegisters::chdMask:
        chdEnabled = state.chdEnabled;
        break;
    case DeviceRegisters::vCursorA:
        verticalCursorA = state.verticalCursorA;
        break;
    case DeviceRegisters::vCursorB:
        verticalCursorB = state.verticalCursorB;
        break;
    case DeviceRegisters::ch1HCursorA:
        ch1CursorA = state.ch1CursorA;
        break;
    case DeviceRegisters::ch1HCursorB:
        ch1CursorB = state.ch1CursorB;
        break;
    case DeviceRegisters::ch2HCursorA:
        ch2CursorA = state.ch2CursorA;
        break;
    case DeviceRegisters::ch2HCursorB:
        ch2CursorB = state.ch2CursorB;
        break;
    default:
        break;
    }
}

// This sender and its neighbours take no value: the group is read from the controls as they stand,
// so a control has to hold its new setting before the call.
void TellurineInterface::sendCh1Options() {
    writeRegisterGroup(DeviceRegisters::ch1Option);
}
void TellurineInterface::sendCh2Options() {
    writeRegisterGroup(DeviceRegisters::ch2Option);
}
void TellurineInterface::sendChdOptions() {
    writeRegisterGroup(DeviceRegisters::chdOption);
}
void TellurineInterface::sendTriggerType() {
    writeRegisterGroup(DeviceRegisters::triggerOption);
}
void TellurineInterface::sendFftOptions() {
    writeRegisterGroup(DeviceRegisters::fftOption);
}

void TellurineInterface::sendChdMask() {
    // The order of the boxes fixes the index in chdEnabled: the box for CHD0 fills entry 0, the
    // one for CHD7 entry 7.
    const std::array<const QCheckBox*, 8> boxes = {ui->checkBoxCHD0, ui->checkBoxCHD1, ui->checkBoxCHD2,
                                                   ui->checkBoxCHD3, ui->checkBoxCHD4, ui->checkBoxCHD5,
                                                   ui->checkBoxCHD6, ui->checkBoxCHD7};
    for (int bit = 0; bit < 8; ++bit)
        chdEnabled[bit] = boxes[bit]->isChecked();
    // Must follow the loop, because registerGroupState() copies chdEnabled into the state that
    // gets encoded.
    writeRegisterGroup(DeviceRegisters::chdMask);
}

void TellurineInterface::sendCursorOptions() {
    updateCursorItems();
    writeRegisterGroup(DeviceRegisters::cursorOption);
    replotRequested = true;
}

void TellurineInterface::sendDisplayOptions() {
    writeRegisterGroup(DeviceRegisters::displayOption);
    setPenWidth(ch1Graph, 2);
    setPenWidth(ch2Graph, 2);
}

void TellurineInterface::sendSweepOptions() {
    updateSweepLabels();
    writeRegisterGroup(DeviceRegisters::sweepOption);
}

// Encodes once and uses the result twice, so the value sent and the value the page is set up from
// cannot differ. A read-back ends in the same applySnifferControls() call with the value it read.
void TellurineInterface::sendSnifferControls() {
    const RegisterContext context = registerContext();
    const quint32 value = RegisterMap::encode(DeviceRegisters::snifferControls,
                                              registerGroupState(DeviceRegisters::snifferControls), context);
    sendRegisterValue(DeviceRegisters::snifferControls, value);
    applySnifferControls(int(value));
}

void TellurineInterface::sendMeterStatus() {
    writeRegisterGroup(DeviceRegisters::status, registerContext());
    setScopeRunning(true);
}

// Any value but -1 is written as it is, cut to 8 bits. With -1 the register is encoded from the
// controls instead, with sourceFromCounter set in a local context, so later writes are not
// affected.
void TellurineInterface::sendTSource(int value) {
    if (value != -1) {
        device.writeRegister(DeviceRegisters::triggerSource, quint8(value));
        return;
    }
    RegisterContext context = registerContext();
    context.sourceFromCounter = true;
    writeRegisterGroup(DeviceRegisters::triggerSource, context);
}

// Counts the boxes as they are checked now, not the chdEnabled member, and hands that count to the
// conversion along with the position.
quint8 TellurineInterface::chdDevicePosition(int value) {
    int shown = 0;
    for (const QCheckBox* box : {ui->checkBoxCHD0, ui->checkBoxCHD1, ui->checkBoxCHD2, ui->checkBoxCHD3,
                                 ui->checkBoxCHD4, ui->checkBoxCHD5, ui->checkBoxCHD6, ui->checkBoxCHD7})
        shown += box->isChecked() ? 1 : 0;
    return RegisterMap::chdDevicePosition(value, shown);
}

// ---------------------------------------------------------------------------
// Positions

void TellurineInterface::moveZeroMarker(MarkerPixmap* marker, int level) {
    // The level is in plot coordinates and is converted to a pixel row here, so the result holds
    // only for the current axis range and plot size. The marker may still be null.
    if (marker)
        marker->topLeft->setCoords(2, ui->customPlot->yAxis->coordToPixel(level));
}

void TellurineInterface::setCh1Position(int value) {
    // Out-of-range input is limited, not refused: 200 becomes 127, which gives a zero level of 127
    // + 256 = 383. An unchanged position returns at once, with no write and no redraw.
    const int p = std::clamp(value, -128, 127);
    if (p == ch1Position)
        return;
    // The member has to be set before the write, since registerGroupState() takes the position
    // from it.
    ch1Position = p;
    writeRegisterGroup(DeviceRegisters::ch1Position);
    ch1ZeroLevel = p + 256;
    updateCursorItems();
    moveZeroMarker(ch1ZeroMarker, ch1ZeroLevel);
    // The trigger markers are placed again only if CH1 is the trigger source (index 0), and not
    // while the window is still being built.
    if (ui->comboBoxTriggerSource->currentIndex() == 0 && !initializing)
        placeTriggerMarkers();
    replotRequested = true;
}

void TellurineInterface::setCh2Position(int value) {
    // Same steps as setCh1Position(): the limits are -128 to 127, and the lowest position gives a
    // zero level of -128 + 256 = 128.
    const int p = std::clamp(value, -128, 127);
    if (p == ch2Position)
        return;
    ch2Position = p;
    writeRegisterGroup(DeviceRegisters::ch2Position);
    ch2ZeroLevel = p + 256;
    updateCursorItems();
    moveZeroMarker(ch2ZeroMarker, ch2ZeroLevel);
    // Index 1 is CH2 in the trigger source list.
    if (ui->comboBoxTriggerSource->currentIndex() == 1 && !initializing)
        placeTriggerMarkers();
    replotRequested = true;
}

void TellurineInterface::setChdPosition(int value) {
    const int p = std::clamp(value, 0, 7);
    if (p == chdPosition)
        return;
    chdPosition = p;
    // The position is stored during a read-back too, for the blocked link holds back register
    // writes, not settings.
    QSettings().setValue(QLatin1String(chdPositionKey), p);
    // Written directly rather than through writeRegisterGroup(), because the value sent also
    // depends on how many channel boxes are checked.
    device.writeRegister(DeviceRegisters::chdPosition, chdDevicePosition(p));
    // Positions lie 50 levels apart, starting at 20: position 0 gives 20 and position 7 gives 370.
    chdMarkerLevel = 50 * p + 20;
    moveZeroMarker(chdZeroMarker, chdMarkerLevel);
    replotRequested = true;
}

void TellurineInterface::setHorizontalPosition(int value) {
    const int offset = std::clamp(value, 0, 127);
    if (offset == horizontalOffset)
        return;
    // The offset is kept even without a connection; in that case nothing is written and nothing is
    // drawn.
    horizontalOffset = offset;
    if (!device.connected)
        return;
    writeRegisterGroup(DeviceRegisters::hPos);
    replotRequested = true;
    if (ui->sliderSampling->value() <= 10)
        placeTriggerMarkers();
    plotData();
}

// ---------------------------------------------------------------------------
// Reading the instrument's settings back

void TellurineInterface::readDeviceSettings() {
    if (!loadDeviceSettings())
        reportSettingsUnread();
}

// The controls keep what they showed, which need not be the instrument's
// settings: the user is told, and the connection stays usable.
void TellurineInterface::reportSettingsUnread() {
    // The log gets the untranslated text, the info line the translated one.
    appendLogLine(QLatin1String(settingsUnreadText));
    setInfoText(tr(settingsUnreadText));
}

bool TellurineInterface::loadDeviceSettings() {
    // A reply shorter than the block is a failed read: its missing bytes
    // would load stale values into every control (and a zero display mode
    // would switch to meter mode).
    if (!device.sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex) ||
        device.replyLength() < DeviceRegisters::count) {
        // The run state is in doubt only while the link is still up. If the connection has gone,
        // the flag is cleared.
        runStateUnknown = device.connected;
        return false;
    }
    runStateUnknown = false;
    const DeviceRegisters block = DeviceRegisters::fromBytes(device.registers, DeviceRegisters::count);

    // Has to exist before the first widget is touched. It lasts until the function returns, so the
    // updates after the loop are covered as well.
    const RegisterWriteGuard guard(device.blockRegisterWrites);
    // Keeps the slider from emitting valueChanged while the read-back moves it, until the function
    // returns.
    const QSignalBlocker frequencySliderBlocker(ui->sliderAWGFrequency);

    // The first two lines head the log and the last one closes it after the register lines, so the
    // list needs at least two entries.
    const QStringList log = registerReadBackLog(block, device.deviceCode);
    appendLogLine(log.at(0));
    appendLogLine(log.at(1));

    // Taken once, before the loop: setChdPosition() may store a new position on the way, and the
    // registers are all decoded against the one stored earlier.
    const RegisterContext context = registerContext();
    // The trigger values are shown together once every register is in.
    RegisterState trigger;
    for (const RegisterInfo& info : registerTable()) {
        const int number = info.number;
        const quint32 value = block.value(number);
        appendLogLine(registerLogLine(number, value));
        // Starts from the current members and widgets, so fields this register does not carry keep
        // their present values.
        RegisterState state = registerGroupState(number);
        // The sniffer page follows the run bit just read, whatever the
        // sniffer views have made of it.
        state.snifferRunning = block.bytes[DeviceRegisters::status] & 0x08;
        RegisterMap::decode(number, value, state, context);
        // The per-register state is gone after each pass, so the trigger fields are also collected
        // in one state that outlives the loop.
        RegisterMap::decode(number, value, trigger, context);
        loadRegister(number, value, state);
    }

    updateSweepLabels();
    // Each channel's label also reads the other channel's invert box, so the labels wait until the
    // whole block is loaded.
    updateCh1Label();
    updateCh2Label();
    updateTimeLabel();
    setAwgFrequency(ui->doubleSpinBoxAWGFrequency->value());

    // Worked out again here because the position setters return early when the position is
    // unchanged and then leave the zero level as it was. Position 0 gives 256.
    ch1ZeroLevel = ch1Position + 256;
    ch2ZeroLevel = ch2Position + 256;
    triggerPosition = trigger.triggerPosition;
    triggerLevel = trigger.triggerLevel;
    windowTriggerHigh = trigger.windowTriggerHigh;
    windowTriggerLow = trigger.windowTriggerLow;
    // Reads the trigger mode, type and source from the boxes, so it has to follow the loop. While
    // the window is being built it changes no picture.
    updateTriggerIcon();

    appendLogLine(log.constLast());

    // Runs from the event loop, when the write guard and the signal blocker above no longer exist.
    QTimer::singleShot(triggerPosDelayMs, this, &TellurineInterface::updateTriggerPos);
    if (!initializing)
        placeTriggerMarkers();
    replotRequested = true;
    return true;
}

// One register of a read-back: its members and widgets, then what showing
// them entails.
void TellurineInterface::loadRegister(int number, quint32 value, const RegisterState& state) {
    // The position registers return from this switch, as their setters do all the work; the other
    // registers go on to the members and the binding table.
    switch (number) {
    case DeviceRegisters::status:
        setSnifferRunning(state.snifferRunning);
        setScopeRunning(state.running);
        break;
    case DeviceRegisters::hPos:
        // A value of 128 or more is ignored. The setter would otherwise limit it, turning 200 into
        // the valid offset 127.
        if (value < 128)
            setHorizontalPosition(int(value));
        return;
    case DeviceRegisters::ch1Position:
        setCh1Position(state.ch1Position);
        // Called here as well because the setter skips its own call when the position has not
        // changed.
        updateCursorItems();
        return;
    case DeviceRegisters::ch2Position:
        setCh2Position(state.ch2Position);
        updateCursorItems();
        return;
    case DeviceRegisters::chdPosition:
        setChdPosition(state.chdPosition);
        return;
    default:
        break;
    }

    // Members come before widgets, so a slot fired by a widget update already finds the new
    // members.
    storeRegisterMembers(number, state);
    RegisterMap::apply(*this, number, state);

    // Runs after apply(), because several cases read the widgets it has just set, such as the
    // channel group boxes.
    switch (number) {
    case DeviceRegisters::ch1Option:
        showChannelZero(ch1ZeroLine, ch1ZeroMarker, ui->groupBoxCH1->isChecked());
        break;
    case DeviceRegisters::ch2Option:
        showChannelZero(ch2ZeroLine, ch2ZeroMarker, ui->groupBoxCH2->isChecked());
        break;
    case DeviceRegisters::chdOption:
        if (chdZeroMarker)
            chdZeroMarker->setVisible(ui->groupBoxCHD->isChecked());
        setSliderTo(ui->sliderCHDPull, state.chdPull);
        break;
    case DeviceRegisters::cursorOption:
        updateCursorItems();
        break;
    case DeviceRegisters::displayOption:
        applyGridPen();
        setPenWidth(ch1Graph, 2);
        setPenWidth(ch2Graph, 2);
        setVectors(ui->checkBoxVectors->isChecked());
        break;
    case DeviceRegisters::fftOption:
        fillFftWindow(fftWindowType());
        break;
    case DeviceRegisters::snifferControls:
        applySnifferControls(int(value));
        break;
    // The register of cursor A merely stores its member. Both cursors are set here, with whatever
    // A holds by then, so the order of registerTable() matters.
    case DeviceRegisters::vCursorB:
        setVerticalCursors();
        break;
    case DeviceRegisters::ch1HCursorA:
    case DeviceRegisters::ch1HCursorB:
    case DeviceRegisters::ch2HCursorA:
    case DeviceRegisters::ch2HCursorB:
        updateCursorItems();
        break;
    case DeviceRegisters::sweepSpeed:
        setSliderTo(ui->sliderSweepSpeed, state.sweepSpeed);
        break;
    case DeviceRegisters::awgAmplitude:
        setSliderTo(ui->sliderAWGAmplitude, state.awgAmplitudeSlider);
        break;
    case DeviceRegisters::awgDutyCycle:
        setSliderTo(ui->sliderAWGDutyCycle, state.awgDutyCycleSlider);
        break;
    default:
        break;
    }
}

void TellurineInterface::showChannelZero(QCPItemStraightLine* line, MarkerPixmap* marker, bool shown) {
    if (line)
        line->setVisible(shown);
    if (marker)
        marker->setVisible(shown);
}

void TellurineInterface::refreshRunState() {
    if (!device.connected)
        return;
    // One byte is enough here, so a reply that reaches the status register will do, unlike the
    // full block loadDeviceSettings() asks for. Bit 0x10 means stopped: 0x10 gives stopped, 0x08
    // gives running. A failed read leaves the run state alone.
    if (device.sendRequest(CommandReadRegisters, 0, RegisterReadSettingsIndex) &&
        device.replyLength() > DeviceRegisters::status)
        setScopeRunning(!(device.registers[DeviceRegisters::status] & 0x10));
}

// Returns true only when fresh values were read. On false, whether from no USB link, a call too
// soon or a failed read, the earlier context values stay in place.
bool TellurineInterface::readMeterContext(int minIntervalMs) {
    if (!device.connected || !device.usbMode)
        return false;
    // A timer that was never started is not valid, so the first call is let through.
    if (meterContextTimer.isValid() && meterContextTimer.elapsed() < minIntervalMs)
        return false;
    // Restarted before the request, so a failed read also waits out the interval before the next
    // try.
    meterContextTimer.restart();
    // Checking gainCh2 alone covers the three reads below as long as it has the highest index of
    // them.
    if (!device.sendRequest(CommandReadRegisters, 0, RegisterReadMeterIndex) ||
        device.replyLength() <= DeviceRegisters::gainCh2)
        return false;
    meterContextRate = device.registers[DeviceRegisters::samplingRate];
    meterContextGain1 = device.registers[DeviceRegisters::gainCh1];
    meterContextGain2 = device.registers[DeviceRegisters::gainCh2];
    return true;
}

// The frequency page polls every 20 ms over USB and every 50 ms otherwise; the other pages use 250
// ms. Starting a running timer replaces its interval, so this can be called again after a page
// change.
void TellurineInterface::startMeterTimer() {
    meterErrorCount = 0;
    int interval = 250;
    if (ui->tabWidgetMeter->currentWidget() == ui->tabMeterFrequency)
        interval = device.usbMode ? 20 : 50;
    meterTimer.start(interval);
}

void TellurineInterface::checkFCRadioButtons(int value) {
    const std::array<QRadioButton*, 8> buttons = {
        ui->radioButtonCounterSource0, ui->radioButtonCounterSource1, ui->radioButtonCounterSource2,
        ui->radioButtonCounterSource3, ui->radioButtonCounterSource4, ui->radioButtonCounterSource5,
        ui->radioButtonCounterSource6, ui->radioButtonCounterSource7};
    // Values 2 to 9 map to buttons 0 to 7, so 5 checks counter source 3. Anything else, such as 0
    // or 10, selects EXT.
    if (value >= 2 && value <= 9)
        buttons[value - 2]->setChecked(true);
    else
        ui->radioButtonCounterSourceEXT->setChecked(true);
}
