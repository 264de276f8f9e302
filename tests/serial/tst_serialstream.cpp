// The serial receiver's stream parser, fed byte scripts through a
// pseudo-terminal, and its port handling.

#include "ptypair.h"
#include "serialportconnection.h"
#include "serialstream.h"

#include <QLockFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

namespace {

constexpr int FrameBufferLength = 2570;

QByteArray marker(const unsigned char (&bytes)[3]) {
    return QByteArray(reinterpret_cast<const char*>(bytes), 3);
}

// 768 data bytes whose CH1, CH2 and logic parts start with `seed`, seed + 1
// and seed + 2; none of them forms a marker.
QByteArray frameData(int seed, int length = SerialFrameDataLength) {
    QByteArray d(length, '\0');
    // Values stay between 0x80 and 0xBF. The term i % 7 runs on across the parts: for seed 1 the
    // bytes at 0, 256 and 512 are 0x81, 0x86 (1 + 1 + 4) and 0x84 (1 + 2 + 1), so the head tells
    // the seeds used here apart.
    for (int i = 0; i < length; ++i)
        d[i] = static_cast<char>(0x80 + (seed + i / 256 + i % 7) % 64);
    return d;
}

QByteArray frame(int seed, int length = SerialFrameDataLength) {
    return marker(SerialFrameStartBytes) + frameData(seed, length) + marker(SerialFrameEndBytes);
}

// The first byte lies in 0x80 to 0xE3, the second in 0x20 to 0x51, and the third counts up and
// wraps past 255. Triplet i depends on seed + i alone, so triplets(1, 70) is also the head of
// triplets(2, 70).
QByteArray triplets(int count, int seed) {
    QByteArray d;
    for (int i = 0; i < count; ++i) {
        d.append(static_cast<char>(0x80 + (seed + i) % 100));
        d.append(static_cast<char>(0x20 + (seed + i) % 50));
        d.append(static_cast<char>(seed + i));
    }
    return d;
}

} // namespace

class TestSerialStream : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row, not just each function, so a row starts
    // with its own pseudo-terminal, a new connection and a zeroed buffer.
    void init();
    void cleanup();

    void scripts_data();
    void scripts();
    void samplingValueChanges_data();
    void samplingValueChanges();
    void connectFailures_data();
    void connectFailures();
    void clearPortKeepsPollingAndReopens();
    void portOpensWhileItsNumberIsLockedElsewhere();

private:
    // Puts `script` on the wire and waits (bounded) until the receiver's
    // port holds all of it; the poll timer is stopped, so nothing is parsed
    // yet. The first call opens the port.
    void feed(const QByteArray& script);
    // Runs enough parser steps to consume everything that can be consumed.
    void parseAll();

    orvsim::PtyPair pty_;
    SerialPortConnection* connection_ = nullptr;
    // The connection writes here through its outBuffer pointer, so the array has to stay in place
    // until the connection is gone.
    unsigned char buffer_[FrameBufferLength] = {};
};

void TestSerialStream::init() {
    std::string error;
    QVERIFY2(pty_.open(error), error.c_str());
    connection_ = new SerialPortConnection;
    std::memset(buffer_, 0, sizeof buffer_);
}

void TestSerialStream::cleanup() {
    // The port is closed and the connection deleted before the pair goes, so the port does not see
    // its other end vanish while it is still open.
    if (connection_ != nullptr)
        connection_->close();
    delete connection_;
    connection_ = nullptr;
    pty_.close();
}

void TestSerialStream::feed(const QByteArray& script) {
    // A missing port marks the first call. The timer is stopped right after connecting, so that
    // from here on the parser moves when parseAll calls it and not in between.
    if (connection_->port == nullptr) {
        QVERIFY(connection_->connectToPort(QString::fromStdString(pty_.slavePath())));
        connection_->pollTimer.stop();
        connection_->outBuffer = buffer_;
        connection_->streaming = true;
    }
    // Bytes the parser left unread in the port still count, so a second feed has to wait for the
    // old ones plus its own. Waiting for script.size() alone could end too soon.
    const qint64 expected = connection_->port->bytesAvailable() + script.size();
    QVERIFY(pty_.writeAll(std::vector<std::uint8_t>(script.begin(), script.end())));
    QDeadlineTimer deadline(5000);
    while (connection_->port->bytesAvailable() < expected && !deadline.hasExpired())
        connection_->port->waitForReadyRead(50);
    QCOMPARE(connection_->port->bytesAvailable(), expected);
}

void TestSerialStream::parseAll() {
    // A fixed number of calls, not a test for an empty port, since an incomplete frame may stay
    // waiting. Some roll rows expect 256 or more deliveries from these 100 calls, so one call has
    // to be able to handle several triplets.
    for (int i = 0; i < 100; ++i)
        connection_->onReadyRead();
}

