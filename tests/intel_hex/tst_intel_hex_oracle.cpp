// The Intel HEX reader, the writer and the two file conversions checked
// against tools nobody here wrote: srec_cat, srec_cmp and objcopy read and
// write the same random sparse images (blank pages, 64 KiB crossings, high
// target offsets, records of 1 to 255 bytes, CRLF files).

#include "hex_test_support.h"
#include "intel_hex.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// Early returns in run() leave exitCode at -1 and put the reason in err, so a caller that tests
// for 0 and prints err also reports a tool that did not start or hung.
struct Run {
    int exitCode = -1; // -1: crashed, or did not finish in time
    QByteArray out;
    QByteArray err;
};

// Runs one program to its end and blocks meanwhile. Standard output and standard error stay
// separate, because the tests compare the engine's data and its messages on their own.
Run run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess process;
    process.start(program, args);
    Run result;
    if (!process.waitForStarted(10000)) {
        result.err = "cannot start " + program.toLocal8Bit();
        return result;
    }
    process.write(input);
    // A child that reads its standard input to the end needs this end of file; with the channel
    // left open it would wait until the timeout below.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Gives the killed process time to end before the QProcess object is destroyed.
        process.waitForFinished(5000);
        result.err = "timed out";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash keeps the -1.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// Lower-case digits without padding: 0x08000000 becomes "0x8000000". The 64-bit parameter lets an
// end address one past the 32-bit range be written without wrapping.
QString hexNumber(quint64 value) {
    return QStringLiteral("0x") + QString::number(value, 16);
}

// A random image of whole pages: blank pages, full pages, and pages with a
// run of data; data bytes include 0xFF.
QByteArray sparseImage(QRandomGenerator& rng, int size, int pageSize) {
    // Starting from all 0xFF means a page that the loop skips is already blank.
    QByteArray image(size, '\xFF');
    for (int page = 0; page < size; page += pageSize) {
        // The last page may be short: a size of 0x3F001 with 0x20-byte pages ends in a page of one
        // byte.
        const int pageEnd = qMin(page + pageSize, size);
        // Of the ten values, 0 to 3 leave the page blank, 4 to 6 fill it whole and 7 to 9 give it
        // one run of data.
        const int kind = int(rng.bounded(10));
        int first = page;
        int last = pageEnd;
        if (kind < 4)
            continue;
        if (kind >= 7) {
            // The run has at least one byte and stays inside its page. With a page from 0x100 to
            // 0x200 and first at 0x1F0, last falls between 0x1F1 and 0x200.
            first = page + int(rng.bounded(pageEnd - page));
            last = first + 1 + int(rng.bounded(pageEnd - first));
        }
        // About one byte in eight is forced to 0xFF, so 0xFF also turns up inside data. A short
        // run can even come out all 0xFF, which leaves its page blank.
        for (int i = first; i < last; ++i)
            image[i] = char(rng.bounded(8) == 0 ? 0xFF : rng.bounded(256));
    }
    return image;
}

// The runs of pages that are not blank, as (first cell, length).
QList<QPair<int, int>> dataRuns(const QByteArray& image, int pageSize) {
    // Lengths count whole pages, so the image size must be a multiple of pageSize, as it is for
    // the objcopy fixtures. With 0x100-byte pages and data in pages 0, 1 and 3 the result is (0,
    // 0x200) and (0x300, 0x100).
    QList<QPair<int, int>> runs;
    const QByteArray blank(pageSize, '\xFF');
    for (int page = 0; page < image.size(); page += pageSize) {
        if (image.mid(page, pageSize) == blank)
            continue;
        // A page that starts where the last run ends extends that run; a blank page between them
        // starts a new one.
        if (!runs.isEmpty() && runs.last().first + runs.last().second == page)
            runs.last().second += pageSize;
        else
            runs.append({page, pageSize});
    }
    return runs;
}

