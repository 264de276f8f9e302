// The Intel HEX unit on small fixtures: reading, record checks, record
// lines, writing, page filling and comparing images.

#include "hex_test_support.h"
#include "intel_hex.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// Closing line that the tests here expect after a failed or partial read when quiet is off and the
// debug level is 0. The quiet rows expect it to be absent.
const QString kMoreInfo = QStringLiteral("See --debug=51 or greater for more information.");
// Carries its own line end, so it can be joined directly to other text. Inside lines() the end
// record is spelled out without one, because lines() adds it.
const QByteArray kEnd = ":00000001FF\n";

// Ends every record with '\n', the last one too. The reader rejects even a correct end record that
// has no line end, as the "end record without line end" row shows.
QByteArray lines(std::initializer_list<QByteArray> records) {
    QByteArray text;
    for (const QByteArray& r : records)
        text += r + '\n';
    return text;
}

// Owns the cells that intel_init_buffer_out() sets up and releases them with free(). Pass it by
// reference, since a copy would free the same cells again. A failed check in the constructor
// returns from the constructor alone, so the test function carries on.
struct ImageOut {
    intel_buffer_out buffer{};
    ImageOut(size_t total, size_t page) { QCOMPARE_EQ(intel_init_buffer_out(&buffer, total, page), 0); }
    ~ImageOut() { std::free(buffer.data); }
};

// The byte-wide counterpart of ImageOut, with the same ownership rule. It stands for memory read
// back from a device, or for the source when writing a file.
struct ImageIn {
    intel_buffer_in buffer{};
    ImageIn(size_t total, size_t page) { QCOMPARE_EQ(intel_init_buffer_in(&buffer, total, page), 0); }
    ~ImageIn() { std::free(buffer.data); }
};

// Builds a parsed record directly, without going through text, so validation and line making are
// tested apart from the reader. The checksum is computed here and is correct for the given fields.
// A test that needs a wrong one changes it afterwards.
intel_record makeRecord(int type, int address, const QByteArray& data) {
    intel_record r{};
    r.type = uint8_t(type);
    r.address = uint16_t(address);
    r.count = uint8_t(data.size());
    unsigned sum = r.count + (r.address >> 8) + (r.address & 0xFF) + r.type;
    // The loop does not check the length against r.data; the longest data passed in this file is
    // 17 bytes.
    for (int i = 0; i < data.size(); ++i) {
        r.data[i] = uint8_t(data[i]);
        sum += uint8_t(data[i]);
    }
    // The two's complement of the sum makes all record bytes add up to 0 modulo 256. For type 4,
    // address 0 and data 80 00 the sum is 2 + 4 + 0x80 = 0x86, which gives 0x7A.
    r.checksum = uint8_t(-sum);
    return r;
}

} // namespace

