#include "scopeframe.h"

#include <QTest>

#include <vector>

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
};

QTEST_APPLESS_MAIN(TestScopeFrame)
#include "tst_scopeframe.moc"
