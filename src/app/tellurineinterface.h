#pragma once

#include "bootloader.h"
#include "customtheme.h"
#include "displaylists.h"
#include "libusbdevice.h"
#include "tellurineinterface_state.h"
#include "waveframe.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSizePolicy>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAbstractScrollArea;
class QCloseEvent;
class QTextDocument;
class MarkerPixmap;
class QCPAbstractItem;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCustomPlot;
class QFile;
class QGroupBox;
class QMouseEvent;
class QScreen;
class QTextStream;
struct RegisterContext;
struct RegisterState;

namespace meter {
enum class Page;
}

namespace Ui {
class TellurineInterface;
}

// The main window. Its member functions live in files by concern:
//   tellurineinterface.cpp             construction, lifecycle, settings, log
//   tellurineinterface_connection.cpp  connecting, disconnecting, ports
//   tellurineinterface_plot.cpp        the plot scene
//   tellurineinterface_display.cpp     frame to plot
//   tellurineinterface_spectrum.cpp    spectrum view
//   tellurineinterface_history.cpp     trace history and persistence
//   tellurineinterface_readouts.cpp    cursor read-outs, logic decode labels
//   tellurineinterface_interaction.cpp dragging items, hover, context menu
//   tellurineinterface_placement.cpp   markers and cursors placed from registers
//   tellurineinterface_scales.cpp      scale labels and their tables
//   tellurineinterface_theme.cpp       colour themes
//   tellurineinterface_meter.cpp       meter and frequency counter
//   tellurineinterface_awg.cpp         waveform generator
//   tellurineinterface_sniffer.cpp     protocol sniffer views
//   tellurineinterface_files.cpp       recording, playback, wave files
//   tellurineinterface_screenshot.cpp  the instrument's display picture
// The declarations below follow the same order; add to your section. Each
// concern's data is a record in tellurineinterface_state.h.
class TellurineInterface : public QMainWindow,
                           private windowstate::PlotSceneItems,
                           private windowstate::DisplayPipelineState,
                           private windowstate::SpectrumState,
                           private windowstate::TraceHistoryState,
                           private windowstate::CursorMarkerState,
                           private windowstate::ScaleTables,
                           private windowstate::ThemePens,
                           private windowstate::MeterState,
                           private windowstate::SnifferState,
                           private windowstate::RecordingState {
    Q_OBJECT

public:
    explicit TellurineInterface(QWidget* parent = nullptr);
    ~TellurineInterface() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // One line in log.txt, flushed at once; nothing when the log did not open.
    void appendLogLine(const QString& text);

public slots:
    void writeAppSettings();

protected:
    void closeEvent(QCloseEvent* event) override;

    // ---- Lifecycle, settings and layout ---------------------------------
private slots:
    void on_sizeChanged();

private:
    void readAppSettings();
    void refreshLayout();
    void centreOn(const QRect& area);
    void fitInto(const QRect& area);
    void watchScreenshotScale();

    Ui::TellurineInterface* ui = nullptr;
    // The plot timer's interval, connected over either transport or not.
    static constexpr int plotIntervalMs = 4;
    int plotInterval = plotIntervalMs;
    QString monoFontFamily;
    QTimer plotTimer;
    LibUsbDevice device;
    QFile* logFile = nullptr;
    QTextStream* logStream = nullptr; // null when log.txt did not open
    bool recording = false;
    QTimer playTimer;
    bool replotRequested = false;
    bool running = true;
    int lastFrameCounter = -1;
    int lastWriteIndex = -1;
    int previousMainTab = 0;
    QSizePolicy mainTabsSizePolicy;
    int themeIndex = 0;
    QTimer meterTimer;
    // Option slots send nothing to the instrument while this is set; slots can
    // fire while the form is built, so it starts true with the object.
    bool initializing = true;
    QString defaultDir;
    QMetaObject::Connection screenChangeConnection;
    QMetaObject::Connection screenScaleConnection;
    bool portListRead = false;

    // ---- Connection road --------------------------------------------------
public:
    // What the plot timer runs at: 4 ms over USB, 0 over the serial port.
    int plotTimerInterval() const;

private:
    // The port list is read once, after the plot's first paint (it is on
    // a page not shown at the start, and reading it costs more than that
    // paint), or as soon as the serial port is chosen or connected.
    void readPortListOnce();

private slots:
    void on_pushButtonConnect_clicked();
    void onDeviceDisconnected();
    void on_pushButtonRestoreSettings_clicked();
    void checkForAvailableComPorts();
    void on_radioButtonSerialPort_clicked();
    void on_radioButtonUSB_clicked();
    void on_pushButtonRescan_clicked();
    void setInfoText(QString text = QString(), bool mode = false);
    void disconnectDevice(bool mode = true);
    bool checkIfCorrectPort(QString name);
    void on_pushButtonUpgradeFirmware_clicked();

private:
    enum class LinkShown { None, Usb, Serial };
    void showConnectionState(LinkShown shown);

    // The firmware updater, run modally by the upgrade button. Built when
    // first opened, so that the first paint does not wait for it; from then
    // on it lives as long as the window.
    std::unique_ptr<Bootloader> bootloader;
    Bootloader& firmwareUpdater();

    // ---- Register synchronisation -----------------------------------------
private slots:
    void readDeviceSettings();
    void refreshRunState();
    void on_pushButtonAuto_clicked();
    void on_pushButtonStartStop_clicked();
    void on_pushButtonForceTrigger_clicked();
    void on_pushButtonCapture_clicked();
    void on_sliderSampling_valueChanged(int value);
    void on_sliderCH1Gain_valueChanged(int value);
    void on_sliderCH2Gain_valueChanged(int value);
    void on_groupBoxCH1_clicked();
    void on_checkBoxCH1Invert_clicked();
    void on_checkBoxCH1Average_clicked();
    void on_checkBoxCH1Derivative_clicked();
    void on_checkBoxCH1AC_clicked();
    void on_groupBoxCH1Math_clicked();
    void on_radioButtonCH1Multiply_clicked();
    void on_radioButtonCH1Subtract_clicked();
    void on_groupBoxCH2_clicked();
    void on_checkBoxCH2Invert_clicked();
    void on_checkBoxCH2Average_clicked();
    void on_checkBoxCH2Derivative_clicked();
    void on_checkBoxCH2AC_clicked();
    void on_groupBoxCH2Math_clicked();
    void on_radioButtonCH2Multiply_clicked();
    void on_radioButtonCH2Subtract_clicked();
    void on_groupBoxCHD_clicked();
    void on_checkBoxCHDInvert_clicked();
    void on_checkBoxCHDThick0_clicked();
    void on_checkBoxCHDParallel_clicked();
    void on_checkBoxCHDSerial_clicked();
    void on_sliderCHDPull_valueChanged(int value);
    void on_checkBoxCHD0_clicked();
    void on_checkBoxCHD1_clicked();
    void on_checkBoxCHD2_clicked();
    void on_checkBoxCHD3_clicked();
    void on_checkBoxCHD4_clicked();
    void on_checkBoxCHD5_clicked();
    void on_checkBoxCHD6_clicked();
    void on_checkBoxCHD7_clicked();
    void on_comboBoxTriggerSource_currentIndexChanged(int index);
    void on_comboBoxTriggerMode_activated(int);
    void on_comboBoxTriggerType_activated(int);
    void on_doubleSpinBoxTriggerHold_valueChanged(double arg1);
    void on_doubleSpinBoxTriggerTimeout_valueChanged(double arg1);
    void on_checkBoxRollMode_clicked();
    void on_radioButtonSnifferNormal_clicked();
    void on_radioButtonSnifferSingle_clicked();
    void on_checkBoxDisplayInvert_clicked();
    void on_checkBoxShowSettings_clicked();
    void on_checkBoxDisplayFlip_clicked();
    void on_checkBoxPersistence_clicked();
    void on_checkBoxVectors_clicked();
    void on_comboBoxGrid_currentIndexChanged(int index);
    void on_checkBoxElasticTrace_clicked();
    void on_sliderIntensity_valueChanged(int value);
    void on_sliderDecay_valueChanged(int value);
    void on_checkBoxXYMode_clicked();
    void on_groupBoxFFT_clicked();
    void on_checkBoxFFTLogY_clicked();
    void on_checkBoxFFTIQ_clicked();
    void on_groupBoxFFTWindow_clicked();
    void on_radioButtonFFTHamming_clicked();
    void on_radioButtonFFTHann_clicked();
    void on_radioButtonFFTBlackman_clicked();
    void on_checkBoxSweepFrequency_clicked();
    void on_checkBoxSweepAmplitude_clicked();
    void on_checkBoxSweepDutyCycle_clicked();
    void on_checkBoxSweepOffset_clicked();
    void on_checkBoxSweepDirection_clicked();
    void on_checkBoxSweepPingPong_clicked();
    void on_checkBoxSweepAccelerate_clicked();
    void on_checkBoxSweepAccelDirection_clicked();
    void on_checkBoxSnifferASCII_clicked();
    void on_checkBoxSnifferCircular_clicked();
    void on_comboBoxUARTBaud_currentIndexChanged(int index);
    void on_spinBoxUARTDataBits_valueChanged(int value);
    void on_comboBoxUARTParity_currentIndexChanged(int index);
    void on_comboBoxUARTStopBits_currentIndexChanged(int index);
    void on_comboBoxSPICPOL_currentIndexChanged(int index);
    void on_comboBoxSPICPHA_currentIndexChanged(int index);
    void on_checkBoxSPIInvertSS_clicked();
    void on_radioButtonCounterSourceEXT_clicked();
    void on_radioButtonCounterSource7_clicked();
    void on_radioButtonCounterSource6_clicked();
    void on_radioButtonCounterSource5_clicked();
    void on_radioButtonCounterSource4_clicked();
    void on_radioButtonCounterSource3_clicked();
    void on_radioButtonCounterSource2_clicked();
    void on_radioButtonCounterSource1_clicked();
    void on_radioButtonCounterSource0_clicked();
    void on_radioButtonCounterFrequency_clicked();
    void on_radioButtonCounterPulses_clicked();
    // Register 24; -1: from the counter source buttons.
    void sendTSource(int value = -1);
    void checkFCRadioButtons(int value);
    void restoreUiSettings();
    void startMeterTimer();
    bool readMeterContext(int minIntervalMs);
    void setCh1Position(int value);
    void setCh2Position(int value);
    void setChdPosition(int value);
    quint8 chdDevicePosition(int value);

private:
    // A register group's state: the members it reflects, then its widgets.
    RegisterState registerGroupState(int number) const;
    RegisterContext registerContext() const;
    // Encodes and sends the register starting at `number` from its whole
    // group (post-trigger and AWG frequency with their own commands).
    void writeRegisterGroup(int number);
    void writeRegisterGroup(int number, const RegisterContext& context);
    void sendRegisterValue(int number, quint32 value);
    void storeRegisterMembers(int number, const RegisterState& state);
    void loadRegister(int number, quint32 value, const RegisterState& state);
    // readDeviceSettings without the report: false when nothing was read.
    bool loadDeviceSettings();
    void reportSettingsUnread();
    void sendCh1Options();
    void sendCh2Options();
    void sendChdOptions();
    void sendChdMask();
    void sendTriggerType();
    void sendCursorOptions();
    void sendDisplayOptions();
    void sendFftOptions();
    void sendSweepOptions();
    void sendSnifferControls();
    void sendMeterStatus();
    void setHorizontalPosition(int value);
    void sendSamplingRate();
    void sendGain(int number);
    void chooseTriggerSource(int index);
    void channelInverted(int channel);
    void channelMathChanged(int channel);
    void fftWindowChosen();
    void clearPersistence();
    void moveZeroMarker(MarkerPixmap* marker, int level);
    void showChannelZero(QCPItemStraightLine* line, MarkerPixmap* marker, bool shown);

    std::array<bool, 8> chdEnabled{};
    bool cursorOptionBit6 = false;
    // The last read-back of this connection failed: the run state is not
    // known until frames show the instrument is acquiring.
    bool runStateUnknown = false;

    // ---- Plot scene -------------------------------------------------------
public:
    static constexpr int HistoryDepth = windowstate::HistoryDepth;

private:
    void setupPlot(QCustomPlot* plot);
    void createPlotGraphs(QCustomPlot* plot);
    void createTextItems(QCustomPlot* plot);
    void createCursorItems(QCustomPlot* plot);
    void createTracers(QCustomPlot* plot);

    // ---- Display pipeline -------------------------------------------------
public:
    // The clock that paces redraws over USB, in milliseconds; a steady clock
    // unless replaced (a test drives it by hand).
    void setRedrawClock(std::function<qint64()> nowMs);
    // The counter byte of the frame on the plot (-1: none drawn yet), for
    // telling which frame reached the screen.
    int drawnFrameCounter() const { return lastFrameCounter; }

private slots:
    void plotData();

private:
    double chdHighLevelY(int bit) const;
    double chdLowLevelY(int bit) const;
    display::KeyRuns chdLowIntervals(int bit, const QList<double>& keys, const QList<double>& values) const;
    static QList<double> withGap(const QList<double>& list, int index, bool isKey);
    void captureReferenceTraces();
    static QPen thickPen(const QPen& pen);
    void setVectors(bool vectors);
    display::ViewSettings viewSettings() const;
    bool chdBitEnabled(int bit) const;
    void drawXY(const QList<double>& ch2);
    void drawTimeView(const display::ViewSettings& view, int gap, const QList<double>& ch1,
                      const QList<double>& ch2, const std::array<QList<double>, 8>& bits);
    void setGraphData(QCPGraph* graph, const QList<double>& keys, const QList<double>& values);
    void clearGraph(QCPGraph* graph);

    // ---- Spectrum view -------------------------------------------------
private:
    void drawSpectrum();
    void fillFftWindow(int window);
    int fftWindowType() const;

    // ---- Trace history and persistence ---------------------------------
private:
    void updateTraceHistory();
    void clearTraceHistory();
    void updateTraceHistoryPens();
    QList<int> plotSettingsSnapshot() const;
    // Whether the persistence image takes this frame (settings and hold-off).
    bool persistenceFrameDue(bool frameChanged);
    void paintPersistenceFrame(const QList<double>& keys, const QList<double>& ch1, const QList<double>& ch2,
                               const std::array<QList<double>, 8>& bits, int gap);

    // ---- Cursor read-outs and logic decode labels ----------------------
private:
    void updateLogicDecodeLabels(const QList<double>& keys, const QList<quint8>& logicBytes);
    // With the lists drawn and the cursor channel's lowest and highest value.
    void updateCursorReadouts(const QList<double>& keys, const QList<double>& ch1, const QList<double>& ch2,
                              double minimum, double maximum);
    // The plot values under the time cursors on the channel's trace.
    std::optional<std::pair<double, double>> followedLevels(int channel);

    // ---- Plot interaction: cursors, markers, context menu ----------------
private slots:
    void moveCursor(QMouseEvent* event);
    void selectItem(QMouseEvent* event);
    void deselectItem(QMouseEvent* event);
    void itemDoubleClick(QCPAbstractItem* item, QMouseEvent* event);
    void plotContextMenu(QPoint pos);
    void updateTriggerPos();
    void showHideCH1ZeroVerticalIndicator();
    void showHideCH2ZeroVerticalIndicator();
    void showHideCHDZeroIndicator();
    void setVerticalCursors();

private:
    void setScopeRunning(bool running);
    void updateCursorItems();
    void placeTriggerMarkers();
    void updateTriggerIcon();
    void placeZeroMarkers();
    void setTriggerMarkerPosition(QPointF pixel);
    // Item codes: 0, 1 voltage cursor handles A, B; 2, 3 time cursor handles
    // A, B; 4 trigger marker; 5, 6 window markers A (upper), B (lower); 7, 8, 9
    // CH1, CH2, logic zero markers; 10, 11 CH1, CH2 zero lines; 12 the plot
    // area (horizontal position); 13 nothing.
    int hitTestMarkers(QPointF pos) const;
    int hitTestItem(QPointF pos) const;
    void dragItem(QPointF pos);
    void moveTriggerMarker(QPointF pixel);
    void moveMarker(MarkerPixmap* marker, QPointF pixel);
    void showHoverReadout(QPointF pos);
    double triggerLevelY(int level) const;
    QPointF clampToPlotArea(QPointF pixel) const;
    void updateMouseShape(QPointF pos);
    // What the plot shows of itself on screen (all of it while it is hidden).
    QRect visiblePlotRect() const;
    // The interaction members by name, for the tests that drive the plot.
    Q_INVOKABLE QVariantMap interactionState() const;

    // ---- Scale labels -----------------------------------------------------
private slots:
    void updateCh1Label();
    void updateCh2Label();
    void updateTimeLabel();
    void setScaleLabel(int index, QString text, QString scale);
    void applyScaleLabels();

private:
    void initScaleTables();
    // The colour and inversion of the trigger source chosen in the list.
    QColor triggerSourceColor() const;
    bool triggerSourceInverted() const;
    // Shows, hides and paints the trigger markers for icon 0..6.
    void setTriggerIcon(int icon);

    // ---- Colour themes ----------------------------------------------------
public:
    // The Dark theme's CH1, CH2, CH3, CH4, logic and cursor colours.
    static std::array<QColor, 6> defaultTraceColors();

private slots:
    // Index 2 takes its colours from `colors`, or when none is given from the
    // editor's set (the stored set before the editor is built); an index
    // outside 0..2 changes no colour.
    void setTheme(int index, CustomColors* colors = nullptr);
    void on_comboBoxTheme_activated(int index);

private:
    void applyThemeToPlotItems();
    void applyGridPen();
    void setGroupBoxColor(QGroupBox* groupBox, const QColor& color);

    // The editor of the custom colours, no parent; built when first opened.
    std::unique_ptr<CustomTheme> customTheme;
    CustomTheme& themeEditor();

    // ---- Meter and frequency counter -------------------------------------
private slots:
    void mm_request();
    void enterMeterMode();
    void leaveMeterMode();
    void on_tabWidgetMain_currentChanged(int index);
    void on_tabWidgetMeter_currentChanged(int);
    void clearMMLabels();
    void updatePlotGrayed();
    void setPlotGrayed(bool grayed);
    QString get4Digits(double number);
    QString channelFrequencyText(int bin, int srate);

private:
    meter::Page currentMeterPage() const;

    // ---- Waveform generator ----------------------------------------------
private:
    // Binds the page's handlers that are not bound by name.
    void setupAwgPage();
    void showBuiltinWaveText(int waveform);
    void keepCustomWaveText();
    // Puts a text of the program's own into the wave editor, so that it is
    // not taken for a custom text.
    void showWaveText(const QString& text);
    void sendWaveformType();

private slots:
    void on_radioButtonAWGExpo_clicked();
    void on_radioButtonAWGTriangle_clicked();
    void on_radioButtonAWGSquare_clicked();
    void on_radioButtonAWGSine_clicked();
    void on_radioButtonAWGNoise_clicked();
    void on_radioButtonAWGCustom_clicked();
    void on_pushButtonAWGOpenCSV_clicked();
    void on_pushButtonAWGSaveCustom_clicked();
    void on_sliderSweepStart_valueChanged(int value);
    void on_sliderSweepEnd_valueChanged(int value);
    void on_sliderSweepSpeed_valueChanged(int value);
    void on_doubleSpinBoxAWGAmplitude_valueChanged(double arg1);
    void on_sliderAWGAmplitude_valueChanged(int value);
    void on_doubleSpinBoxAWGDutyCycle_valueChanged(double arg1);
    void on_sliderAWGDutyCycle_valueChanged(int value);
    void on_doubleSpinBoxAWGOffset_valueChanged(double arg1);
    void on_sliderAWGOffset_valueChanged(int value);
    void on_doubleSpinBoxAWGFrequency_valueChanged(double arg1);
    void on_sliderAWGFrequency_valueChanged(int value);
    void on_radioButtonAWGRange100mHz_clicked();
    void on_radioButtonAWGRange1Hz_clicked();
    void on_radioButtonAWGRange10Hz_clicked();
    void on_radioButtonAWGRange100Hz_clicked();
    void on_radioButtonAWGRange1kHz_clicked();
    void on_radioButtonAWGRange10kHz_clicked();
    void on_radioButtonAWGRange100kHz_clicked();
    void on_doubleSpinBoxAWGFrequency_editingFinished();

private:
    void updateSweepLabels();
    // Shows the frequency the generator makes of f (Hz) and sends it, unless
    // register writes are held back.
    void setAwgFrequency(double f);
    // The desired frequency from the frequency slider and the range buttons.
    void updateAwgFrequencySpin();

    QString customWaveText;      // the last custom wave text, shown again when Custom is chosen
    bool settingAwgText = false; // the program itself is replacing the editor's text

    // ---- Protocol sniffer -------------------------------------------------
private slots:
    void sniffProtocol();
    void on_pushButtonSnifferStart_clicked();
    void on_pushButtonSnifferPause_clicked();
    void on_tabWidgetSniffer_currentChanged(int index);

private:
    void setSnifferRunning(bool on);
    // Sets every sniffer control from a register 10 value.
    void applySnifferControls(int value);
    int snifferBytesPerLine(QAbstractScrollArea* view, QTextDocument* document);

    // ---- Recording, playback and wave files ------------------------------
private:
    // Run by playTimer: one frame a tick.
    Q_INVOKABLE void playNextFrame();

private slots:
    void on_pushButtonPlay_clicked();
    void on_pushButtonRecord_clicked();
    void on_pushButtonSaveWave_clicked();
    void on_pushButtonLoadWave_clicked();
    void on_pushButtonClearWave_clicked();
    void on_pushButtonScreenshot_clicked();

private:
    void writeRecordedFrame(const QList<double>& ch1, const QList<double>& ch2,
                            const std::array<QList<double>, 8>& bits);
    void saveCurrentWave(const QList<double>& ch1, const QList<double>& ch2,
                         const std::array<QList<double>, 8>& bits);
    void finishRecording(bool showMessage);
    void stopPlayback();
    void applyPlaybackTimeBase(int value);
    // Reads at most maxFrames frames (all when negative); on failure shows why
    // and leaves frames as they were.
    bool loadWaveFile(const QString& path, QList<WaveFrame>& frames, int maxFrames = -1);
    bool chooseSaveFolder();
    bool writeNewFile(const char* prefix, const QString& suffix, QIODevice::OpenMode mode,
                      const std::function<bool(QFile&)>& write);

    // ---- Device screenshot ------------------------------------------------
private:
    void updateScreenshotLabel();

    QByteArray screenshotData; // the BMP file as received
    QImage screenshotImage;    // null when nothing could be decoded

private slots:
    void displayBmpContextMenu(QPoint pos);
    void on_pushButtonDeviceScreenshot_clicked();
};
