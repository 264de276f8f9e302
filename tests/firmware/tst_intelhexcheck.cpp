// The updater's Intel HEX checks as pure units: small files, their verdict
// and reason; and the same files through the engine's reader, which must
// read whatever the checker passes (the update meets the reader only after
// the erase).

#include "../intel_hex/hex_test_support.h"
#include "intel_hex.h"
#include "intelhexcheck.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// Makes one data record with a good checksum and no line end. The address is the 16-bit offset
// inside the current base, so anything higher needs linear() or segment() before it. The default
// fill differs from 0xFF, so the data never looks erased.
QByteArray data(int address, int count, int fill = 0x5A) {
    return hexLine(0, address, QByteArray(count, char(fill)));
}
// Type 4 carries the upper 16 address bits, high byte first: linear(0x0010) moves the records
// after it up by 0x100000.
QByteArray linear(int upper) {
    return hexLine(4, 0, bytesOf({upper >> 8, upper & 0xFF}));
}
// Type 2 carries a base in units of 16 bytes: segment(0x0100) moves the records after it up by
// 0x1000.
QByteArray segment(int paragraph) {
    return hexLine(2, 0, bytesOf({paragraph >> 8, paragraph & 0xFF}));
}
const QByteArray endRecord = ":00000001FF";

// Lines joined with line feeds, the last one included.
QByteArray lines(std::initializer_list<QByteArray> records) {
    // An empty entry becomes an empty line, which the blank line row uses. Rows about other line
    // ends, or a missing one, append their bytes by hand instead.
    QByteArray text;
    for (const QByteArray& record : records)
        text += record + '\n';
    return text;
}

// Name, capacity in bytes, start of the boot section: 0x9000 is 36 KB, of which the part from
// 0x8000 is the bootloader's. The EEPROM target below has 0 there, for no such section.
const HexTarget smallFlash{QStringLiteral("atxmega32a4u"), 0x9000, 0x8000};
const HexTarget smallEeprom{QStringLiteral("atxmega32a4u"), 0x400, 0};
// A capacity of 0 means the size is not known, so no address is too high.
const HexTarget unknownChip{QStringLiteral("atmega-typo"), 0, 0};

// %1 is the address of the last data byte, not the end after it: 16 bytes from 0x8FF1 reach
// 0x9000, the first address outside the chip.
const QString pastFlash =
    QStringLiteral("it reaches 0x%1, past the 36 KB of the atxmega32a4u (a file for another device?)");

} // namespace

// Lets a HexTarget travel in a QVariant, which addColumn and QFETCH need. It has to stand outside
// the unnamed namespace.
Q_DECLARE_METATYPE(HexTarget)

class TestIntelHexCheck : public QObject {
    Q_OBJECT

private slots:
    // Rows for both checker() and engineAgrees(). The end is the address after the highest data
    // byte, and 0 for a refused image. engineReads is the engine's own verdict: it can be true
    // where the checker refuses, as with an image too large for the chip, but never false where
    // the checker passes.
    void checker_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<HexTarget>("target");
        QTest::addColumn<QString>("reason"); // empty: the image passes
        QTest::addColumn<quint64>("end");
        QTest::addColumn<bool>("engineReads");