void TestSerialStream::scripts_data() {
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QList<int>>("deliveries");        // newData lengths, in order
    QTest::addColumn<QList<QByteArray>>("frameHeads"); // the head of each frame as delivered
    QTest::addColumn<int>("counter");                  // byte 768
    QTest::addColumn<int>("writeIndex");               // byte 769
    QTest::addColumn<int>("state");                    // parser state afterwards
    QTest::addColumn<QByteArray>("head");              // CH1[0], CH2[0], logic[0] afterwards
    QTest::addColumn<QByteArray>("later");             // bytes that come only after the script was parsed

    const QByteArray start = marker(SerialFrameStartBytes);
    const QByteArray end = marker(SerialFrameEndBytes);
    const QByteArray roll = marker(SerialRollStartBytes);
    // A triplet is its own head; a frame's head is its first sample of each part.
    auto head = [](const QByteArray& data) { return QByteArray(1, data[0]) + data[256] + data[512]; };
    auto heads = [&](std::initializer_list<int> seeds) {
        QList<QByteArray> list;
        for (int seed : seeds)
            list.append(head(frameData(seed)));
        return list;
    };
    const QList<int> one{770};

    QTest::newRow("garbage, then a frame") << 8 << QByteArray("abcdef") + frame(1) << one << heads({1}) << 1
                                           << 0 << 0 << head(frameData(1)) << QByteArray();
    QTest::newRow("an end group while seeking is skipped")
        << 8 << end + frame(2) << one << heads({2}) << 1 << 0 << 0 << head(frameData(2)) << QByteArray();
    QTest::newRow("each whole frame is counted")
        << 8 << frame(1) + frame(2) + frame(3) << QList<int>{770, 770, 770} << heads({1, 2, 3}) << 3 << 0 << 0
        << head(frameData(3)) << QByteArray();
    // The start marker is found, so the state is 1, but 68 data bytes are missing. The head stays
    // zero: data must not reach the buffer before the frame is whole.
    QTest::newRow("a frame not yet complete waits")
        << 8 << start + frameData(1).left(700) << QList<int>{} << heads({}) << 0 << 0 << 1
        << QByteArray(3, '\0') << QByteArray();
    QTest::newRow("a frame is taken only with its end marker")
        << 8 << start + frameData(4) << QList<int>{} << heads({}) << 0 << 0 << 1 << QByteArray(3, '\0')
        << QByteArray();
    QTest::newRow("one stray byte before the frame")
        << 8 << QByteArray("\x01") + frame(5) << one << heads({5}) << 1 << 0 << 0 << head(frameData(5))
        << QByteArray();
    QTest::newRow("two stray bytes, the second a marker's first")
        << 8 << QByteArray("\x01\r") + frame(6) << one << heads({6}) << 1 << 0 << 0 << head(frameData(6))
        << QByteArray();
    // Bytes lost or gained on the line: the damaged frame is never shown,
    // and the frames behind it are taken whole.
    QTest::newRow("a frame one byte short is dropped")
        << 8 << frame(1, 767) + frame(2) + frame(3) << QList<int>{770, 770} << heads({2, 3}) << 2 << 0 << 0
        << head(frameData(3)) << QByteArray();
    QTest::newRow("a frame one byte long is dropped") << 8 << frame(1, 769) + frame(2) << one << heads({2})
                                                      << 1 << 0 << 0 << head(frameData(2)) << QByteArray();
    // After 400 data bytes the parser still wants 368, and the next bytes are frame 2's start
    // marker and 365 of its data bytes. Frame 2 is nevertheless expected whole, so bytes counted
    // towards the damaged frame must still be searched for a start marker.
    QTest::newRow("a frame cut mid-way runs into the next")
        << 8 << start + frameData(1).left(400) + frame(2) + frame(3) << QList<int>{770, 770} << heads({2, 3})
        << 2 << 0 << 0 << head(frameData(3)) << QByteArray();
    QTest::newRow("a frame whose end marker is damaged is dropped")
        << 8 << start + frameData(1) + QByteArray("\n\r8") + frame(2) << one << heads({2}) << 1 << 0 << 0
        << head(frameData(2)) << QByteArray();

    QList<int> sweep(256, 3);
    const QByteArray full = triplets(256, 10);
    const QList<QByteArray> none;
    // Position 256 does not fit the write index byte and wraps to 0, yet the parser stays in state
    // 1, inside the sweep. The head is the first triplet, since its three bytes go to position 0
    // of the three parts.
    QTest::newRow("roll: the 256th triplet wraps the write index")
        << 11 << roll + full << sweep << none << 1 << 0 << 1 << full.left(3) << QByteArray();
    // Past a full sweep only a marker may stand; anything else means the
    // line slipped, and the next sweep start is sought byte by byte.
    QTest::newRow("roll: a 257th triplet is dropped") << 11 << roll + full + triplets(1, 99) << sweep << none
                                                      << 1 << 0 << 0 << full.left(3) << QByteArray();
    // 767 bytes are 255 triplets and two bytes over; the end marker's first byte completes the
    // 256th. What is left of that marker is no marker, so the parser seeks, finds the second start
    // and counts it: counter 2, write index 2.
    QTest::newRow("roll: a sweep a byte short finds the next sweep start")
        << 11 << roll + full.left(767) + end + roll + triplets(2, 70) << sweep + QList<int>{3, 3} << none << 2
        << 2 << 1 << triplets(1, 70) << QByteArray();
    QTest::newRow("roll: triplets before the sweep start are dropped")
        << 11 << triplets(5, 40) + roll + triplets(2, 70) << QList<int>{3, 3} << none << 1 << 2 << 1
        << triplets(1, 70) << QByteArray();
    // Five deliveries but a counter of 1: the end marker sends the position back to 0 without
    // counting a sweep. The second group therefore overwrites the first, and its two triplets
    // leave the write index at 2.
    QTest::newRow("roll: an end marker starts over at position 0")
        << 11 << roll + triplets(3, 1) + end + triplets(2, 50) << QList<int>(5, 3) << none << 1 << 2 << 1
        << triplets(1, 50) << QByteArray();
    QTest::newRow("roll: a stray byte before the sweep start")
        << 11 << QByteArray("\x05") + roll + triplets(2, 20) << QList<int>{3, 3} << none << 1 << 2 << 1
        << triplets(1, 20) << QByteArray();
    QTest::newRow("roll: each sweep start is counted")
        << 11 << roll + triplets(1, 1) + roll + triplets(1, 2) << QList<int>{3, 3} << none << 2 << 1 << 1
        << triplets(1, 2) << QByteArray();
    // A read that ends inside a start marker keeps the marker's first bytes
    // for the next read, which brings the rest.
    QTest::newRow("a start marker split after its first byte")
        << 8 << QByteArray("abcd") + start.left(1) << one << heads({7}) << 1 << 0 << 0 << head(frameData(7))
        << start.mid(1) + frameData(7) + end;
    // The first read holds seven bytes, the last two of them the marker's. If the seek dropped all
    // seven, the marker's third byte in the second read would mean nothing and the frame would be
    // lost.
    QTest::newRow("a start marker split after its second byte")
        << 8 << QByteArray("abcde") + start.left(2) << one << heads({8}) << 1 << 0 << 0 << head(frameData(8))
        << start.mid(2) + frameData(8) + end;
    QTest::newRow("roll: a sweep start split after its second byte")
        << 11 << QByteArray("\x05\x06\x07\x08") + roll.left(2) << QList<int>{3, 3} << none << 1 << 2 << 1
        << triplets(1, 30) << roll.mid(2) + triplets(2, 30);
}

