// The instrument's display picture read through the link's real libusb calls
// from the simulated instrument: the chunked read with its header checks, and
// the requests that hold the picture still while it is read.

#include "linkfixture.h"

#include <QTest>

#include <libusb.h>

// Drives the link's display capture against a simulated instrument and checks the picture it
// returns, its error text and the requests it sent. A USB test hands openWith a register set,
// which plugs the instrument, opens a link and clears the request log; the test may then load a
// picture or a fault, captures, and reads the log back through chunkReads or requestText. The
// instrument and the link are members shared by the slots, so cleanup must drop the link between
// tests. The metatype lets a picture travel as a table column.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace {

constexpr int RegTimeBase = 0;
constexpr int RegCursor = 6;
constexpr int RegDisplay = 7;
constexpr int RegView = 8;
constexpr int RegStatus = 11;
constexpr quint8 Stopped = 0x10;
constexpr quint8 Sniffing = 0x08;

// Stores v low byte first, as BMP headers need: 1086 is 0x43E and becomes 3E 04 00 00. The four
// bytes from `at` must lie inside b.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A 1-bit BMP written by hand: header fields at their offsets, then rows.
std::vector<std::uint8_t> bitmap(int width, int height, int offset, int depth = 1, int extra = 0) {
    // BMP rows are padded to whole 32-bit words: width 128 gives 159 / 32 = 4 words, or 16 bytes,
    // so 64 rows behind a 62-byte offset make 1086 bytes.
    const int rowBytes = (width + 31) / 32 * 4;
    std::vector<std::uint8_t> b(std::size_t(offset + rowBytes * height + extra));
    b[0] = 'B';
    b[1] = 'M';
    // The size field counts the extra bytes too: with 100 of them it says 1186 while transfer
    // expects 1086, so the link cannot take its length from here.
    put32(b, 2, std::uint32_t(b.size()));
    put32(b, 10, std::uint32_t(offset));
    put32(b, 14, 40);
    put32(b, 18, std::uint32_t(width));
    put32(b, 22, std::uint32_t(height));
    b[26] = 1;
    b[28] = std::uint8_t(depth);
    // Each byte depends on its position, and neighbouring 64-byte chunks differ (64 * 7 leaves 192
    // modulo 256), so a shifted chunk shows in the comparison.
    for (std::size_t i = std::size_t(offset); i < b.size(); ++i)
        b[i] = std::uint8_t(i * 7);
    return b;
}

std::vector<orvsim::Request> chunkReads() {
    std::vector<orvsim::Request> out;
    for (const orvsim::Request& r : controlRequests()) {
        if (r.request == 'C')
            out.push_back(r);
    }
    return out;
}