// Data record addresses and sizes of an Intel HEX text, with the extended
// address records applied; false on a line this test does not expect.
bool dataRecords(const QByteArray& hex, QList<QPair<quint32, int>>* records) {
    // Holds the upper 16 address bits from the latest type 4 record and applies to the data
    // records after it, until the next one.
    quint32 upper = 0;
    for (const QByteArray& line : hex.split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        // A record is a count byte, two address bytes, a type, the data and a checksum, hence 5
        // plus the count: ":03000000010203F7" decodes to 8 bytes. The checksum is not verified
        // here; srec_cat does that in checkAcceptedBySrecCat.
        if (!line.startsWith(':') || bytes.size() < 5 || bytes.size() != 5 + uchar(bytes[0]))
            return false;
        // Types 0, 1 and 4 are accepted. Segment and start address records return false, so the
        // writer test fails if the writer begins to emit them.
        const int type = uchar(bytes[3]);
        const quint32 address = quint32(uchar(bytes[1])) << 8 | uchar(bytes[2]);
        if (type == 4)
            upper = (quint32(uchar(bytes[4])) << 8 | uchar(bytes[5])) << 16;
        else if (type == 0)
            records->append({upper + address, uchar(bytes[0])});
        else if (type != 1)
            return false;
    }
    return true;
}

} // namespace

