#include "displaylists.h"
#include "scopeframe.h"
#include "serialstream.h"

#include <QTest>

#include <functional>
#include <optional>
#include <vector>

using FrameSource = std::function<std::optional<ScopeFrame>()>;
Q_DECLARE_METATYPE(FrameSource)

namespace {

// The samples of the fixture: CH1 at i is i, CH2 is 255 - i, the logic byte
// is i, laid out as the instrument sends them.
std::vector<quint8> rampSamples() {
    std::vector<quint8> bytes(768);
    for (int i = 0; i < 256; ++i) {
        bytes[i] = quint8(i);
        bytes[256 + i] = quint8(255 - i);
        bytes[512 + i] = quint8(i);
    }
    return bytes;
}

// A USB transfer: the samples, then counter and write index.
std::optional<ScopeFrame> usbTransfer(quint8 counter, quint8 writeIndex) {
    std::vector<quint8> bytes = rampSamples();
    bytes.push_back(counter);
    bytes.push_back(writeIndex);
    return ScopeFrame::fromBytes(bytes.data(), int(bytes.size()));
}

// A whole serial frame after a start marker, counted as the receiver counts.
std::optional<ScopeFrame> serialFrame(quint8 counterBefore) {
    const std::vector<quint8> data = rampSamples();
    ScopeFrame frame;
    quint8 counter = counterBefore;
    serialStoreFrame(data.data(), int(data.size()), frame, counter);
    return frame;
}

// A roll sweep: its start marker, then `triplets` CH1, CH2, logic triplets.
std::optional<ScopeFrame> serialRollSweep(int triplets) {
    const std::vector<quint8> data = rampSamples();
    ScopeFrame frame;
    int rollIndex = 0;
    quint8 counter = 0;
    int parserState = 0;
    serialRollGroup(SerialRollStartBytes, frame, rollIndex, counter, parserState);
    for (int i = 0; i < triplets; ++i) {
        const unsigned char group[3] = {data[i], data[256 + i], data[512 + i]};
        serialRollGroup(group, frame, rollIndex, counter, parserState);
    }
    return frame;
}

} // namespace

class TestScopeFrame : public QObject {
    Q_OBJECT

private slots:
    void fieldsAtTheirOffsets() {
        std::vector<quint8> bytes(ScopeFrame::Size);
        for (int i = 0; i < ScopeFrame::SampleCount; ++i) {
            bytes[i] = quint8(i);
            bytes[256 + i] = quint8(255 - i);
            bytes[512 + i] = quint8(i ^ 0x5A);
        }
        bytes[768] = 17;
        bytes[769] = 200;

        const auto frame = ScopeFrame::fromBytes(bytes.data(), int(bytes.size()));

        QVERIFY(frame.has_value());
        QCOMPARE(frame->ch1[0], quint8(0));
        QCOMPARE(frame->ch1[255], quint8(255));
        QCOMPARE(frame->ch2[0], quint8(255));
        QCOMPARE(frame->chd[3], quint8(3 ^ 0x5A));
        QCOMPARE(frame->frameCounter, quint8(17));
        QCOMPARE(frame->writeIndex, quint8(200));
    }

    // Sniffer frames, empty and short transfers share the frame buffer.
    void otherLengthsAreNoScopeFrame_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("samples only") << 768;
        QTest::newRow("one short") << 769;
        QTest::newRow("one long") << 771;
        QTest::newRow("small sniffer frame") << 1289;
        QTest::newRow("large sniffer frame") << 2569;
    }
    void otherLengthsAreNoScopeFrame() {
        QFETCH(int, length);
        std::vector<quint8> bytes(std::size_t(length) + 1);
        QVERIFY(!ScopeFrame::fromBytes(bytes.data(), length).has_value());
    }

    // Every road to a frame gives the display the same lists: a slow time
    // base shows all 256 samples, each at 2 x (255 - s) above the position,
    // and logic bit k at the high or low level of its lane.
    void framesFeedTheLists_data() {
        QTest::addColumn<FrameSource>("source");
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("writeIndex");
        QTest::newRow("USB transfer") << FrameSource([] { return usbTransfer(9, 0); }) << 9 << 0;
        QTest::newRow("serial frame") << FrameSource([] { return serialFrame(8); }) << 9 << 0;
        // The 256th triplet wraps the write index to 0.
        QTest::newRow("serial roll sweep") << FrameSource([] { return serialRollSweep(256); }) << 1 << 0;
    }
    void framesFeedTheLists() {
        QFETCH(FrameSource, source);
        const std::optional<ScopeFrame> frame = source();
        QVERIFY(frame.has_value());
        QTEST(int(frame->frameCounter), "counter");
        QTEST(int(frame->writeIndex), "writeIndex");

        display::ViewSettings view;
        view.timeBase = 15;
        view.ch1Position = -10;
        view.ch2Position = 20;
        view.chdPosition = 3;
        display::Lists lists;
        display::buildLists(*frame, view, lists);
        QCOMPARE(lists.keys.size(), 256);
        for (int i = 0; i < 256; ++i) {
            QCOMPARE(lists.keys[i], double(i));
            QCOMPARE(lists.ch1[i], -10 + 2.0 * (255 - i));
            QCOMPARE(lists.ch2[i], 20 + 2.0 * i);
            QCOMPARE(int(lists.logicBytes[i]), i);
            for (int k = 0; k < 8; ++k) {
                const double high = 3 * 50.0 + 20 * k + 20;
                const double low = 3 * 50.0 + 20 * k + 10;
                QCOMPARE(lists.bits[k][i], (i >> k) & 1 ? high : low);
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestScopeFrame)
#include "tst_scopeframe.moc"
