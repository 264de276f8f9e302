#pragma once

#include "bootloaderstandin.h"
#include "displaylists.h"
#include "libusbdevice.h"
#include "waveframe.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPoint>
#include <QPointF>
#include <QSizePolicy>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class QCloseEvent;
class MarkerPixmap;
class PersistenceItem;
class QCPAbstractItem;
class QCPCurve;
class QCPGraph;
class QCPItemPixmap;
class QCPItemStraightLine;
class QCPItemText;
class QCPItemTracer;
class QCustomPlot;
class QFile;
class QMouseEvent;
class QPen;
class QScreen;
class QTextStream;
struct CustomColors;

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
//   tellurineinterface_interaction.cpp cursors, markers, context menu
//   tellurineinterface_scales.cpp      scale labels and their tables
//   tellurineinterface_theme.cpp       colour themes
//   tellurineinterface_meter.cpp       meter and frequency counter
//   tellurineinterface_awg.cpp         waveform generator
//   tellurineinterface_sniffer.cpp     protocol sniffer views
//   tellurineinterface_files.cpp       recording, playback, wave files
//   tellurineinterface_screenshot.cpp  the instrument's display picture
// The declarations below follow the same order; add to your section.
class TellurineInterface : public QMainWindow
{
    Q_OBJECT

public:
    explicit TellurineInterface(QWidget *parent = nullptr);
    ~TellurineInterface() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // One line in log.txt, flushed at once; nothing when the log did not open.
    void appendLogLine(const QString &text);

public slots:
    void writeAppSettings();

protected:
    void closeEvent(QCloseEvent *event) override;

    // ---- Lifecycle, settings and layout ---------------------------------
private slots:
    void on_sizeChanged();

private:
    void readAppSettings();
    void refreshLayout();
    void centreOn(const QRect &area);
    void watchScreenshotScale();

    Ui::TellurineInterface *ui = nullptr;
    int plotInterval = 4; // ms; 4 over USB, 0 over the serial port
    QString monoFontFamily;
    QTimer plotTimer;
    LibUsbDevice device;
    QFile *logFile = nullptr;
    QTextStream *logStream = nullptr; // null when log.txt did not open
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

    // ---- Connection road --------------------------------------------------
public:
    // What the plot timer runs at: 4 ms over USB, 0 over the serial port.
    int plotTimerInterval() const;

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

    Bootloader bootloader; // the firmware updater, run modally by the upgrade button

    // ---- Register synchronisation -----------------------------------------
private slots:
    void readDeviceSettings();

    // ---- Plot scene -------------------------------------------------------
public:
    static constexpr int HistoryDepth = 21; // ghost graphs per channel

private:
    void setupPlot(QCustomPlot *plot);
    void createPlotGraphs(QCustomPlot *plot);
    void createTextItems(QCustomPlot *plot);
    void createCursorItems(QCustomPlot *plot);
    void createTracers(QCustomPlot *plot);

    // Created once by setupPlot, owned by the plot, never deleted before it.
    PersistenceItem *persistenceItem = nullptr;
    QCPGraph *ch1Graph = nullptr;
    QCPGraph *ch1RefGraph = nullptr;
    QCPGraph *ch2Graph = nullptr;
    QCPGraph *ch2RefGraph = nullptr;
    std::array<QCPGraph *, HistoryDepth> ch1HistoryGraphs{};
    std::array<QCPGraph *, HistoryDepth> ch2HistoryGraphs{};
    std::array<QCPGraph *, 8> chdGraphs{};
    std::array<QCPGraph *, 8> chdThickGraphs{};
    std::array<QCPGraph *, 8> chdRefGraphs{};
    QCPGraph *ch1FftGraph = nullptr;
    QCPGraph *ch2FftGraph = nullptr;
    // The XY figure, joined in time order (a graph would sort it by X).
    QCPCurve *xyCurve = nullptr;
    std::array<QCPItemText *, 8> bitLabels{};
    std::array<QCPItemText *, 8> parallelDecodeLabels{};
    std::array<QCPItemText *, 8> serialDecodeLabels{};
    QCPItemStraightLine *horizontalCursorLineA = nullptr;
    MarkerPixmap *horizontalCursorHandleA = nullptr;
    QCPItemStraightLine *horizontalCursorLineB = nullptr;
    MarkerPixmap *horizontalCursorHandleB = nullptr;
    QCPItemStraightLine *verticalCursorLineA = nullptr;
    QCPItemStraightLine *verticalCursorLineB = nullptr;
    QCPItemPixmap *verticalCursorHandleA = nullptr;
    QCPItemPixmap *verticalCursorHandleB = nullptr;
    QCPItemStraightLine *ch1ZeroLine = nullptr;
    MarkerPixmap *ch1ZeroMarker = nullptr;
    QCPItemStraightLine *ch2ZeroLine = nullptr;
    MarkerPixmap *ch2ZeroMarker = nullptr;
    MarkerPixmap *chdZeroMarker = nullptr;
    MarkerPixmap *triggerMarker = nullptr;
    MarkerPixmap *windowTriggerMarkerA = nullptr;
    MarkerPixmap *windowTriggerMarkerB = nullptr;
    std::array<QCPItemTracer *, 4> cursorTracers{}; // CH1 A, CH1 B, CH2 A, CH2 B

    QCPItemText *deltaTText = nullptr;
    QCPItemText *inverseDeltaTText = nullptr;
    QCPItemText *deltaVText = nullptr;
    QCPItemText *vaText = nullptr;
    QCPItemText *vbText = nullptr;
    QCPItemText *hoverText = nullptr;
    int samplesPerScreen = 256;