void TestSerialStream::scripts() {
    QFETCH(int, timeBase);
    QFETCH(QByteArray, script);
    QFETCH(QList<int>, deliveries);
    QFETCH(QList<QByteArray>, frameHeads);
    QFETCH(int, counter);
    QFETCH(int, writeIndex);
    QFETCH(int, state);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, later);

    connection_->samplingValue = timeBase;
    connection_->parserState = 0; // as after "q"
    QList<int> delivered;
    QList<QByteArray> deliveredHeads;
    // The slot runs inside the emit, so it sees each frame in buffer_ before the next one
    // overwrites it. It holds references to local lists, which works because deliveries come from
    // the parseAll calls below, while the lists still exist.
    connect(connection_, &SerialPortConnection::newData, this, [&](int length) {
        delivered.append(length);
        if (length == SerialFrameLength)
            deliveredHeads.append(QByteArray(1, char(buffer_[0])) + char(buffer_[256]) + char(buffer_[512]));
    });
    feed(script);
    parseAll();
    // The first parseAll has to run before the rest is sent; otherwise both pieces could reach the
    // parser as one read and the split would go untested.
    if (!later.isEmpty()) {
        feed(later);
        parseAll();
    }

    QCOMPARE(delivered, deliveries);
    QCOMPARE(deliveredHeads, frameHeads);
    QCOMPARE(int(buffer_[768]), counter);
    QCOMPARE(int(buffer_[769]), writeIndex);
    QCOMPARE(connection_->parserState, state);
    const QByteArray seen = QByteArray(1, char(buffer_[0])) + char(buffer_[256]) + char(buffer_[512]);
    QCOMPARE(seen, head);
}