// Two kinds of check share the helpers below: the reader and writer functions are called in this
// process, while hex2bin and bin2hex are run as commands of the engine program. Expected results
// come from srec_cat, srec_cmp or the random image itself. A failed QVERIFY2 inside a helper
// records the failure but returns from that helper alone, so the calling test goes on.
class TestIntelHexOracle : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole class and the helpers reuse fixed names in it. A file such as
    // fixture.hex is therefore valid only until the next call that writes the same name.
    QTemporaryDir m_dir;
    // The three tool paths are found in initTestCase, which Qt Test runs before the other test
    // functions.
    QString m_srecCat;
    QString m_srecCmp;
    QString m_objcopy;
    QString m_engine = QStringLiteral(DFU_ENGINE_PATH);

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // srec_cat must read the whole text without a warning.
    void checkAcceptedBySrecCat(const QString& hexFile) {
        // The output is thrown away; what counts is that srec_cat parses the text to its end. A
        // warning need not change the exit code, so standard error must be empty as well.
        const Run r = run(m_srecCat, {hexFile, "-intel", "-o", "/dev/null", "-binary"});
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    }

    // The text holds exactly `bytes` at `address`, 0xFF standing for no data.
    void checkHexHolds(const QString& hexFile, const QByteArray& bytes, quint64 address) {
        // Plain binary carries no addresses, so the expected bytes go to a file that srec_cmp
        // shifts to the right place.
        const QString binFile = path("expected.bin");
        QVERIFY(writeFile(binFile, bytes));
        const QString first = hexNumber(address);
        const QString end = hexNumber(address + quint64(bytes.size()));
        // The fill runs from first up to, not including, end and puts 0xFF where the text has no
        // data; -offset moves the binary from 0 to the same range. For 0x100 bytes at 0x80002000
        // both sides cover 0x80002000 to 0x800020FF. Data outside that range makes the files
        // differ, so stray records are caught too.
        const Run r = run(m_srecCmp, {hexFile, "-intel", "-fill", "0xFF", first, end, binFile, "-binary",
                                      "-offset", first});
        QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    }

    // srec_cat's binary of a text from `offset` to its last data byte.
    QByteArray srecBinary(const QString& hexFile, quint32 offset) {
        // A negative offset moves the text down so that the target's offset becomes address 0 of
        // the binary. Without it, a text at 0x80000000 would mean a binary with 2 GiB in front of
        // the data.
        const QString down = "-" + hexNumber(offset);
        // The file is named twice because -maximum-address needs its own input, shifted by the
        // same amount, to find where the fill ends. For an offset of 0x08000000 and a last data
        // byte at 0x080001FF the fill ends before 0x200, giving 0x200 bytes. Without the fill,
        // gaps would not read as 0xFF.
        const Run r =
            run(m_srecCat, {hexFile, "-intel", "-offset", down, "-fill", "0xFF", "0", "-maximum-address",
                            hexFile, "-intel", "-offset", down, "-o", "-", "-binary"});
        // The failure is only logged; callers detect it by checking that the returned bytes are
        // not empty.
        if (r.exitCode != 0)
            qWarning("srec_cat: %s", r.err.constData());
        return r.out;
    }

    // Writes `image` from `first` as Intel HEX, one srec_cat output per
    // fixture kind; returns the file name.
    QString makeFixture(const QByteArray& image, int pageSize, quint32 offset, const QString& kind,
                        int recordLength) {
        // An empty file name tells the caller that the fixture could not be made. The image and
        // the fixture are overwritten on each call.
        const QString binFile = path("image.bin");
        const QString hexFile = path("fixture.hex");
        if (!writeFile(binFile, image))
            return QString();
        if (kind == "objcopy") {
            // One objcopy file per run of data, joined: CRLF lines, with the
            // start address records of all runs moved to the top, where they
            // precede data that no extended address record follows.
            QByteArray starts;
            QByteArray joined;
            // Raw binary input has no gaps, so converting the whole image at once would write its
            // blank pages as data. The runs come in ascending order, which the joining relies on:
            // a part below 64 KiB may have no extended address record and must not follow a part
            // that set a higher upper address.
            for (const auto& [first, length] : dataRuns(image, pageSize)) {
                const QString part = path("part.bin");
                const QString partHex = path("part.hex");
                writeFile(part, image.mid(first, length));
                const Run r = run(m_objcopy, {"-I", "binary", "-O", "ihex", "--change-addresses",
                                              hexNumber(quint64(offset) + quint64(first)), part, partHex});
                if (r.exitCode != 0)
                    return QString();
                // Splitting at the newline leaves the carriage return on the line, so adding the
                // newline back keeps CRLF. It is also why the tests below compare the start of a
                // line and not the whole line.
                for (const QByteArray& line : readFile(partHex).split('\n')) {
                    if (line.startsWith(":04000003") || line.startsWith(":04000005"))
                        starts += line + '\n';
                    else if (!line.isEmpty() && !line.startsWith(":00000001FF"))
                        joined += line + '\n';
                }
            }
            // The end records of the parts were dropped above, since a reader stops at the first
            // one; a single end record closes the joined text.
            writeFile(hexFile, starts + joined + ":00000001FF\r\n");
            return hexFile;
        }
        // -unfill turns runs of at least 16 bytes of 0xFF into gaps, so blank pages get no records
        // while shorter runs stay as data. -obs sets the number of data bytes per record.
        QStringList args = {
            binFile,           "-binary", "-unfill", "0xFF",   "16",   "-offset",
            hexNumber(offset), "-o",      hexFile,   "-intel", "-obs", QString::number(recordLength)};
        // Three address bytes make srec_cat use extended segment address records (type 2) in place
        // of linear ones (type 4). Their 20-bit reach is enough, as this kind is used at offset 0
        // with an image of 0x30000 bytes.
        if (kind == "segment")
            args << "--address-length=3";
        if (kind == "start-first")
            args << "-execution-start-address"
                 << "0x00012340";
        const Run r = run(m_srecCat, args);
        if (r.exitCode != 0)
            return QString();
        if (kind == "start-first") {
            // The start address record moved to the top and the redundant
            // upper address 0 left out: data now follows the start address
            // with no extended address record in between.
            QByteArray start;
            QByteArray rest;
            // Dropping the zero upper address leaves the data where it was only because this kind
            // is used at offset 0 with an image below 64 KiB.
            for (const QByteArray& line : readFile(hexFile).split('\n')) {
                if (line.startsWith(":04000005"))
                    start = line + '\n';
                else if (!line.isEmpty() && line != ":020000040000FA")
                    rest += line + '\n';
            }
            // Without a start address record the fixture would not show the case it is named for,
            // so this counts as a failure.
            if (start.isEmpty())
                return QString();
            writeFile(hexFile, start + rest);
        }
        return hexFile;
    }

