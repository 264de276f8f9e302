#pragma once

#include "bootloaderstandin.h"
#include "libusbdevice.h"

#include <QMainWindow>
#include <QMetaObject>
#include <QPoint>
#include <QSizePolicy>
#include <QString>
#include <QTimer>

class QCloseEvent;
class QCPAbstractItem;
class QCPItemText;
class QCustomPlot;
class QFile;
class QMouseEvent;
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
private:
    void setupPlot(QCustomPlot *plot);

    QCPItemText *deltaTText = nullptr;
    QCPItemText *inverseDeltaTText = nullptr;
    QCPItemText *deltaVText = nullptr;
    QCPItemText *vaText = nullptr;
    QCPItemText *vbText = nullptr;
    QCPItemText *hoverText = nullptr;
    int samplesPerScreen = 256;

    // ---- Display pipeline -------------------------------------------------
private slots:
    void plotData();

private:
    int horizontalOffset = 127;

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
    int playIndex = -1;

    // ---- Device screenshot ------------------------------------------------
private slots:
    void updateScreenshotLabel();
    void displayBmpContextMenu(QPoint pos);
};
