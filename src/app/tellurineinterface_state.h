#pragma once
// The main window's data, one record per concern. The window inherits the
// records privately, so its member functions keep using the names as they
// are, while each concern's data is declared apart from the window's
// ninety-odd control slots.

#include "displaylists.h"
#include "scaletables.h"
#include "spectrum.h"
#include "traceraster.h"
#include "waveframe.h"

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class MarkerPixmap;
class PersistenceItem;
class PlotCompositor;
class QCPCurve;
class QCPGraph;
class QCPItemPixmap;
class QCPItemStraightLine;
class QCPItemText;
class QCPItemTracer;

namespace windowstate {

inline constexpr int HistoryDepth = 21; // ghost graphs per channel

// The plot's graphs and items (plot scene), and how many samples a screen holds.
struct PlotSceneItems {
    // Created once by setupPlot, owned by the plot, never deleted before it.
    PersistenceItem* persistenceItem = nullptr;
    QCPGraph* ch1Graph = nullptr;
    QCPGraph* ch1RefGraph = nullptr;
    QCPGraph* ch2Graph = nullptr;
    QCPGraph* ch2RefGraph = nullptr;
    std::array<QCPGraph*, HistoryDepth> ch1HistoryGraphs{};
    std::array<QCPGraph*, HistoryDepth> ch2HistoryGraphs{};
    std::array<QCPGraph*, 8> chdGraphs{};
    std::array<QCPGraph*, 8> chdThickGraphs{};
    std::array<QCPGraph*, 8> chdRefGraphs{};
    QCPGraph* ch1FftGraph = nullptr;
    QCPGraph* ch2FftGraph = nullptr;
    // The XY figure, joined in time order (a graph would sort it by X).
    QCPCurve* xyCurve = nullptr;
    // Draws each frame's traces over cached pictures of the rest of the plot.
    PlotCompositor* plotCompositor = nullptr;
    std::array<QCPItemText*, 8> bitLabels{};
    std::array<QCPItemText*, 8> parallelDecodeLabels{};
    std::array<QCPItemText*, 8> serialDecodeLabels{};
    QCPItemStraightLine* horizontalCursorLineA = nullptr;
    MarkerPixmap* horizontalCursorHandleA = nullptr;
    QCPItemStraightLine* horizontalCursorLineB = nullptr;
    MarkerPixmap* horizontalCursorHandleB = nullptr;
    QCPItemStraightLine* verticalCursorLineA = nullptr;
    QCPItemStraightLine* verticalCursorLineB = nullptr;
    QCPItemPixmap* verticalCursorHandleA = nullptr;
    QCPItemPixmap* verticalCursorHandleB = nullptr;
    QCPItemStraightLine* ch1ZeroLine = nullptr;
    MarkerPixmap* ch1ZeroMarker = nullptr;
    QCPItemStraightLine* ch2ZeroLine = nullptr;
    MarkerPixmap* ch2ZeroMarker = nullptr;
    MarkerPixmap* chdZeroMarker = nullptr;
    MarkerPixmap* triggerMarker = nullptr;
    MarkerPixmap* windowTriggerMarkerA = nullptr;
    MarkerPixmap* windowTriggerMarkerB = nullptr;
    std::array<QCPItemTracer*, 4> cursorTracers{}; // CH1 A, CH1 B, CH2 A, CH2 B

    QCPItemText* deltaTText = nullptr;
    QCPItemText* inverseDeltaTText = nullptr;
    QCPItemText* deltaVText = nullptr;
    QCPItemText* vaText = nullptr;
    QCPItemText* vbText = nullptr;
    QCPItemText* hoverText = nullptr;
    int samplesPerScreen = 256;
};

// Frame to plot: offsets, references and the buffers reused between redraws.
struct DisplayPipelineState {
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
};

// Spectrum view.
struct SpectrumState {
    spectrum::Window fftWindow{};
    // Kept between redraws only so their storage is reused.
    spectrum::Values spectrumValues;
    QList<double> spectrumKeys;
};

// Trace history (the ghost ring) and persistence.
struct TraceHistoryState {
    int historyIndex = 0; // the ring position written last
    // By age, 0 the newest.
    std::array<QPen, HistoryDepth> ch1HistoryPens;
    std::array<QPen, HistoryDepth> ch2HistoryPens;
    QList<int> lastPlotSettings;           // empty until the first snapshot
    qint64 persistenceHoldOffStartMs = -1; // on the redraw clock; -1: none
    qint64 persistenceHoldOffMs = 0;
    std::vector<raster::PointF> persistencePoints; // reused between frames
};

// Cursors, zero markers and trigger markers: the levels the instrument's
// registers hold, and the drag in progress.
struct CursorMarkerState {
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
    QPointF dragStartPos;
    int dragStartValue = 0;
    QPointF dragOffset; // trigger marker's hot spot minus the pointer at the press
    int triggerPosition = 128;
    int triggerLevel = 128;
    int windowTriggerHigh = 160;
    int windowTriggerLow = 96;
};

// Scale labels and the tables they are composed from.
struct ScaleTables {
    // By the time-base index 0..21.
    QStringList timeDivLabels;
    // By gain index 0..7, the gain sliders' values and the meter's.
    QList<GainRecord> gainList;
    // Trigger marker pictures: rising, falling, dual, positive and negative
    // slope, the two window levels.
    QStringList triggerIconNames;
    QList<QPoint> triggerIconHotSpots;
    // CH1, CH2, CH3, CH4, time: the full texts and the scales alone. Empty
    // until a label's texts are composed (or taken from the form).
    std::array<QString, 5> scaleLabelTexts;
    std::array<QString, 5> scaleLabelShortTexts;
};

// The colours and pens of the theme in use.
struct ThemePens {
    std::array<QColor, 6> traceColors{};
    // The grid colour of the custom theme as last applied: the editor's set
    // may hold colours picked and never applied.
    QColor customGridColor;
    QPen ch1Pen;
    QPen ch2Pen;
    QPen ch1RefPen;
    QPen ch2RefPen;
    std::array<QPen, 8> chdPens{};
    std::array<QPen, 8> chdRefPens{};
    QPen ch1FftPen;
    QPen ch2FftPen;
    QPen axesPen;
    QPen gridPen;
};

// Meter and frequency counter.
struct MeterState {
    int meterErrorCount = 0;
    int meterContextRate = 0;
    int meterContextGain1 = -1;
    int meterContextGain2 = -1;
    int lastFrequencyBin1 = -1;
    int lastFrequencyBin2 = -1;
    int lastFrequencyRate = -1;
    int frequencyRepeatCount = 0;
    QElapsedTimer meterContextTimer;
    bool plotGrayed = false;
};

// Protocol sniffer views.
struct SnifferState {
    int snifferRunning = 0;
    QByteArray snifferData;       // the last frame taken
    QByteArray snifferStaleFrame; // the one in the buffer when the protocol page changed
    QString snifferShownData;     // the frame last rendered, one character a byte
    // What the last rendering was made with.
    bool snifferShownCircular = false;
    bool snifferShownAscii = false;
    int snifferShownBytesPerLine1 = 0;
    int snifferShownBytesPerLine2 = 0;
};

// Recording, playback and wave files.
struct RecordingState {
    QFile recordFile;
    int savedSamplingValue = -1;
    QString saveFolder;
    int playIndex = -1;
    QList<WaveFrame> playFrames;
    WaveFrame loadedWave;
    bool showLoadedWave = false;
    int rollSampleCount = 0;
};

} // namespace windowstate
