// A fault storm over USB: the link streams from the simulated instrument
// while the bus fails bulk reads at random request numbers (stall, error,
// time-out, short, empty, unplug) from a fixed table of seeds. A stand-in
// for the window takes frames as the plot tick does, closes the link on a
// report, plugs the instrument in again after an unplug and reconnects, and
// reconnects by hand when the stream has gone quiet (a read that never ends).
//
// Nothing may crash or hang; each lost connection is reported once; only
// whole frames are drawn; every unplug is followed by a new connection.

#include "displaytick.h"
#include "linkfixture.h"
#include "scopeframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <libusb.h>

#include <random>

namespace {

using namespace std::chrono_literals;

constexpr qint64 StormMs = 1500;
// The stream counts as quiet, and is reconnected by hand, after this long
// without a frame.
constexpr qint64 QuietMs = 300;
constexpr int FaultsPerStorm = 14;

const orvsim::FaultKind kinds[] = {orvsim::FaultKind::Stall,      orvsim::FaultKind::Error,
                                   orvsim::FaultKind::Timeout,    orvsim::FaultKind::ShortReply,
                                   orvsim::FaultKind::EmptyReply, orvsim::FaultKind::Unplug};

std::shared_ptr<orvsim::Instrument> plugStreaming() {
    orvsim::InstrumentConfig config;
    config.framePeriod = 1ms;
    auto instrument = std::make_shared<orvsim::Instrument>(config);
    bus().plug(instrument);
    return instrument;
}

// The faults of one storm: each hits one bulk read, counted from the start.
QStringList addFaults(std::mt19937& random) {
    QStringList schedule;
    std::uniform_int_distribution<int> kind(0, int(std::size(kinds)) - 1);
    std::uniform_int_distribution<int> nth(2, 400);
    std::uniform_int_distribution<int> length(1, ScopeFrame::Size - 1);
    for (int i = 0; i < FaultsPerStorm; ++i) {
        orvsim::Fault fault;
        fault.kind = kinds[kind(random)];
        fault.transfer = orvsim::TransferKind::Bulk;
        fault.endpoint = LibUsbDevice::StreamEndpoint;
        fault.nth = nth(random);
        fault.length = length(random);
        bus().addFault(fault);
        schedule << QStringLiteral("%1@%2").arg(int(fault.kind)).arg(fault.nth);
    }
    return schedule;
}

} // namespace

class TestFaultStormUsb : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        bus().reset();
        emptyThreadPool();
    }

    void storm_data() {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed : {1u, 29u, 404u, 7321u, 65537u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void storm() {
        QFETCH(unsigned, seed);
        bus().reset();
        bus().setRecordLimit(2000);
        std::mt19937 random(seed);
        const QString faults = addFaults(random).join(QLatin1Char(' '));
        const QByteArray context = QStringLiteral("seed %1, faults %2").arg(seed).arg(faults).toLatin1();
        auto instrument = plugStreaming();

        LibUsbDevice link;
        int connections = 0;
        int reports = 0;
        int reportsThisConnection = 0;
        int unplugs = 0;
        int reconnects = 0; // after an unplug
        bool awaitingReconnect = false;
        int drawn = 0;
        bool lost = false;
        QObject::connect(&link, &LibUsbDevice::deviceDisconnected, &link, [&] {
            ++reports;
            ++reportsThisConnection;
            if (!link.connected)
                return;
            link.closeDevice();
            link.resetLinkState();
            lost = true;
        });
        const auto connect = [&] {
            if (!openLink(link)) {
                link.closeDevice();
                link.resetLinkState();
                return false;
            }
            ++connections;
            reportsThisConnection = 0;
            reconnects += awaitingReconnect ? 1 : 0;
            awaitingReconnect = false;
            link.startStreaming();
            return true;
        };
        QVERIFY2(connect(), context.constData());

        display::TickState tick;
        QElapsedTimer storm;
        storm.start();
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        bool unplugged = false;
        while (storm.elapsed() < StormMs) {
            const std::uint32_t sent = instrument->framesSent();
            QCoreApplication::processEvents();
            QVERIFY2(reportsThisConnection <= 1, context.constData());
            if (!bus().isPlugged(instrument->busId()) && !unplugged) {
                unplugged = true;
                awaitingReconnect = true;
                ++unplugs;
            }
            if (link.connected && link.takeFrame()) {
                tick.newFrame = true;
                tick.dataLength = link.dataLength;
                const ScopeFrame frame = ScopeFrame::fromBuffer(link.frameBuffer);
                if (display::decideTick(tick, frame) == display::TickAction::Draw) {
                    const auto whole = orvsim::Instrument::scopeFrame(frame.frameCounter, frame.writeIndex);
                    QVERIFY2(std::equal(whole.begin(), whole.end(), link.frameBuffer), context.constData());
                    tick.lastFrameCounter = frame.frameCounter;
                    tick.lastWriteIndex = frame.writeIndex;
                    ++drawn;
                }
                sinceFrame.restart();
            }
            if (link.connected && sinceFrame.elapsed() > QuietMs) {
                // A read that never ends: the user closes and connects again.
                link.closeDevice();
                link.resetLinkState();
                lost = true;
            }
            if (!link.connected) {
                if (unplugged) {
                    instrument = plugStreaming();
                    unplugged = false;
                }
                if (lost && connect()) {
                    lost = false;
                    sinceFrame.restart();
                } else {
                    bus().waitUntil([&] { return bus().isPlugged(instrument->busId()); }, 20ms);
                }
                continue;
            }
            // Until the instrument sends again or the bus changes.
            bus().waitUntil(
                [&] { return instrument->framesSent() != sent || !bus().isPlugged(instrument->busId()); },
                20ms);
        }
        // An unplug at the very end still gets its new connection.
        QElapsedTimer late;
        late.start();
        while (awaitingReconnect && late.elapsed() < 5000) {
            QCoreApplication::processEvents();
            if (unplugged) {
                instrument = plugStreaming();
                unplugged = false;
            }
            if (!link.connected && !connect())
                bus().waitUntil([&] { return bus().isPlugged(instrument->busId()); }, 20ms);
        }
        if (link.connected)
            link.closeDevice();
        QCoreApplication::processEvents();

        qInfo("%s: %d connections, %d reports, %d unplugs, %d frames drawn", context.constData(), connections,
              reports, unplugs, drawn);
        QVERIFY2(drawn > 0, context.constData());
        QVERIFY2(reports <= connections, context.constData());
        QVERIFY2(reconnects == unplugs, context.constData());
    }
};

QTEST_GUILESS_MAIN(TestFaultStormUsb)
#include "tst_faultstorm_usb.moc"