    // ---- Display pipeline -------------------------------------------------
public:
    // The clock that paces redraws over USB, in milliseconds; a steady clock
    // unless replaced (a test drives it by hand).
    void setRedrawClock(std::function<qint64()> nowMs);

private slots:
    void plotData();

private:
    double chdHighLevelY(int bit) const;
    double chdLowLevelY(int bit) const;
    display::KeyRuns chdLowIntervals(int bit, const QList<double> &keys,
                                     const QList<double> &values) const;
    static QList<double> withGap(const QList<double> &list, int index, bool isKey);
    void captureReferenceTraces();
    static QPen thickPen(const QPen &pen);
    void setVectors(bool vectors);
    display::ViewSettings viewSettings() const;
    bool chdBitEnabled(int bit) const;
    void drawXY(const QList<double> &ch2);
    void drawTimeView(const display::ViewSettings &view, int gap, const QList<double> &ch1,
                      const QList<double> &ch2, const std::array<QList<double>, 8> &bits);
    void setGraphData(QCPGraph *graph, const QList<double> &keys, const QList<double> &values);
    void clearGraph(QCPGraph *graph);

    int horizontalOffset = 127;
    bool captureReferenceRequested = false;
    bool saveWaveRequested = false;
    QList<double> ch1Reference;
    QList<double> ch2Reference;
    std::array<QList<double>, 8> chdReference;
    std::function<qint64()> redrawClock;
    QElapsedTimer steadyClock;
    qint64 redrawStartedMs = -1; // -1: nothing drawn since construction
    // Kept between redraws only so their storage is reused.
    display::Lists displayLists;
    QList<double> gapKeys;
    QList<double> gapValues;
    QList<double> sliceValues;
    QList<double> thickKeys;
    QList<double> thickValues;
    display::KeyRuns lowRunsFound;
    display::Reference capturedReference;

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
    void paintPersistenceFrame(const QList<double> &keys, const QList<double> &ch1,
                               const QList<double> &ch2,
                               const std::array<QList<double>, 8> &bits, int gap);

    int historyIndex = 0;

    // ---- Cursor read-outs and logic decode labels ----------------------
private:
    void updateLogicDecodeLabels(const QList<double> &keys, const QList<quint8> &logicBytes);
    // With the lists drawn and the cursor channel's lowest and highest value.
    void updateCursorReadouts(const QList<double> &keys, const QList<double> &ch1,
                              const QList<double> &ch2, double minimum, double maximum);

    // ---- Plot interaction: cursors, markers, context menu ----------------
private slots:
    void moveCursor(QMouseEvent *event);
    void selectItem(QMouseEvent *event);
    void deselectItem(QMouseEvent *event);
    void itemDoubleClick(QCPAbstractItem *item, QMouseEvent *event);
    void plotContextMenu(QPoint pos);

private:
    void setScopeRunning(bool running);
    void setVerticalCursors();
    void placeZeroMarkers();
    void setTriggerMarkerPosition(QPointF pixel);

    int horizontalCursorChannel = 0;
    bool verticalCursors = false;
    bool autoHorizontalCursor = false;
    bool followAtVerticalCursor = false;
    int horizontalCursorA = 200;
    int horizontalCursorB = 100;
    int verticalCursorA = 50;
    int verticalCursorB = 150;
    int ch1ZeroLevel = 256;
    int ch2ZeroLevel = 256;
    int ch1CursorA = 200;
    int ch1CursorB = 100;
    int ch2CursorA = 200;
    int ch2CursorB = 100;
    int ch1Position = 0;
    int ch2Position = 0;
    int chdPosition = 3;
    int chdMarkerLevel = 170;
    int selectedItem = 13; // none
    int triggerPosition = 128;
    int triggerLevel = 128;
    int windowTriggerHigh = 160;
    int windowTriggerLow = 96;

    // ---- Scale labels -----------------------------------------------------
private slots:
    void updateCh1Label();
    void updateCh2Label();

private:
    void initScaleTables();
    void applyScaleLabels();

    // ---- Colour themes ----------------------------------------------------
private slots:
    void setTheme(int index, CustomColors *colors);

    // ---- Meter and frequency counter -------------------------------------
private slots:
    void mm_request();
    void enterMeterMode();

private:
    int meterErrorCount = 0;
    int meterContextRate = 0;
    int meterContextGain1 = -1;
    int meterContextGain2 = -1;
    int lastFrequencyBin1 = -1;
    int lastFrequencyBin2 = -1;
    int lastFrequencyRate = -1;
    int frequencyRepeatCount = 0;
    QElapsedTimer meterContextTimer;

    // ---- Waveform generator ----------------------------------------------
private slots:
    void showBuiltinWaveText(int waveform);
    void keepCustomWaveText();

    // ---- Protocol sniffer -------------------------------------------------
private slots:
    void sniffProtocol();

private:
    void setSnifferRunning(bool on);

    int snifferRunning = 0;

    // ---- Recording, playback and wave files ------------------------------
private slots:
    void playNextFrame();

private:
    void writeRecordedFrame(const QList<double> &ch1, const QList<double> &ch2,
                            const std::array<QList<double>, 8> &bits);
    void saveCurrentWave(const QList<double> &ch1, const QList<double> &ch2,
                         const std::array<QList<double>, 8> &bits);

    int playIndex = -1;
    QList<WaveFrame> playFrames;
    WaveFrame loadedWave;
    bool showLoadedWave = false;
    int rollSampleCount = 0;

    // ---- Device screenshot ------------------------------------------------
private slots:
    void updateScreenshotLabel();
    void displayBmpContextMenu(QPoint pos);
};