// The rows sit on the boundary between the modes: 10 is still frame mode and 11 is roll mode.
void TestSerialStream::samplingValueChanges_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("rollIndex");
    QTest::addColumn<int>("state");

    // Both start at roll position 5, parser state 1.
    QTest::newRow("frame to roll mode resets position and parser") << 10 << 11 << 0 << 0;
    QTest::newRow("within roll mode only the value changes") << 12 << 15 << 5 << 1;
    QTest::newRow("roll to frame mode resets the parser") << 11 << 10 << 5 << 0;
    QTest::newRow("within frame mode only the value changes") << 3 << 10 << 5 << 1;
}

void TestSerialStream::samplingValueChanges() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, rollIndex);
    QFETCH(int, state);

    QVERIFY(connection_->connectToPort(QString::fromStdString(pty_.slavePath())));
    connection_->samplingValue = from;
    // Both values differ from 0, so a reset that is left out and one that should not happen both
    // show. They are set after connecting, so connecting cannot disturb them.
    connection_->rollIndex = 5;
    connection_->parserState = 1;
    connection_->setSamplingValue(to);
    QCOMPARE(connection_->samplingValue, to);
    QCOMPARE(connection_->rollIndex, rollIndex);
    QCOMPARE(connection_->parserState, state);
}

enum class Setup { Missing, HeldElsewhere, AlreadyOpen };
Q_DECLARE_METATYPE(Setup)

void TestSerialStream::connectFailures_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("status");

    const QStringList busy{QStringLiteral("Port is busy or unreachable.")};
    QTest::newRow("no such port") << Setup::Missing << busy;
    QTest::newRow("port held by another program") << Setup::HeldElsewhere << busy;
    QTest::newRow("this port already open: refused without a word") << Setup::AlreadyOpen << QStringList{};
}

void TestSerialStream::connectFailures() {
    QFETCH(Setup, setup);
    QFETCH(QStringList, status);

    const QString name = QString::fromStdString(pty_.slavePath());
    QSerialPort other(name);
    if (setup == Setup::HeldElsewhere)
        QVERIFY(other.open(QIODevice::ReadWrite));
    if (setup == Setup::AlreadyOpen)
        QVERIFY(connection_->connectToPort(name));

    QStringList shown;
    // Connected after the setup, so messages from the first, successful connectToPort are not
    // among those compared.
    connect(connection_, &SerialPortConnection::connectionStatus, this,
            [&](const QString& s) { shown.append(s); });
    // Set beforehand so that the null check at the end proves the failed attempt cleared it.
    connection_->outBuffer = buffer_;
    QVERIFY(
        !connection_->connectToPort(setup == Setup::Missing ? QStringLiteral("/nonexistent/ttyORV") : name));
    QCOMPARE(shown, status);
    if (setup == Setup::AlreadyOpen) {
        QVERIFY(connection_->port != nullptr && connection_->port->isOpen());
    } else {
        QVERIFY(connection_->port == nullptr);
        QVERIFY(connection_->outBuffer == nullptr);
    }
}

void TestSerialStream::clearPortKeepsPollingAndReopens() {
    const QString name = QString::fromStdString(pty_.slavePath());
    QVERIFY(connection_->connectToPort(name));
    const QSerialPort* first = connection_->port;
    connection_->outBuffer = buffer_;
    connection_->clearPort();
    QVERIFY(connection_->port == nullptr);
    QVERIFY(connection_->outBuffer == nullptr);
    QVERIFY(connection_->pollTimer.isActive());
    connection_->onReadyRead(); // finds no port

    // The same name opens again only if clearPort let go of the port; one still held would be
    // refused, as in connectFailures.
    QVERIFY(connection_->connectToPort(name));
    QVERIFY(connection_->port != nullptr && connection_->port->isOpen());
    Q_UNUSED(first);
}

// Pseudo-terminal numbers come back at once and the port locks the name it
// opens: a test process beside this one can still hold the lock on the
// number this pair was just given (its own instrument gone, its port being
// closed). That must not keep this pair's port from opening.
void TestSerialStream::portOpensWhileItsNumberIsLockedElsewhere() {
    QString device = QString::fromStdString(pty_.devicePath());
    QVERIFY2(device.startsWith(QLatin1String("/dev/pts/")), qPrintable(device));
    // Builds the lock file name a serial port uses for the device: without /dev/ and with slashes
    // turned to underscores, /dev/pts/7 becomes /var/lock/LCK..pts_7.
    QLockFile elsewhere(QStringLiteral("/var/lock/LCK..") +
                        device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    QVERIFY2(elsewhere.tryLock(0), "cannot take the number's lock in /var/lock");
    QSerialPort byNumber(device);
    // A counter-check: opening by number has to fail here. If it did not, the lock file would be
    // the wrong one and the success below would prove nothing.
    QVERIFY2(!byNumber.open(QIODevice::ReadWrite), "the port does not lock where this test holds the lock");
    QVERIFY(connection_->connectToPort(QString::fromStdString(pty_.slavePath())));
}

QTEST_GUILESS_MAIN(TestSerialStream)
#include "tst_serialstream.moc"