// The link's requests as text: "u14 f b7=160 C0..16 b7=128 g".
QString requestText() {
    QStringList parts;
    int firstChunk = -1;
    int lastChunk = -1;
    // Writes an open run of chunk reads as one word. A firstChunk of -1 means that no run is open,
    // so a call with nothing pending adds nothing.
    auto flushChunks = [&] {
        if (firstChunk >= 0)
            parts << QStringLiteral("C%1..%2").arg(firstChunk).arg(lastChunk);
        firstChunk = -1;
    };
    for (const orvsim::Request& r : controlRequests()) {
        if (r.request == 'C') {
            if (firstChunk < 0)
                firstChunk = r.index;
            lastChunk = r.index;
            continue;
        }
        // Any other request ends the run, which keeps its place among the chunks: a register write
        // in mid-picture would split C0..16 in two.
        flushChunks();
        if (r.request == 'b')
            parts << QStringLiteral("b%1=%2").arg(r.index).arg(r.value);
        else if (r.request == 'u')
            parts << QStringLiteral("u%1").arg(r.index);
        else
            parts << QString(QLatin1Char(char(r.request)));
    }
    // In a direct read the log ends with chunks, and their run is still pending here.
    flushChunks();
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestDisplayCapture : public QObject {
    Q_OBJECT

private slots:
    // The link goes first, while its instrument is still on the bus, because destroying an open
    // link still sends it a leave request.
    void cleanup() {
        link.reset();
        bus().reset();
        emptyThreadPool();
    }

    // What the chunked read makes of what the instrument serves.
    void transfer_data() {
        QTest::addColumn<std::vector<std::uint8_t>>("served");
        QTest::addColumn<int>("faultChunk"); // a read error on this chunk; -1: none
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("chunks");
        // 1086 bytes in chunks of 64 are 16 full ones and one of 62, hence 17 requests. Rows with
        // a bad header expect 1, since nothing more may be asked for after the first chunk.
        const auto picture = bitmap(128, 64, 62);
        QTest::newRow("128 x 64 at offset 62") << picture << -1 << 1086 << QString() << 17;
        QTest::newRow("trailing bytes are not read")
            << bitmap(128, 64, 62, 1, 100) << -1 << 1086 << QString() << 17;
        QTest::newRow("first chunk of 25 bytes")
            << std::vector<std::uint8_t>(picture.begin(), picture.begin() + 25) << -1 << 0
            << "Device does not send the display bitmap" << 1;
        auto notBm = picture;
        notBm[1] = 'X';
        QTest::newRow("no BM") << notBm << -1 << 0 << "Device does not send the display bitmap" << 1;
        QTest::newRow("width 1025") << bitmap(1025, 2, 62) << -1 << 0 << "Invalid display bitmap" << 1;
        QTest::newRow("offset 53") << bitmap(8, 8, 53) << -1 << 0 << "Invalid display bitmap" << 1;
        QTest::newRow("offset 4097") << bitmap(8, 8, 4097) << -1 << 0 << "Invalid display bitmap" << 1;
        QTest::newRow("24 bits a pixel")
            << bitmap(128, 64, 62, 24) << -1 << 0 << "Invalid display bitmap" << 1;
        // 15 full chunks give 960 bytes and the sixteenth only 40, so the read ends there.
        QTest::newRow("runs out at 1000 of 1086")
            << std::vector<std::uint8_t>(picture.begin(), picture.begin() + 1000) << -1 << 0
            << "Incomplete display bitmap" << 16;
        QTest::newRow("read error") << picture << 3 << 0 << "Read Error!" << 4;
        QTest::newRow("nothing at all")
            << std::vector<std::uint8_t>{} << -1 << 0 << "Device does not send the display bitmap" << 1;
    }
    void transfer() {
        QFETCH(std::vector<std::uint8_t>, served);
        QFETCH(int, faultChunk);
        QFETCH(int, expectedSize);
        QFETCH(QString, error);
        QFETCH(int, chunks);
        // The meter view is read directly, so no stop or register write mixes with the chunk
        // reads.
        openWith(stoppedMeterView());
        instrument->setDisplayBitmap(served);
        if (served.empty()) // the drawn screen, but every chunk comes empty
            addControlFault(orvsim::FaultKind::EmptyReply, 'C');
        if (faultChunk >= 0) {
            orvsim::Fault fault;
            fault.kind = orvsim::FaultKind::Error;
            fault.request = 'C';
            // nth counts from 1 and chunks from 0: a fault on chunk 3 is the fourth request, the
            // last one the row expects.
            fault.nth = faultChunk + 1;
            bus().addFault(fault);
        }
        // Not empty at the start, so a failed capture has to clear it: those rows expect size 0,
        // not 3.
        QByteArray picture("old");
        const bool ok = link->captureDisplay(picture);
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(picture.size(), expectedSize);
        if (ok)
            QCOMPARE(picture,
                     QByteArray(reinterpret_cast<const char*>(served.data()), qsizetype(expectedSize)));
        else
            QCOMPARE(link->lastError, error);
        QCOMPARE(int(chunkReads().size()), chunks);
        // The last request still asks for a full 64 bytes although only 62 of the picture are
        // left.
        if (ok)
            QCOMPARE(int(chunkReads().back().length), 64);
    }

    // A short chunk before the end would shift every later chunk: the read
    // stops there.
    void aShortChunkEndsTheRead() {
        openWith(stoppedMeterView());
        // The spare bytes matter: five full chunks and 5 bytes make 325, and the chunks after them
        // could bring 902 more, enough to fill 1086 with a shifted picture. Length alone would
        // then not show the loss.
        instrument->setDisplayBitmap(bitmap(128, 64, 62, 1, 200)); // trailing bytes after the picture
        orvsim::Fault fault;
        fault.kind = orvsim::FaultKind::ShortReply;
        fault.request = 'C';
        fault.nth = 6;
        fault.length = 5;
        bus().addFault(fault);
        QByteArray picture;
        QVERIFY(!link->captureDisplay(picture));
        QCOMPARE(link->lastError, QStringLiteral("Incomplete display bitmap"));
        QVERIFY(picture.isEmpty());
        QCOMPARE(int(chunkReads().size()), 6);
    }

    // Register 7 goes to 35, which is 3 with bit 0x20 added, and back to 3, so the two other bits
    // must survive. The stop f and the start g appear only where the scope was running, so a
    // stopped one is not set going by a capture.
    void requestsHoldThePictureStill_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("requests");
        // Register 7 holds 3 (two other bits) before the capture.
        QTest::newRow("running scope") << 5 << 0 << 0x20 << 0 << "u14 f b7=35 C0..16 b7=3 g";
        QTest::newRow("stopped scope") << 5 << 0 << 0x20 << int(Stopped) << "u14 b7=35 C0..16 b7=3";
        // Only the cursor register differs between this row and the next: at time base 15 it
        // decides between holding the picture and reading directly.
        QTest::newRow("slow in roll mode") << 15 << 1 << 0x20 << 0 << "u14 f b7=35 C0..16 b7=3 g";
        QTest::newRow("slow without roll") << 15 << 0 << 0x20 << 0 << "u14 C0..16";
        QTest::newRow("meter mode") << 5 << 0 << 0 << 0 << "u14 C0..16";
        // Status is 0x18. The stopped bit alone would give the held sequence of the second row, so
        // the sniffer bit takes precedence.
        QTest::newRow("sniffer running") << 5 << 0 << 0x20 << int(Sniffing | Stopped) << "u14 C0..16";
    }
    void requestsHoldThePictureStill() {
        QFETCH(int, timeBase);
        QFETCH(int, cursor);
        QFETCH(int, view);
        QFETCH(int, status);
        QFETCH(QString, requests);
        orvsim::InstrumentConfig config;
        config.framePeriod = std::chrono::microseconds(-1);
        config.registers[RegTimeBase] = std::uint8_t(timeBase);
        config.registers[RegCursor] = std::uint8_t(cursor);
        config.registers[RegView] = std::uint8_t(view);
        config.registers[RegStatus] = std::uint8_t(status);
        config.registers[RegDisplay] = 3;
        openWith(config);
        bus().clearRequests();
        QByteArray picture;
        QVERIFY(link->captureDisplay(picture));
        QCOMPARE(requestText(), requests);
        // What was saved is one picture, not chunks of several screens.
        const auto served = instrument->servedDisplayBitmap();
        QCOMPARE(picture, QByteArray(reinterpret_cast<const char*>(served.data()), qsizetype(served.size())));
    }

    // A running screen read without stopping it changes between chunks.
    void aRunningScreenIsTornWhenReadDirectly() {
        openWith(runningScope());
        QByteArray direct;
        // Success says only that the chunks arrived; the tearing shows in the comparison alone.
        QVERIFY(link->readDisplayBitmap(direct));
        QVERIFY(direct !=
                QByteArray(reinterpret_cast<const char*>(instrument->displayBitmap().data()), direct.size()));
        QByteArray held;
        QVERIFY(link->captureDisplay(held));
        // 0x23 is 3 with bit 0x20 added, so the hold was in force at each recorded chunk and not
        // just at the first.
        for (std::uint8_t r7 : instrument->displayChunkRegister7())
            QCOMPARE(int(r7), 0x23);
        QCOMPARE(int(instrument->registerValue(RegDisplay)), 3);
        QVERIFY(!instrument->acquisitionStopped());
    }

    // A read that fails half-way still puts register 7 back and restarts.
    void aFailedReadRestoresTheInstrument() {
        openWith(runningScope());
        orvsim::Fault fault;
        fault.kind = orvsim::FaultKind::Error;
        fault.request = 'C';
        // The fifth request is chunk 4, so the log shows C0..4 and then the same restoring
        // requests as after a good capture.
        fault.nth = 5;
        bus().addFault(fault);
        bus().clearRequests();
        QByteArray picture;
        QVERIFY(!link->captureDisplay(picture));
        QCOMPARE(requestText(), QStringLiteral("u14 f b7=35 C0..4 b7=3 g"));
        QCOMPARE(int(instrument->registerValue(RegDisplay)), 3);
        QVERIFY(!instrument->acquisitionStopped());
    }

    // A serial link is refused even while marked connected, and the old picture is cleared as
    // after a failed read. The second link was neither initialised nor opened, and must be refused
    // all the same.
    void notOverTheSerialPortNorUnconnected() {
        LibUsbDevice serial;
        serial.usbMode = false;
        serial.initialize();     // the serial transport, chosen for this attempt
        serial.connected = true; // as an open serial link
        QByteArray picture("old");
        QVERIFY(!serial.captureDisplay(picture));
        QCOMPARE(serial.lastError, QStringLiteral("Not available on the serial port"));
        QVERIFY(picture.isEmpty());
        serial.connected = false;
        LibUsbDevice none;
        QVERIFY(!none.captureDisplay(picture));
    }

private:
    // Streaming frames as the window sees them, register 7 at 3.
    static orvsim::InstrumentConfig runningScope() {
        orvsim::InstrumentConfig config;
        config.registers[RegDisplay] = 3;
        return config;
    }

    static orvsim::InstrumentConfig stoppedMeterView() {
        orvsim::InstrumentConfig config;
        config.framePeriod = std::chrono::microseconds(-1);
        config.registers[RegView] = 0; // meter mode: read directly
        return config;
    }

    // The instrument has to be on the bus before the link opens. Whatever opening sent is then
    // cleared, so counts and request texts begin with the capture.
    void openWith(const orvsim::InstrumentConfig& config) {
        instrument = plugInstrument(config);
        link = std::make_unique<LibUsbDevice>();
        QVERIFY(openLink(*link));
        bus().clearRequests();
    }

    std::shared_ptr<orvsim::Instrument> instrument;
    std::unique_ptr<LibUsbDevice> link;
};

QTEST_MAIN(TestDisplayCapture)
#include "tst_displaycapture.moc"