// Qt Test runs the private slots as tests, and calls a slot ending in _data first to supply the
// rows for the slot of the same name. The tests share only m_dir; images and captures are local to
// each run.
class TestIntelHex : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Reads `text` into a 0x100-cell image with 0x20-byte pages.
    int readText(const QByteArray& text, uint32_t offset, bool quiet, ImageOut& image, QStringList* messages,
                 int debug = 0) {
        // Every call reuses this name. Opening for writing truncates the file, so nothing of an
        // earlier row's text remains.
        const QString file = path(QStringLiteral("in.hex"));
        // 1000 matches no result expected in this file, so a failed write shows up as a mismatch
        // instead of passing for a reader error.
        if (!writeFile(file, text))
            return 1000;
        EngineCapture capture(debug);
        // The encoded name is a temporary that lives until the end of this statement, which is
        // long enough for the call to use its pointer.
        const int rc = intel_hex_to_buffer(QFile::encodeName(file).constData(), &image.buffer, offset, quiet);
        // Must come before lines(): finishing passes on a last line that had no line end, which
        // would otherwise be absent from the messages.
        capture.finish();
        *messages = capture.lines();
        return rc;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void read_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<uint>("offset");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("messages");
        // List the pairs in ascending cell order. read() takes the first cell as the expected
        // data_start and the last one as the expected data_end.
        QTest::addColumn<QList<int>>("cells"); // pairs: cell, value

        const QByteArray d10 = hexLine(0, 0x0010, bytesOf({0x01, 0x02, 0x03}));
        const QStringList line1 = {"Error reading line 1.", kMoreInfo};
        const QStringList line2 = {"Error reading line 2.", kMoreInfo};
        const QList<int> at10 = {0x10, 1, 0x11, 2, 0x12, 3};

        QTest::newRow("end record only") << kEnd << 0u << 0 << QStringList() << QList<int>();
        QTest::newRow("end record without line end")
            << QByteArray(":00000001FF") << 0u << -4 << line1 << QList<int>();
        QTest::newRow("empty file") << QByteArray() << 0u << -4 << line1 << QList<int>();
        QTest::newRow("blank line") << ("\n" + kEnd) << 0u << -4 << line1 << QList<int>();
        QTest::newRow("crlf lines") << (d10 + "\r\n:00000001FF\r\n") << 0u << 0 << QStringList() << at10;
        QTest::newRow("lone carriage return") << (d10 + "\r" + kEnd) << 0u << -4 << line1 << QList<int>();
        QTest::newRow("trailing spaces") << (d10 + "  \n" + kEnd) << 0u << -4 << line1 << QList<int>();
        QTest::newRow("leading space") << (" " + d10 + "\n" + kEnd) << 0u << -4 << line1 << QList<int>();
        // After count 01, address 0000, type 00 and data AB, a single digit is left where the
        // checksum needs two.
        QTest::newRow("odd number of digits")
            << QByteArray(":01000000ABC\n" + kEnd) << 0u << -4 << line1 << QList<int>();
        QTest::newRow("bad digit") << QByteArray(":0100000G00FF\n" + kEnd) << 0u << -4 << line1
                                   << QList<int>();
        // The count field reads "+1". Number parsers such as strtoul accept that as 1, and the
        // checksum would then be right, so this row fails only if the digits themselves are
        // checked. The next row does the same with a leading space.
        QTest::newRow("sign in a field")
            << QByteArray(":+100000000FF\n" + kEnd) << 0u << -4 << line1 << QList<int>();
        QTest::newRow("space in a field")
            << QByteArray(": 100000000FF\n" + kEnd) << 0u << -4 << line1 << QList<int>();
        // The count promises three data bytes, but a single byte follows the type.
        QTest::newRow("line cut short")
            << QByteArray(":0300100001\n" + kEnd) << 0u << -4 << line1 << QList<int>();
        QTest::newRow("missing end record") << lines({d10}) << 0u << -4 << line2 << at10;
        // Reading stops at the end record, so the byte for cell 0x20 is not stored and causes no
        // error.
        QTest::newRow("data after end record")
            << (kEnd + lines({hexLine(0, 0x20, bytesOf({7}))})) << 0u << 0 << QStringList() << QList<int>();

        QByteArray badSum = d10;
        // Picks a digit that differs from the current one whatever the checksum is. Here E7
        // becomes E0.
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
        QTest::newRow("bad checksum")
            << lines({badSum, ":00000001FF"}) << 0u << -5
            << QStringList{"Error: Line 1 does not validate.", kMoreInfo} << QList<int>();
        // hexLine() gives this record a correct checksum, so the rejection comes from the rule
        // that an end record holds no data.
        QTest::newRow("end record with data")
            << lines({hexLine(1, 0, bytesOf({0}))}) << 0u << -5
            << QStringList{"Error: Line 1 does not validate.", kMoreInfo} << QList<int>();
        // The type message comes from the record check and precedes the reader's own line. Records
        // stored before the bad one remain.
        QTest::newRow("unknown type")
            << lines({d10, hexLine(6, 0, QByteArray()), ":00000001FF"}) << 0u << -5
            << QStringList{"Unsupported type. 6", "Error: Line 2 does not validate.", kMoreInfo} << at10;

        QTest::newRow("later record overwrites")
            << lines({d10, hexLine(0, 0x11, bytesOf({0xAA})), ":00000001FF"}) << 0u << 0 << QStringList()
            << QList<int>{0x10, 1, 0x11, 0xAA, 0x12, 3};
        // The segment value is multiplied by 16: 0x0008 gives 0x80, and load offset 0x02 puts the
        // byte in cell 0x82.
        QTest::newRow("segment address")
            << lines({hexLine(2, 0, bytesOf({0x00, 0x08})), hexLine(0, 0x02, bytesOf({0x55})), ":00000001FF"})
            << 0u << 0 << QStringList() << QList<int>{0x82, 0x55};
        // 0x1001 is refused because the lowest four bits of a segment value must be zero.
        QTest::newRow("segment with low bits set")
            << lines({hexLine(2, 0, bytesOf({0x10, 0x01})), ":00000001FF"}) << 0u << -5
            << QStringList{"Error: Line 1 does not validate.", kMoreInfo} << QList<int>();
        // The upper half 0x8000 means address 0x80000000, yet with a target offset of 0 the byte
        // is expected in cell 0. Bit 31 therefore does not count towards the cell number.
        QTest::newRow("linear address with bit 31")
            << lines({hexLine(4, 0, bytesOf({0x80, 0x00})), hexLine(0, 0, bytesOf({0x5A})), ":00000001FF"})
            << 0u << 0 << QStringList() << QList<int>{0, 0x5A};
        QTest::newRow("linear record with load offset")
            << lines({hexLine(4, 0x10, bytesOf({0x00, 0x00})), ":00000001FF"}) << 0u << -5
            << QStringList{"Error: Line 1 does not validate.", kMoreInfo} << QList<int>();
        // The target offset is subtracted from the full address: 0x08000000 + 4 - 0x08000000 gives
        // cell 4.
        QTest::newRow("target offset")
            << lines({hexLine(4, 0, bytesOf({0x08, 0x00})), hexLine(0, 0x04, bytesOf({0x66})), ":00000001FF"})
            << 0x08000000u << 0 << QStringList() << QList<int>{4, 0x66};

        // A start address says where execution begins; data after it stays put.
        QTest::newRow("start linear address is no offset")
            << lines({hexLine(5, 0, bytesOf({0x00, 0x00, 0x00, 0x40})), d10, ":00000001FF"}) << 0u << 0
            << QStringList() << at10;
        QTest::newRow("start segment address is no offset")
            << lines({hexLine(3, 0, bytesOf({0x00, 0x01, 0x00, 0x00})), d10, ":00000001FF"}) << 0u << 0
            << QStringList() << at10;
        QTest::newRow("start linear address of bad length")
            << lines({hexLine(5, 0, bytesOf({0x00, 0x00, 0x40})), ":00000001FF"}) << 0u << -5
            << QStringList{"Error: Line 1 does not validate.", kMoreInfo} << QList<int>();

        // A positive result counts the bytes that fell outside. The record at 0xFE stores two
        // bytes and loses those for 0x100 and 0x101; the record at 0x200 loses three more, making
        // 5. Only the first outside address is reported by line.
        const QStringList warning = {"WARNING (line 2): 0x100 address outside valid region,",
                                     " suppressing additional address error messages.",
                                     "Total of 0x5 bytes in invalid addressed.", kMoreInfo};
        QTest::newRow("record across the end of the image")
            << lines({d10, hexLine(0, 0xFE, bytesOf({0xA1, 0xA2, 0xA3, 0xA4})),
                      hexLine(0, 0x200, bytesOf({0xB1, 0xB2, 0xB3})), ":00000001FF"})
            << 0u << 5 << warning << (at10 + QList<int>{0xFE, 0xA1, 0xFF, 0xA2});
        // The warning shows the address as the file gives it, 0x10, not a cell number after
        // subtracting the offset.
        QTest::newRow("data below the target offset")
            << lines({hexLine(0, 0x10, bytesOf({1})), ":00000001FF"}) << 0x100u << 1
            << QStringList{"WARNING (line 1): 0x10 address outside valid region,",
                           " suppressing additional address error messages.",
                           "Total of 0x1 bytes in invalid addressed.", kMoreInfo}
            << QList<int>();
    }

    void read() {
        QFETCH(QByteArray, text);
        QFETCH(uint, offset);
        QFETCH(int, result);
        QFETCH(QStringList, messages);
        QFETCH(QList<int>, cells);

        ImageOut image(0x100, 0x20);
        QStringList printed;
        QCOMPARE(readText(text, offset, false, image, &printed), result);
        QCOMPARE(printed, messages);

        // Starting from an all-blank image makes the comparison catch stray writes as well as
        // missing ones.
        QList<int> expected(0x100, int(INTEL_NO_DATA));
        for (int i = 0; i + 1 < cells.size(); i += 2)
            expected[cells[i]] = cells[i + 1];
        QList<int> got;
        for (int i = 0; i < 0x100; ++i)
            got << image.buffer.data[i];
        QCOMPARE(got, expected);
        // With nothing stored, the start stays above the end. That pair of values is how an image
        // without data is recognised.
        if (cells.isEmpty()) {
            QCOMPARE(image.buffer.data_start, 0xFFFFFFFFu);
            QCOMPARE(image.buffer.data_end, 0u);
        } else {
            QCOMPARE(image.buffer.data_start, uint32_t(cells.first()));
            // data_end is inclusive. The list ends with a cell and its value, so the last cell is
            // the second element from the end.
            QCOMPARE(image.buffer.data_end, uint32_t(cells[cells.size() - 2]));
        }
    }

    // Quiet keeps only the outside-data warning and the unsupported type.
    void read_quiet() {
        ImageOut image(0x100, 0x20);
        QStringList printed;
        // The first byte lands in the last cell, 0xFF, and the second falls on 0x100, so one byte
        // is counted as outside.
        const QByteArray outside = lines({hexLine(0, 0xFF, bytesOf({1, 2})), ":00000001FF"});
        QCOMPARE(readText(outside, 0, true, image, &printed), 1);
        QCOMPARE(printed, (QStringList{"WARNING (line 1): 0x100 address outside valid region,",
                                       " suppressing additional address error messages."}));

        QCOMPARE(readText(lines({hexLine(7, 0, QByteArray())}), 0, true, image, &printed), -5);
        QCOMPARE(printed, QStringList{"Unsupported type. 7"});

        QCOMPARE(readText(":00000001FF", 0, true, image, &printed), -4);
        QCOMPARE(printed, QStringList());
    }

    void read_file_errors() {
        // Each block below has its own capture, which ends with the block before the next one
        // begins.
        ImageOut image(0x100, 0x20);
        {
            EngineCapture capture;
            QCOMPARE(intel_hex_to_buffer(nullptr, &image.buffer, 0, false), -2);
            capture.finish();
            QCOMPARE(capture.lines(), (QStringList{"Invalid filename.", kMoreInfo}));
        }
        {
            // No test creates this name in the temporary directory, so opening it must fail.
            const QByteArray missing = QFile::encodeName(path("missing.hex"));
            EngineCapture capture;
            QCOMPARE(intel_hex_to_buffer(missing.constData(), &image.buffer, 0, false), -3);
            capture.finish();
            QCOMPARE(capture.lines(),
                     (QStringList{"Error opening " + QString::fromLocal8Bit(missing), kMoreInfo}));
        }
        {
            intel_buffer_out empty{};
            EngineCapture capture(51);
            // The zeroed image has no size. Getting -1 rather than the -3 of a failed open shows
            // that the image is checked before the file. The message appears despite quiet because
            // the debug level is 51.
            QCOMPARE(intel_hex_to_buffer("x.hex", &empty, 0, true), -1);
            capture.finish();
            QCOMPARE(capture.lines().size(), 1);
            // Only the end of the line is compared, which leaves the text in front of the message
            // free to change.
            QVERIFY(capture.lines()[0].endsWith(": Must provide valid memory size in bout."));
        }
    }

    // Diagnostics show from debug level 51 up.
    void read_traces_at_diagnostic_level() {
        ImageOut image(0x100, 0x20);
        // Segment 0x0100 times 16 gives the 0x1000 expected in the trace.
        const QByteArray text = lines({hexLine(2, 0, bytesOf({0x01, 0x00})), ":00000001FF"});
        QStringList printed;
        QCOMPARE(readText(text, 0, false, image, &printed, 50), 0);
        QCOMPARE(printed, QStringList());
        QCOMPARE(readText(text, 0, false, image, &printed, 51), 0);
        QCOMPARE(printed.size(), 1);
        QVERIFY2(printed[0].endsWith(": Address offset set to 0x1000."), qPrintable(printed[0]));
    }

    // intel_validate_line() has a separate code for each kind of fault: -1 checksum, -2 end
    // record, -3 segment, -4 linear, -5 unknown type, -6 start linear. The reader reports these
    // faults as -5, so the distinction can be tested only here.
    void validate_line_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("breakChecksum");
        QTest::addColumn<int>("result");

        QTest::newRow("data") << 0 << 0x1234 << bytesOf({1, 2, 3}) << false << 0;
        QTest::newRow("checksum") << 0 << 0x1234 << bytesOf({1, 2, 3}) << true << -1;
        // Type 9 alone would give -5. Expecting -1 fixes the order: the checksum is checked before
        // the type.
        QTest::newRow("checksum before type") << 9 << 0 << QByteArray() << true << -1;
        QTest::newRow("end") << 1 << 0 << QByteArray() << false << 0;
        QTest::newRow("end with data") << 1 << 0 << bytesOf({0}) << false << -2;
        QTest::newRow("segment") << 2 << 0 << bytesOf({0x12, 0x30}) << false << 0;
        QTest::newRow("segment low bits") << 2 << 0 << bytesOf({0x12, 0x34}) << false << -3;
        QTest::newRow("segment load offset") << 2 << 4 << bytesOf({0x12, 0x30}) << false << -3;
        QTest::newRow("segment length") << 2 << 0 << bytesOf({0x12}) << false << -3;
        // A start segment record passes with a nonzero address and a single data byte, whereas the
        // start linear rows below insist on address 0 and four bytes.
        QTest::newRow("start segment") << 3 << 7 << bytesOf({1}) << false << 0;
        QTest::newRow("linear") << 4 << 0 << bytesOf({0x80, 0x01}) << false << 0;
        QTest::newRow("linear load offset") << 4 << 1 << bytesOf({0x80, 0x01}) << false << -4;
        QTest::newRow("linear length") << 4 << 0 << bytesOf({0x80, 0x01, 0}) << false << -4;
        QTest::newRow("start linear") << 5 << 0 << bytesOf({0, 0, 1, 0}) << false << 0;
        QTest::newRow("start linear length") << 5 << 0 << bytesOf({0, 1, 0}) << false << -6;
        QTest::newRow("start linear load offset") << 5 << 2 << bytesOf({0, 0, 1, 0}) << false << -6;
        QTest::newRow("type 6") << 6 << 0 << QByteArray() << false << -5;
        QTest::newRow("type 0xFF") << 0xFF << 0 << QByteArray() << false << -5;
    }

    void validate_line() {
        QFETCH(int, type);
        QFETCH(int, address);
        QFETCH(QByteArray, data);
        QFETCH(bool, breakChecksum);
        QFETCH(int, result);
        // The record starts out valid in its checksum. Flipping one bit below is then certain to
        // break it, whatever the row holds.
        intel_record record = makeRecord(type, address, data);
        if (breakChecksum)
            record.checksum ^= 0x01;
        // Keeps the engine's messages out of the test log. The destructor ends the capture, also
        // when the comparison returns early.
        EngineCapture capture;
        QCOMPARE(intel_validate_line(&record), result);
    }

    void make_line_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("upper linear 0x8000")
            << 4 << 0 << bytesOf({0x80, 0x00}) << 0 << QByteArray(":0200000480007A");
        QTest::newRow("upper linear 1")
            << 4 << 0 << bytesOf({0x00, 0x01}) << 0 << QByteArray(":020000040001F9");
        QTest::newRow("sixteen bytes")
            << 0 << 0xFFF0 << QByteArray::fromHex("FC7BE77ABAA7423DFE4953E687692A21") << 0
            << QByteArray(":10FFF000FC7BE77ABAA7423DFE4953E687692A218E");
        QTest::newRow("one byte") << 0 << 0x0000 << bytesOf({0x00}) << 0 << QByteArray(":0100000000FF");
        // A record without data succeeds but yields an empty string, not a record line with count
        // 0.
        QTest::newRow("no data") << 0 << 0x10 << QByteArray() << 0 << QByteArray();
        // Sixteen data bytes are the limit for a line; one more is refused.
        QTest::newRow("seventeen bytes") << 0 << 0 << QByteArray(17, 'x') << -1 << QByteArray();
        QTest::newRow("unknown type") << 6 << 0 << bytesOf({1}) << -1 << QByteArray();
    }

    void make_line() {
        QFETCH(int, type);
        QFETCH(int, address);
        QFETCH(QByteArray, data);
        QFETCH(int, result);
        QFETCH(QByteArray, text);
        intel_record record = makeRecord(type, address, data);
        const uint8_t checksum = record.checksum;
        // Spoils the checksum on purpose. The later comparison with the saved value can pass only
        // if ihex_make_line() computes the checksum itself and stores it back in the record.
        record.checksum = uint8_t(~checksum);
        char line[INTEL_LINE_BUFFER_SIZE];
        EngineCapture capture;
        QCOMPARE(ihex_make_line(&record, line), result);
        // The line buffer starts uninitialised, so it is read only after success. The stored
        // checksum is not compared for empty data, where no line is made.
        if (result == 0) {
            QCOMPARE(QByteArray(line), text);
            if (!data.isEmpty())
                QCOMPARE(record.checksum, checksum);
        }
    }

    void write_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<uint>("offset");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QByteArray>("content"); // placed from cell `start`
        QTest::addColumn<QByteArray>("hex");

        const QByteArray zeros16(16, '\0');
        QByteArray page0;
        // One 0x80-byte page takes eight records of 16 bytes. Zeros are real data and are written;
        // the second page holds 0xFF throughout and is left out.
        for (int a = 0; a < 0x80; a += 0x10)
            page0 += hexLine(0, a, zeros16) + '\n';
        QTest::newRow("page of zeros, blank page after")
            << 0x100 << 0x80 << 0u << false << 0 << 0xFF << QByteArray(0x80, '\0') << (page0 + kEnd);
        QTest::newRow("all blank") << 0x100 << 0x80 << 0u << false << 0 << 0xFF << QByteArray() << kEnd;
        // Forcing writes blank pages too, but still only up to data_end: cells 0x20 to 0x3F of
        // this image do not appear.
        QTest::newRow("all blank, forced") << 0x40 << 0x20 << 0u << true << 0 << 0x1F << QByteArray()
                                           << (hexLine(0, 0, QByteArray(16, '\xFF')) + '\n' +
                                               hexLine(0, 0x10, QByteArray(16, '\xFF')) + '\n' + kEnd);
        // A start above the end means there is nothing to write, so only the end record comes out.
        QTest::newRow("empty range") << 0x100 << 0x80 << 0u << false << 0x10 << 0x0F << QByteArray() << kEnd;

        const QByteArray run32(32, '\x11');
        // The address field has 16 bits. On reaching 0x10000 the writer must emit a linear address
        // record with upper half 1, after which the field starts again at 0.
        QTest::newRow("64 KiB boundary")
            << 0x20000 << 0x80 << 0u << false << 0xFFF0 << 0x1000F << run32
            << (hexLine(0, 0xFFF0, QByteArray(16, '\x11')) + "\n:020000040001F9\n" +
                hexLine(0, 0x0000, QByteArray(16, '\x11')) + '\n' + kEnd);
        QTest::newRow("target offset 0x80000000")
            << 0x100 << 0x80 << 0x80000000u << false << 0 << 2 << bytesOf({1, 2, 3})
            << (":0200000480007A\n" + hexLine(0, 0, bytesOf({1, 2, 3})) + '\n' + kEnd);
        // The upper half comes from offset plus cell: 0x08000000 + 0x10000 = 0x08010000, hence
        // 0x0801.
        QTest::newRow("target offset 0x08000000, cell 0x10000")
            << 0x20000 << 0x80 << 0x08000000u << false << 0x10000 << 0x10000 << bytesOf({9})
            << (hexLine(4, 0, bytesOf({0x08, 0x01})) + '\n' + hexLine(0, 0, bytesOf({9})) + '\n' + kEnd);
        // A record also ends early at the 64 KiB boundary: one byte at 0xFFFF, then the other two
        // under the new upper address.
        QTest::newRow("range from cell 0xFFFF")
            << 0x20000 << 0x80 << 0u << false << 0xFFFF << 0x10001 << bytesOf({1, 2, 3})
            << (hexLine(0, 0xFFFF, bytesOf({1})) + "\n:020000040001F9\n" + hexLine(0, 0, bytesOf({2, 3})) +
                '\n' + kEnd);
        // Only whole pages are left out: the partial first page is written,
        // and the record after a skipped page starts at its own address.
        QByteArray sparse(0x50, '\xFF');
        // Content index 0 is cell 0x0E and index 0x4F is cell 0x5D. Pages 0x10 to 0x4F are blank
        // and skipped. The last record starts at page 0x50, so it has 13 blank bytes before 0x43.
        sparse[0] = 0x42;
        sparse[0x4F] = 0x43;
        QTest::newRow("blank pages between data")
            << 0x100 << 0x10 << 0u << false << 0x0E << 0x5D << sparse
            << (hexLine(0, 0x0E, bytesOf({0x42, 0xFF})) + '\n' +
                hexLine(0, 0x50, QByteArray(13, '\xFF') + bytesOf({0x43})) + '\n' + kEnd);
        // Records are counted from the start cell and not aligned to multiples of 16: cells 3 to
        // 18 go in the first, 19 and 20 in the second.
        QTest::newRow("record split after sixteen")
            << 0x100 << 0x80 << 0u << false << 3 << 3 + 17 << QByteArray(18, '\x05')
            << (hexLine(0, 3, QByteArray(16, '\x05')) + '\n' + hexLine(0, 19, QByteArray(2, '\x05')) + '\n' +
                kEnd);
    }

    void write() {
        QFETCH(int, total);
        QFETCH(int, page);
        QFETCH(uint, offset);
        QFETCH(bool, force);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, hex);

        // Cells not covered by the content keep the 0xFF set at initialisation, which is what
        // makes the blank pages in the rows blank.
        ImageIn image(total, page);
        image.buffer.data_start = uint32_t(start);
        image.buffer.data_end = uint32_t(end);
        for (int i = 0; i < content.size(); ++i)
            image.buffer.data[start + i] = uint8_t(content[i]);
        EngineCapture capture;
        QCOMPARE(intel_hex_from_buffer(&image.buffer, force, offset), 0);
        // finish() returns the standard output, where the hex text goes, and also completes the
        // error lines. It therefore has to run before lines() is checked.
        QCOMPARE(capture.finish(), hex);
        QCOMPARE(capture.lines(), QStringList());
    }

    void init_buffers() {
        intel_buffer_out out{};
        {
            EngineCapture capture(51);
            QCOMPARE(intel_init_buffer_out(&out, 0, 0x80), -1);
            QCOMPARE(intel_init_buffer_out(&out, 0x100, 0), -1);
            capture.finish();
            QCOMPARE(capture.lines().size(), 2);
            QVERIFY(capture.lines()[0].endsWith(": What are you thinking... size must be > 0."));
        }
        intel_buffer_in in{};
        // The same bad size gives -2 here but -1 for the other buffer type.
        QCOMPARE(intel_init_buffer_in(&in, 0, 0x80), -2);

        ImageOut image(0x200, 0x80);
        QCOMPARE(image.buffer.valid_end, 0x1FFu);
        QCOMPARE(image.buffer.data_start, 0xFFFFFFFFu);
        // Cells of this type are wider than a byte, so a value above 0xFF can mark "no data" while
        // 0xFF remains an ordinary data byte.
        QVERIFY(image.buffer.data[0] > 0xFF && image.buffer.data[0x1FF] > 0xFF);
        ImageIn read(0x200, 0x80);
        // A read buffer starts with its range covering the whole memory, unlike the output image
        // above, whose range starts out empty.
        QCOMPARE(read.buffer.data_start, 0u);
        QCOMPARE(read.buffer.data_end, 0x1FFu);
        QCOMPARE(read.buffer.valid_end, 0x1FFu);
        QCOMPARE(read.buffer.data[0x1FF], uint8_t(0xFF));
    }

    // Cell 0x82 lies in the second page and 0x17F is the last cell of the third. Blank cells in
    // those two pages must become 0xFF, while the first and fourth pages must stay marked as
    // holding no data.
    void prep_fills_pages_with_data() {
        ImageOut image(0x200, 0x80);
        image.buffer.data[0x82] = 0x12;
        image.buffer.data[0x17F] = 0x34;
        QCOMPARE(intel_flash_prep_buffer(&image.buffer), 0);
        for (int i = 0; i < 0x200; ++i) {
            const bool dataPage = i >= 0x80 && i < 0x180;
            const int want = i == 0x82 ? 0x12 : i == 0x17F ? 0x34 : dataPage ? 0xFF : int(INTEL_NO_DATA);
            QCOMPARE_EQ(int(image.buffer.data[i]), want);
        }
    }

    void compare_data() {
        QTest::addColumn<QList<int>>("programmed"); // pairs: cell, value
        QTest::addColumn<QList<int>>("readBack");   // pairs: cell, value
        QTest::addColumn<int>("validStart");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("messages");

        const QList<int> programmed = {4, 0x10, 5, 0x20, 6, 0x30};
        QTest::newRow("match") << programmed << programmed << 0 << false << 0
                               << QStringList{"Validating...  Success"};
        // Later pairs overwrite earlier ones, so cell 5 reads 0x21 instead of 0x20. Cells 0, 9 and
        // 0x3F hold no programmed data and are not 0xFF, which makes three outside. With errors
        // inside, the result is their count negated; the outside count is returned only when the
        // inside is correct.
        QTest::newRow("one inside, three outside")
            << programmed << (programmed + QList<int>{5, 0x21, 0, 0, 9, 1, 0x3F, 0xFE}) << 0 << false << -1
            << QStringList{"Validating...  ERROR", "1 invalid bytes in program region, 3 outside region."};
        QTest::newRow("outside only")
            << programmed << (programmed + QList<int>{0, 0, 9, 1}) << 0 << false << 2
            << QStringList{"Validating...  0 invalid bytes in program region, 2 outside region."};
        // Nothing is read back, so the three programmed cells compare against 0xFF and all differ.
        QTest::newRow("quiet") << programmed << QList<int>() << 0 << true << -3 << QStringList();
        // Cell 0 differs, but the valid range starts at cell 1, so the cell is not compared.
        QTest::newRow("difference before the valid range")
            << programmed << (programmed + QList<int>{0, 0}) << 1 << false << 0
            << QStringList{"Validating...  Success"};
    }

    void compare() {
        QFETCH(QList<int>, programmed);
        QFETCH(QList<int>, readBack);
        QFETCH(int, validStart);
        QFETCH(bool, quiet);
        QFETCH(int, result);
        QFETCH(QStringList, messages);

        ImageOut image(0x40, 0x20);
        // Cells not listed in readBack stay 0xFF, which counts as a match for a cell without
        // programmed data.
        ImageIn read(0x40, 0x20);
        for (int i = 0; i + 1 < programmed.size(); i += 2)
            image.buffer.data[programmed[i]] = uint16_t(programmed[i + 1]);
        for (int i = 0; i + 1 < readBack.size(); i += 2)
            read.buffer.data[readBack[i]] = uint8_t(readBack[i + 1]);
        image.buffer.valid_start = uint32_t(validStart);
        EngineCapture capture;
        // The memory read back goes first and the programmed image second; the valid range set
        // above belongs to the second.
        QCOMPARE(intel_validate_buffer(&read.buffer, &image.buffer, quiet), result);
        capture.finish();
        QCOMPARE(capture.lines(), messages);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestIntelHex)
#include "tst_intel_hex.moc"