        QTest::newRow("data, end record")
            << lines({data(0, 2), endRecord}) << smallFlash << "" << quint64(2) << true;
        QTest::newRow("lower-case digits") << lines({data(0x10, 3).toLower(), endRecord.toLower()})
                                           << smallFlash << "" << quint64(0x13) << true;
        QTest::newRow("CR LF line ends") << data(0, 4) + "\r\n" + endRecord + "\r\n"
                                         << smallFlash << "" << quint64(4) << true;
        // 0x8FF0 + 16 = 0x9000, which equals the capacity and still passes.
        QTest::newRow("ends at the capacity") << lines({data(0, 16), data(0x8FF0, 16), endRecord})
                                              << smallFlash << "" << quint64(0x9000) << true;
        QTest::newRow("one byte past the capacity")
            << lines({data(0, 16), data(0x8FF1, 16), endRecord}) << smallFlash << pastFlash.arg("9000")
            << quint64(0) << true;
        // Data in the boot section is accepted as long as some lies below it, and it counts
        // towards the end: 0x8000 + 16 = 0x8010.
        QTest::newRow("into the boot section") << lines({data(0, 16), data(0x8000, 16), endRecord})
                                               << smallFlash << "" << quint64(0x8010) << true;
        QTest::newRow("boot section only")
            << lines({data(0x8000, 16), endRecord}) << smallFlash
            << "all its data lies in the bootloader section from 0x8000, which is not programmed"
            << quint64(0) << true;
        QTest::newRow("EEPROM filled") << lines({data(0, 16), data(0x3F0, 16), endRecord}) << smallEeprom
                                       << "" << quint64(0x400) << true;
        QTest::newRow("EEPROM byte at 0x400")
            << lines({data(0x400, 1), endRecord}) << smallEeprom
            << "it reaches 0x400, past the 1 KB of the atxmega32a4u (a file for another device?)"
            << quint64(0) << true;
        // The end is 0x100000 + 16, far past either known chip, yet it passes because there is no
        // capacity to compare with.
        QTest::newRow("unknown chip: no limit") << lines({linear(0x0010), data(0, 16), endRecord})
                                                << unknownChip << "" << quint64(0x100010) << true;
        // 32-bit ends would wrap to 0 and pass.
        QTest::newRow("linear base near 4 GiB")
            << lines({linear(0xFFFF), data(0xFFF0, 16), endRecord}) << smallFlash << pastFlash.arg("ffffffff")
            << quint64(0) << true;
        QTest::newRow("segment base") << lines({segment(0x0100), data(0, 16), endRecord}) << smallFlash << ""
                                      << quint64(0x1010) << true;
        QTest::newRow("start records ignored") << lines({hexLine(3, 0, bytesOf({0, 0, 1, 0})), data(0, 1),
                                                         hexLine(5, 0, bytesOf({0, 0, 0, 0})), endRecord})
                                               << smallFlash << "" << quint64(1) << true;
        // A record without bytes must not move the end up to 0x7000.
        QTest::newRow("empty data record ignored") << lines({hexLine(0, 0x7000, {}), data(0, 1), endRecord})
                                                   << smallFlash << "" << quint64(1) << true;
        // Checking stops at the end record, so whatever follows it cannot spoil the image.
        QTest::newRow("text after the end record")
            << lines({data(0, 1), endRecord, "not hex at all"}) << smallFlash << "" << quint64(1) << true;

