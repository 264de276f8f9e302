// A fault storm over the serial pseudo-terminal: the simulated instrument
// streams frames while a fixed table of seeds decides, unit by unit, which
// bytes are dropped or doubled and which frames are cut short; now and then
// the port is closed in the middle of a frame and opened again, or the
// instrument's end goes away and comes back on a new port.
//
// Nothing may crash or hang, only whole frames of the instrument reach the
// frame buffer, and every new connection streams again.

#include "libusbdevice.h"
#include "scopeframe.h"
#include "simserial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>

namespace {

constexpr qint64 StormMs = 2000;
// Time between two closings of the port, and between two instrument losses.
constexpr qint64 ReopenEveryMs = 450;
constexpr qint64 LoseEveryMs = 900;
// Bounds on events that come within a few polls; only a hang reaches them.
constexpr int ReportWithinMs = 5000;
constexpr qint64 FrameWithinMs = 5000;

// The samples are those of one of the instrument's acquisitions: its logic
// samples start at its counter.
bool isInstrumentFrame(const unsigned char* frame) {
    const std::vector<std::uint8_t> whole =
        orvsim::Instrument::scopeFrame(frame[2 * ScopeFrame::SampleCount], 0);
    return std::memcmp(whole.data(), frame, ScopeFrame::SampleBytes) == 0;
}

// One fault at most per unit, so that a damaged frame cannot keep its length.
struct LineDamage {
    explicit LineDamage(unsigned seed) : random(seed) {}

    void operator()(std::vector<std::uint8_t>& unit) {
        std::lock_guard<std::mutex> lock(mutex);
        if (unit.size() < 2)
            return;
        std::uniform_int_distribution<std::size_t> at(0, unit.size() - 1);
        std::uniform_int_distribution<std::size_t> span(1, 8);
        const std::size_t from = at(random);
        const std::size_t count = std::min(span(random), unit.size() - from);
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0: // dropped
            unit.erase(unit.begin() + std::ptrdiff_t(from), unit.begin() + std::ptrdiff_t(from + count));
            ++dropped;
            break;
        case 1: { // doubled
            const std::vector<std::uint8_t> copy(unit.begin() + std::ptrdiff_t(from),
                                                 unit.begin() + std::ptrdiff_t(from + count));
            unit.insert(unit.begin() + std::ptrdiff_t(from), copy.begin(), copy.end());
            ++doubled;
            break;
        }
        case 2: // cut mid-frame
            unit.resize(from);
            ++cut;
            break;
        default:
            break;
        }
    }

    std::mutex mutex;
    std::mt19937 random;
    int dropped = 0;
    int doubled = 0;
    int cut = 0;
};

} // namespace

class TestFaultStormSerial : public QObject {
    Q_OBJECT

private slots:
    void storm_data() {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed : {3u, 58u, 911u, 20261u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void storm() {
        QFETCH(unsigned, seed);
        const QByteArray context = QByteArray("seed ") + QByteArray::number(seed);
        auto damage = std::make_shared<LineDamage>(seed);
        orvsim::SerialConfig config;
        config.bytesPerMs = 60; // several frames every poll of the receiver
        config.faults.damage = [damage](std::vector<std::uint8_t>& unit) { (*damage)(unit); };
        auto instrument = std::make_shared<orvsim::Instrument>();
        std::unique_ptr<orvsim::SerialInstrument> sim;
        const auto startInstrument = [&] {
            sim = std::make_unique<orvsim::SerialInstrument>(instrument, config);
            std::string error;
            return sim->start(error);
        };
        QVERIFY2(startInstrument(), context.constData());

        LibUsbDevice link;
        link.usbMode = false;
        int connections = 0;
        int frames = 0;
        int garbled = 0;
        int reports = 0;
        // Each frame is looked at as it is delivered, before the next poll
        // can overwrite it.
        QObject::connect(&link.serialConnection, &SerialPortConnection::newData, &link, [&](int length) {
            if (length != ScopeFrame::Size)
                return;
            ++frames;
            garbled += isInstrumentFrame(link.frameBuffer) ? 0 : 1;
        });
        QObject::connect(&link, &LibUsbDevice::deviceDisconnected, &link, [&] { ++reports; });
        const auto connect = [&] {
            link.initialize();
            link.openDevice(QString::fromStdString(sim->portName()));
            if (!link.connected)
                return false;
            ++connections;
            link.serialConnection.setSamplingValue(8);
            link.startStreaming();
            link.resumeStreaming();
            return true;
        };
        const auto close = [&] {
            link.closeDevice();
            link.resetLinkState();
        };
        // A new connection streams again: a whole frame comes within the bound.
        const auto streams = [&] {
            const int before = frames;
            QElapsedTimer waited;
            waited.start();
            while (frames == before && waited.elapsed() < FrameWithinMs)
                QTest::qWait(10);
            return frames > before;
        };
        QVERIFY2(connect(), context.constData());

        QSignalSpy delivered(&link.serialConnection, &SerialPortConnection::newData);
        QElapsedTimer storm;
        storm.start();
        qint64 nextReopen = ReopenEveryMs;
        qint64 nextLoss = LoseEveryMs;
        int losses = 0;
        while (storm.elapsed() < StormMs) {
            if (storm.elapsed() >= nextLoss) {
                // The instrument's end goes away in the middle of the stream:
                // the loss is reported once, and the window closes the link
                // on the report and connects again when the instrument is back.
                nextLoss += LoseEveryMs;
                ++losses;
                sim->stop();
                QVERIFY2(QTest::qWaitFor([&] { return reports == losses; }, ReportWithinMs),
                         context.constData());
                close();
                QVERIFY2(startInstrument(), context.constData());
                QVERIFY2(connect(), context.constData());
                QVERIFY2(streams(), context.constData());
            } else if (storm.elapsed() >= nextReopen) {
                // The user closes the port in the middle of a frame and opens it again.
                nextReopen += ReopenEveryMs;
                close();
                QVERIFY2(connect(), context.constData());
                QVERIFY2(streams(), context.constData());
            }
            // Until the receiver's poll has delivered more (its timer runs in
            // this event loop).
            delivered.wait(50);
        }
        close();
        sim->stop();
        // A report still on its way would come now.
        QCoreApplication::processEvents();

        qInfo("%s: %d connections, %d frames, %d dropped, %d doubled, %d cut", context.constData(),
              connections, frames, damage->dropped, damage->doubled, damage->cut);
        QVERIFY2(frames > 0, context.constData());
        QVERIFY2(garbled == 0, (context + ": " + QByteArray::number(garbled) + " of " +
                                QByteArray::number(frames) + " frames not the instrument's")
                                   .constData());
        QVERIFY2(reports == losses, (context + ": " + QByteArray::number(reports) + " reports of " +
                                     QByteArray::number(losses) + " losses")
                                        .constData());
    }
};

QTEST_GUILESS_MAIN(TestFaultStormSerial)
#include "tst_faultstorm_serial.moc"