private slots:
    // Missing tools fail the run instead of skipping it, so a machine without srecord or binutils
    // cannot report success. A failure here also stops Qt Test from running the test functions.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_srecCat = QStandardPaths::findExecutable("srec_cat");
        m_srecCmp = QStandardPaths::findExecutable("srec_cmp");
        m_objcopy = QStandardPaths::findExecutable("objcopy");
        QVERIFY2(!m_srecCat.isEmpty() && !m_srecCmp.isEmpty(), "srecord is not installed");
        QVERIFY2(!m_objcopy.isEmpty(), "binutils is not installed");
        QVERIFY2(QFile::exists(m_engine), qPrintable(m_engine));
    }

    // The fixed seeds give each row its own image and the same one on every run. The lengths
    // include 1, 37, which does not divide a page, and 255, the most a one-byte count can hold.
    // The objcopy kind ignores recordLength.
    void reader_matches_srec_cat_data() {
        QTest::addColumn<QString>("kind");
        // Unsigned, because 0x80000000 does not fit a signed int.
        QTest::addColumn<uint>("offset");
        QTest::addColumn<int>("recordLength");
        QTest::addColumn<int>("seed");

        QTest::newRow("linear, 1-byte records") << "linear" << 0u << 1 << 11;
        QTest::newRow("linear, 16-byte records") << "linear" << 0u << 16 << 12;
        QTest::newRow("linear, 37-byte records") << "linear" << 0u << 37 << 13;
        QTest::newRow("linear, 255-byte records") << "linear" << 0u << 255 << 14;
        QTest::newRow("segment, 32-byte records") << "segment" << 0u << 32 << 15;
        QTest::newRow("0x08000000, 16-byte records") << "linear" << 0x08000000u << 16 << 16;
        QTest::newRow("0x08000000, 255-byte records") << "linear" << 0x08000000u << 255 << 17;
        QTest::newRow("0x80000000, 16-byte records") << "linear" << 0x80000000u << 16 << 18;
        QTest::newRow("0x80000000, 200-byte records") << "linear" << 0x80000000u << 200 << 19;
        QTest::newRow("start address first") << "start-first" << 0u << 16 << 23;
        QTest::newRow("objcopy crlf") << "objcopy" << 0u << 16 << 20;
        QTest::newRow("objcopy crlf, 0x08000000") << "objcopy" << 0x08000000u << 16 << 21;
        QTest::newRow("objcopy crlf, 0x80000000") << "objcopy" << 0x80000000u << 16 << 22;
    }

    // The expected bytes are taken from the fixture and not from the image, because the tool that
    // wrote the text decides which trailing 0xFF bytes it keeps. Comparing both readers on the
    // same text avoids guessing that.
    void reader_matches_srec_cat() {
        QFETCH(QString, kind);
        QFETCH(uint, offset);
        QFETCH(int, recordLength);
        QFETCH(int, seed);

        QRandomGenerator rng{quint32(seed)};
        const int pageSize = 0x100;
        // 0x20000 and 0x30000 bytes cross 64 KiB boundaries; 0xF000 stays below the first one, as
        // the start-first fixture needs.
        const int size = kind == "objcopy" ? 0x20000 : kind == "start-first" ? 0xF000 : 0x30000;
        const QByteArray image = sparseImage(rng, size, pageSize);
        const QString hexFile = makeFixture(image, pageSize, offset, kind, recordLength);
        QVERIFY(!hexFile.isEmpty());
        const QByteArray expected = srecBinary(hexFile, offset);
        QVERIFY(!expected.isEmpty());

        intel_buffer_out buffer{};
        // The 0x1000 spare cells keep all fixture data inside the buffer, so an address error
        // would be the reader's own.
        QCOMPARE(intel_init_buffer_out(&buffer, size_t(size) + 0x1000, pageSize), 0);
        // Created before the call and finished right after it, so that it holds what the engine
        // printed during that call.
        EngineCapture capture;
        const int rc = intel_hex_to_buffer(QFile::encodeName(hexFile).constData(), &buffer, offset, false);
        capture.finish();
        QByteArray got;
        // Starts at cell 0 and not at data_start, because srecBinary also fills from 0. data_end
        // is the last cell, inclusive, and start above end means no data. A cell above 0xFF holds
        // no byte and becomes 0xFF.
        for (quint32 i = 0; buffer.data_start <= buffer.data_end && i <= buffer.data_end; ++i)
            got.append(char(buffer.data[i] <= 0xFF ? buffer.data[i] : 0xFF));
        // Freed before the checks, since a failing QCOMPARE returns from the function at once.
        std::free(buffer.data);
        QCOMPARE(rc, 0);
        // Valid input must produce no messages at all.
        QCOMPARE(capture.lines(), QStringList());
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
        // Ties the result back to the random image, so a mistake in making the fixture cannot pass
        // unseen. It is a prefix check because the text may end before the image's trailing 0xFF
        // bytes.
        QVERIFY(image.startsWith(got));
    }

    // Page size matters here because the writer leaves out blank pages; with 0x20-byte pages, one
    // page is just two full records.
    void writer_matches_binary_data() {
        QTest::addColumn<uint>("offset");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("seed");

        QTest::newRow("offset 0") << 0u << 0x100 << false << 31;
        QTest::newRow("offset 0, forced") << 0u << 0x100 << true << 32;
        QTest::newRow("offset 0x08000000") << 0x08000000u << 0x200 << false << 33;
        QTest::newRow("offset 0x80000000") << 0x80000000u << 0x200 << false << 34;
        QTest::newRow("offset 0x80800000, small pages") << 0x80800000u << 0x20 << false << 35;
    }

    void writer_matches_binary() {
        QFETCH(uint, offset);
        QFETCH(int, pageSize);
        QFETCH(bool, force);
        QFETCH(int, seed);

        QRandomGenerator rng{quint32(seed)};
        const int size = 0x30000;
        const QByteArray image = sparseImage(rng, size, pageSize);
        intel_buffer_in buffer{};
        QCOMPARE(intel_init_buffer_in(&buffer, size, pageSize), 0);
        // The input buffer has one byte per cell, unlike the output buffer read above, so the
        // image can be copied in directly.
        std::memcpy(buffer.data, image.constData(), size_t(size));
        // Both ends are moved by up to 0x7FF cells, so the range mostly begins and ends inside a
        // page. data_end is inclusive, hence the size minus 1.
        buffer.data_start = quint32(rng.bounded(0x800));
        buffer.data_end = quint32(size - 1 - int(rng.bounded(0x800)));
        EngineCapture capture;
        const int rc = intel_hex_from_buffer(&buffer, force, offset);
        const QByteArray hex = capture.finish();
        std::free(buffer.data);
        QCOMPARE(rc, 0);

        const QString hexFile = path("written.hex");
        QVERIFY(writeFile(hexFile, hex));
        checkAcceptedBySrecCat(hexFile);
        const int first = int(buffer.data_start);
        // Both ends belong to the range: from 0x123 to 0x2FF00 it is 0x2FDDE bytes long. The
        // bounds are still readable here, as only the data pointer was freed.
        const QByteArray range = image.mid(first, int(buffer.data_end) - first + 1);
        checkHexHolds(hexFile, range, quint64(offset) + quint64(first));

        // Records of at most 16 bytes; a blank whole page is never written
        // unless forced, and a forced text covers every byte of the range.
        QList<QPair<quint32, int>> records;
        QVERIFY(dataRecords(hex, &records));
        const QByteArray blank(pageSize, '\xFF');
        int written = 0;
        for (const auto& [address, count] : records) {
            QVERIFY(count >= 1 && count <= 16);
            // Takes the target offset off again to index the image: 0x80800040 at offset
            // 0x80800000 is cell 0x40.
            const int cell = int(address - offset);
            // Rounds down to the start of the page: cell 0x345 with 0x100-byte pages gives 0x300.
            const int page = cell - cell % pageSize;
            // A page that starts before data_start is left out, because the writer was given only
            // part of it and the rule is about whole pages.
            if (!force && page >= first)
                QVERIFY2(image.mid(page, pageSize) != blank, qPrintable(hexNumber(address)));
            written += count;
        }
        // checkHexHolds cannot tell a missing byte from a written 0xFF, as its fill makes them
        // equal. The byte count is what shows that blank pages were really written.
        if (force)
            QCOMPARE(written, range.size());
    }

    void hex2bin_matches_srec_cat_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("seed");
        QTest::newRow("srec_cat fixture") << "linear" << 41;
        QTest::newRow("objcopy crlf fixture") << "objcopy" << 42;
    }

    // The same comparison as the reader test, but through the command line, so it also covers the
    // choice of memory size by target name and the binary written to standard output.
    void hex2bin_matches_srec_cat() {
        QFETCH(QString, kind);
        QFETCH(int, seed);
        QRandomGenerator rng{quint32(seed)};
        // atxmega256a3u: 0x42000 bytes of flash and boot loader, 0x200-byte pages.
        const QByteArray image = sparseImage(rng, 0x41000, 0x200);
        const QString hexFile = makeFixture(image, 0x200, 0, kind, 16);
        QVERIFY(!hexFile.isEmpty());
        const QByteArray expected = srecBinary(hexFile, 0);
        QVERIFY(!expected.isEmpty());

        const Run r = run(m_engine, {"atxmega256a3u", "hex2bin", hexFile});
        QCOMPARE(r.exitCode, 0);
        // The size in the message runs from address 0 through the last data byte, gaps included,
        // so it equals the length of srec_cat's binary. Only the digits are upper case, not the
        // "0x".
        QCOMPARE(QString::fromLocal8Bit(r.err),
                 QStringLiteral("Dumping 0x%1 bytes from address offset 0x0.\n")
                     .arg(QString::number(expected.size(), 16).toUpper()));
        QCOMPARE(r.out.size(), expected.size());
        QVERIFY(r.out == expected);
    }

    // The sizes probe the ends of each memory: a file larger than the memory, one byte short of
    // it, or exactly as large. In the avr32 flash row the first 0x2000 cells must not appear in
    // the text.
    void bin2hex_matches_binary_data() {
        QTest::addColumn<QStringList>("target"); // target, then options
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<uint>("offset");
        QTest::addColumn<int>("start"); // first cell written out
        QTest::addColumn<int>("memorySize");
        QTest::addColumn<int>("seed");

        QTest::newRow("xmega flash") << QStringList{"atxmega256a3u"} << 0x3F001 << 0u << 0 << 0x42000 << 51;
        QTest::newRow("xmega flash, file larger than memory")
            << QStringList{"atxmega32a4u"} << 0xA000 << 0u << 0 << 0x9000 << 52;
        QTest::newRow("xmega eeprom")
            << QStringList{"atxmega32a4u", "--eeprom"} << 0x3FF << 0u << 0 << 0x400 << 53;
        QTest::newRow("avr32 flash from boot loader end")
            << QStringList{"at32uc3a0512"} << 0x23456 << 0x80000000u << 0x2000 << 0x80000 << 54;
        QTest::newRow("avr32 user page")
            << QStringList{"at32uc3a0512", "--user"} << 0x200 << 0x80800000u << 0 << 0x200 << 55;
        QTest::newRow("stm32 flash at its bus address")
            << QStringList{"stm32f4_B"} << 0x12345 << 0x08000000u << 0 << 0x20000 << 56;
    }

    void bin2hex_matches_binary() {
        QFETCH(QStringList, target);
        QFETCH(int, fileSize);
        QFETCH(uint, offset);
        QFETCH(int, start);
        QFETCH(int, memorySize);
        QFETCH(int, seed);

        QRandomGenerator rng{quint32(seed)};
        // The 0x20-byte pages only shape the random data and are not the target's page size. File
        // sizes need not be multiples of them.
        const QByteArray file = sparseImage(rng, fileSize, 0x20);
        const QString binFile = path("in.bin");
        QVERIFY(writeFile(binFile, file));
        // The command goes between the target and its options, as in "atxmega32a4u bin2hex
        // --eeprom" followed by the file.
        QStringList args = {target.first(), "bin2hex"};
        args << target.mid(1) << binFile;
        const Run r = run(m_engine, args);
        QCOMPARE(r.exitCode, 0);
        // What lies beyond the memory is not read: a file of 0xA000 bytes for a memory of 0x9000
        // counts as 0x9000.
        const int count = qMin(fileSize, memorySize);
        // The message counts bytes from the start of the file even when the text starts later, so
        // start is not subtracted here.
        QCOMPARE(QString::fromLocal8Bit(r.err),
                 QStringLiteral("Read 0x%1 bytes, making hex with address offset 0x%2.\n")
                     .arg(QString::number(count, 16).toUpper(), QString::number(offset, 16).toUpper()));
        const QString hexFile = path("bin2hex.hex");
        QVERIFY(writeFile(hexFile, r.out));
        checkAcceptedBySrecCat(hexFile);
        // For the avr32 flash row this is file.mid(0x2000, 0x21456), expected at 0x80002000.
        checkHexHolds(hexFile, file.mid(start, count - start), quint64(offset) + quint64(start));
    }

    // The engine's results and messages for bad input; never a crash.
    // Both conversions take "STDIN" as the name of a file: the engine runs
    // inside the program and must never read the program's standard input,
    // even when something is waiting there.
    void conversions_treat_stdin_as_a_file_name() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Returns a short text on failure, because QVERIFY cannot be used in a lambda that returns
        // a value; the text then shows up in the failing QCOMPARE.
        const auto runIn = [&](const QString& command, const QByteArray& file) {
            QFile named(dir.filePath("STDIN"));
            if (!named.open(QIODevice::WriteOnly) || named.write(file) != file.size())
                return QByteArray("cannot write STDIN");
            named.close();
            QProcess process;
            // The file is passed by its bare name, so the engine must run in the directory that
            // holds it.
            process.setWorkingDirectory(dir.path());
            process.start(m_engine, {"atxmega32a4u", command, "STDIN"});
            if (!process.waitForStarted(10000))
                return QByteArray("cannot start");
            // A valid text with other data waits on the pipe. If hex2bin read it, the output would
            // be two bytes of 9 and not 1, 2, 3.
            process.write(hexLine(0, 0, bytesOf({9, 9})) + "\n:00000001FF\n");
            process.closeWriteChannel();
            if (!process.waitForFinished(30000)) {
                process.kill();
                return QByteArray("hung");
            }
            return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray("failed");
        };
        QCOMPARE(runIn("hex2bin", hexLine(0, 0, bytesOf({1, 2, 3})) + "\r\n:00000001FF\r\n"),
                 QByteArray("\x01\x02\x03"));
        // The record bytes 03, 00, 00, 00, 01, 02 and 03 add up to 9, and the checksum is its
        // two's complement, F7.
        QCOMPARE(runIn("bin2hex", QByteArray("\x01\x02\x03")),
                 QByteArray(":03000000010203F7\n:00000001FF\n"));
    }

    void conversion_errors_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QByteArray>("output");

        const QString more = QStringLiteral("See --debug=51 or greater for more information.");
        const QByteArray data = hexLine(0, 0, bytesOf({1, 2, 3}));
        // Changes the last checksum digit to one that surely differs: here F7 becomes F0, while a
        // final 0 would become 1.
        QByteArray badSum = data;
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';

        QTest::newRow("three bytes") << "bin2hex" << QByteArray("\x01\x02\x03") << 0
                                     << QStringList{"Read 0x3 bytes, making hex with address offset 0x0."}
                                     << QByteArray(":03000000010203F7\n:00000001FF\n");
        QTest::newRow("bin2hex empty file")
            << "bin2hex" << QByteArray("") << 2 << QStringList{"ERROR: no bytes read"} << QByteArray();
        QTest::newRow("bin2hex missing file")
            << "bin2hex" << QByteArray() << 2 << QStringList{"Error opening %1"} << QByteArray();
        QTest::newRow("hex2bin bad checksum")
            << "hex2bin" << (badSum + "\n:00000001FF\n") << 2
            << QStringList{"Error: Line 1 does not validate.", more} << QByteArray();
        QTest::newRow("hex2bin odd length") << "hex2bin" << QByteArray(":0300000001020\n:00000001FF\n") << 2
                                            << QStringList{"Error reading line 1.", more} << QByteArray();
        QTest::newRow("hex2bin bad digit") << "hex2bin" << QByteArray(":03000000010x03F9\n:00000001FF\n") << 2
                                           << QStringList{"Error reading line 1.", more} << QByteArray();
        QTest::newRow("hex2bin missing end record")
            << "hex2bin" << (data + "\n") << 2 << QStringList{"Error reading line 2.", more} << QByteArray();
        // The end record is complete, but the reader also wants its line end, so this fails like a
        // missing record.
        QTest::newRow("hex2bin end record without line end")
            << "hex2bin" << (data + "\n:00000001FF") << 2 << QStringList{"Error reading line 2.", more}
            << QByteArray();
        // Reading stops at the end record, so the byte at 0x10 is neither dumped nor counted.
        QTest::newRow("hex2bin data after end record")
            << "hex2bin" << (data + "\n:00000001FF\n" + hexLine(0, 0x10, bytesOf({9})) + "\n") << 0
            << QStringList{"Dumping 0x3 bytes from address offset 0x0."} << QByteArray("\x01\x02\x03");
        QTest::newRow("hex2bin end record only")
            << "hex2bin" << QByteArray(":00000001FF\n") << 0
            << QStringList{"Dumping 0x0 bytes from address offset 0x0."} << QByteArray();
        QTest::newRow("hex2bin empty file")
            << "hex2bin" << QByteArray("") << 2 << QStringList{"Error reading line 1.", more} << QByteArray();
        QTest::newRow("hex2bin missing file")
            << "hex2bin" << QByteArray() << 2 << QStringList{"Error opening %1", more} << QByteArray();
        QTest::newRow("hex2bin data outside the memory")
            << "hex2bin" << (hexLine(4, 0, bytesOf({0, 1})) + "\n" + data + "\n:00000001FF\n") << 2
            << QStringList{"WARNING (line 2): 0x10000 address outside valid region,",
                           " suppressing additional address error messages.",
                           "Total of 0x3 bytes in invalid addressed.", more}
            << QByteArray();
    }

    void conversion_errors() {
        QFETCH(QString, command);
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QFETCH(QStringList, messages);
        QFETCH(QByteArray, output);

        // Tests for null and not for empty, so that a file of zero bytes and a missing file stay
        // separate cases.
        const QString file = path(content.isNull() ? "absent.file" : "input.file");
        if (!content.isNull())
            QVERIFY(writeFile(file, content));
        // atxmega32a4u: 0x9000 bytes of flash and boot loader.
        const Run r = run(m_engine, {"atxmega32a4u", command, file});
        QCOMPARE(r.exitCode, exitCode);
        QStringList expected;
        // Only messages with a %1 marker get the file path; calling arg() on the others would make
        // Qt print a warning.
        for (const QString& m : messages)
            expected << (m.contains("%1") ? m.arg(file) : m);
        // Compares whole lines in order, so an extra message fails too. Skipping empty parts drops
        // the piece after the final newline.
        QCOMPARE(QString::fromLocal8Bit(r.err).split('\n', Qt::SkipEmptyParts), expected);
        // Rows that expect an error also expect nothing on standard output, so a failed conversion
        // must not leave partial data there.
        QCOMPARE(r.out, output);
    }
};

// Needs no display, as the main function creates a QCoreApplication. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIntelHexOracle)
#include "tst_intel_hex_oracle.moc"