        const QString noData = QStringLiteral("there is no data in it");
        QTest::newRow("empty file") << QByteArray() << smallFlash << noData << quint64(0) << false;
        // The checker wants data, the engine only well-formed records, so the two verdicts differ
        // here.
        QTest::newRow("only an end record")
            << lines({endRecord}) << smallFlash << noData << quint64(0) << true;
        QTest::newRow("cut before the end record")
            << lines({data(0, 16)}) << smallFlash << "it has no end record (cut short?)" << quint64(0)
            << false;
        // Both faults apply, no data and no end record; the missing data is the one reported.
        QTest::newRow("no records, no end")
            << lines({linear(0)}) << smallFlash << noData << quint64(0) << false;
        // The first 20 characters are the colon and 19 digits, so the last byte is cut in half.
        // The line number counts from 1.
        QTest::newRow("cut inside a record") << lines({data(0, 16)}) + data(16, 16).left(20) << smallFlash
                                             << "line 2 is not an Intel HEX record" << quint64(0) << false;
        QTest::newRow("end record without line end")
            << lines({data(0, 1)}) + endRecord << smallFlash << "line 2, the end record, has no line end"
            << quint64(0) << false;
        // A record is a colon and pairs of digits, so its length is odd; the extra digit breaks a
        // pair.
        QTest::newRow("even length") << lines({data(0, 1), data(1, 1) + "0", endRecord}) << smallFlash
                                     << "line 2 is not an Intel HEX record" << quint64(0) << false;
        // The count says three bytes and two follow. The checksum fits (03 + AA + BB = 0x168, and
        // 0x68 + 0x98 = 0x100), so only the length can give the refusal.
        QTest::newRow("count says more")
            << lines({":03000000AABB" + QByteArray("98"), endRecord}) << smallFlash
            << "line 1 is not an Intel HEX record" << quint64(0) << false;
        QTest::newRow("blank line") << lines({data(0, 1), "", endRecord}) << smallFlash
                                    << "line 2 is not an Intel HEX record" << quint64(0) << false;
        QTest::newRow("leading space") << lines({" " + data(0, 1), endRecord}) << smallFlash
                                       << "line 1 is not an Intel HEX record" << quint64(0) << false;
        QTest::newRow("trailing space") << lines({data(0, 1) + " ", endRecord}) << smallFlash
                                        << "line 1 is not an Intel HEX record" << quint64(0) << false;
        QTest::newRow("carriage return alone")
            << data(0, 1) + "\r" + endRecord + "\n"
            << smallFlash << "line 1 is not an Intel HEX record" << quint64(0) << false;
        // One carriage return before the line feed is dropped, a second one is not.
        QTest::newRow("two carriage returns")
            << data(0, 1) + "\r\r\n" + endRecord + "\n"
            << smallFlash << "line 1 is not an Intel HEX record" << quint64(0) << false;
        // 01 + 01 = 02 needs the checksum FE; FF is one too high.
        QTest::newRow("bad checksum") << lines({":0100000001FF", endRecord}) << smallFlash
                                      << "line 1 has a bad checksum" << quint64(0) << false;
        QTest::newRow("record type 6")
            << lines({data(0, 1), hexLine(6, 0, bytesOf({1})), endRecord}) << smallFlash
            << "line 2 has the unknown record type 6" << quint64(0) << false;
        QTest::newRow("end record with data")
            << lines({data(0, 1), hexLine(1, 0, bytesOf({0}))}) << smallFlash
            << "line 2 is not a valid record of type 1" << quint64(0) << false;
        QTest::newRow("segment with low bits")
            << lines({hexLine(2, 0, bytesOf({0x10, 0x01})), data(0, 1), endRecord}) << smallFlash
            << "line 1 is not a valid record of type 2" << quint64(0) << false;
        // The bytes are good, but the address field of a type 2 record has to be 0.
        QTest::newRow("segment with an offset")
            << lines({hexLine(2, 1, bytesOf({0x10, 0x00})), data(0, 1), endRecord}) << smallFlash
            << "line 1 is not a valid record of type 2" << quint64(0) << false;
        QTest::newRow("linear with three bytes")
            << lines({hexLine(4, 0, bytesOf({0, 0, 0})), data(0, 1), endRecord}) << smallFlash
            << "line 1 is not a valid record of type 4" << quint64(0) << false;
        // A start address takes four bytes, as in the row of ignored start records. Even a record
        // whose content is ignored must have the right form.
        QTest::newRow("start linear with two bytes")
            << lines({data(0, 1), hexLine(5, 0, bytesOf({0, 0})), endRecord}) << smallFlash
            << "line 2 is not a valid record of type 5" << quint64(0) << false;
    }

    // Both outputs are compared on a pass and on a refusal: a pass leaves the reason empty, a
    // refusal leaves the end at 0.
    void checker() {
        QFETCH(QByteArray, text);
        QFETCH(HexTarget, target);
        QFETCH(QString, reason);
        QFETCH(quint64, end);

        QString why;
        quint64 reached = 0;
        QCOMPARE(checkIntelHex(text, target, &why, &reached), reason.isEmpty());
        QCOMPARE(why, reason);
        QCOMPARE(reached, end);
    }

    // Whatever the checker passes, the engine reads; and every record the
    // checker refuses for its form, the engine refuses too.
    void engineAgrees_data() { checker_data(); }
    void engineAgrees() {
        QFETCH(QByteArray, text);
        QFETCH(HexTarget, target);
        QFETCH(QString, reason);
        QFETCH(bool, engineReads);
        // Checks the table itself: a row that passes the checker but claims the engine can't read
        // it would break the rule this test exists for.
        QVERIFY(reason.isEmpty() ? engineReads : true);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.hex"));
        QVERIFY(writeFile(path, text));
        intel_buffer_out image;
        // The buffer has the flash capacity for every row, EEPROM rows included, so the row's
        // target has no part in the engine's result.
        QCOMPARE(intel_init_buffer_out(&image, 0x9000, 128), 0);
        int result;
        {
            EngineCapture capture;
            result = intel_hex_to_buffer(QFile::encodeName(path).constData(), &image, 0, true);
            capture.finish();
        }
        // Freed before the comparison, because a failing QCOMPARE returns from the function at
        // once.
        std::free(image.data);
        // Zero and positive results both count as read; only a negative one is a refusal.
        QCOMPARE(result >= 0, engineReads);
    }

    void blank_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("blank");

        // 64 records of 16 bytes, a whole erased EEPROM.
        QByteArray erased;
        for (int address = 0; address < 1024; address += 16)
            erased += data(address, 16, 0xFF) + '\n';
        erased += endRecord + '\n';
        QTest::newRow("1 KiB of 0xFF") << erased << true;
        QByteArray oneByte = erased;
        // The record holds its address, so only the one at 0x200 is replaced. Its last byte, at
        // 0x20F, becomes 0xFE: a single cleared bit is enough to make the image not blank.
        oneByte.replace(data(0x200, 16, 0xFF), hexLine(0, 0x200, QByteArray(15, char(0xFF)) + char(0xFE)));
        QTest::newRow("one byte 0xFE") << oneByte << false;
        // Blank means that no data byte differs from 0xFF, so a text without data is blank as
        // well.
        QTest::newRow("empty text") << QByteArray() << true;
        QTest::newRow("only an end record") << endRecord + '\n' << true;
        QTest::newRow("address records only") << lines({linear(0x1234), endRecord}) << true;
        QTest::newRow("checksum not checked") << QByteArray(":02000000FFFF00\n") << true;
        // Spaces that checkIntelHex refuses must not hide a data byte from isBlankHex.
        QTest::newRow("a zero, surrounded by spaces") << "  " + data(0, 1, 0x00) + " \r\n" << false;
    }

    void blank() {
        QFETCH(QByteArray, text);
        QFETCH(bool, blank);
        QCOMPARE(isBlankHex(text), blank);
    }
};

// No widget is used, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestIntelHexCheck)
#include "tst_intelhexcheck.moc"
