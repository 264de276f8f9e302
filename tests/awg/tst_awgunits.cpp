// The waveform generator's pure units: the built-in tables and their text,
// the reader of custom wave texts, and the frequency arithmetic.

#include "awgfrequency.h"
#include "awgwave.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

using Outcome = CustomWaveParse::Outcome;

// Widens the samples into a list of int, so that QCOMPARE can compare a whole wave by value and a
// QSet can hold it. A plain array offers neither.
QList<int> samplesOf(const AwgWave& wave) {
    QList<int> list;
    for (qint8 s : wave)
        list << s;
    return list;
}

// The given leading samples, then zeros up to a whole wave.
QList<int> padded(QList<int> leading) {
    // An empty list becomes a whole wave of zeros. A list that is already whole comes back
    // unchanged, and a longer one is not cut, so comparing it with a wave would fail.
    while (leading.size() < AwgWaveLength)
        leading << 0;
    return leading;
}

// Joins count copies of one value with no comma at the end: numbers(3, 1) is "1,1,1". The tests
// use it to reach the limit of 256 values exactly or to step over it.
QString numbers(int count, int value) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString::number(value);
    return list.join(QLatin1Char(','));
}

} // namespace

// Makes the enum known to the meta-type system, so that it can be a column type in
// customText_data() and be fetched in customText().
Q_DECLARE_METATYPE(Outcome)

class TestAwgUnits : public QObject {
    Q_OBJECT

private slots:
    void builtinTablesFollowTheirFormulas();
    void unknownTypesHaveNoTable();
    void noiseIsTheInstrumentsGeneratorFreshEachTime();
    void waveTextIsSixteenLinesOfSixteen();

    void customText_data();
    void customText();
    void customTextLeavesTheWaveAloneUnlessTaken();
    void builtinTextsReadBackAsTheirTables();

    void outputFrequency_data();
    void outputFrequency();
    void sweepEndPoints_data();
    void sweepEndPoints();
};

void TestAwgUnits::builtinTablesFollowTheirFormulas() {
    AwgWave sine{};
    QVERIFY(builtinWaveTable(AwgSine, sine));
    // Despite its name the table is a cosine: it starts at its peak. Sample 32, for example, is
    // 127 * cos(pi / 4) = 89.8, which rounds to 90.
    for (int i = 0; i < AwgWaveLength; ++i)
        QCOMPARE(int(sine[i]), int(std::lround(127 * std::cos(2 * std::numbers::pi * i / 256))));
    QCOMPARE((QList<int>{sine[0], sine[64], sine[128], sine[192]}), (QList<int>{127, 0, -127, 0}));

    AwgWave triangle{};
    QVERIFY(builtinWaveTable(AwgTriangle, triangle));
    // The wave falls by 2 a sample, from 127 to 127 - 2 * 127 = -127 at sample 127. The second
    // half is the first negated, so -127 occurs twice in the middle, and sample 255 is back at
    // 127.
    QCOMPARE(
        (QList<int>{triangle[0], triangle[1], triangle[127], triangle[128], triangle[129], triangle[255]}),
        (QList<int>{127, 125, -127, -127, -125, 127}));

    AwgWave square{};
    QVERIFY(builtinWaveTable(AwgSquare, square));
    // The low half comes first. Checking both ends of each half pins the step between samples 127
    // and 128.
    QCOMPARE((QList<int>{square[0], square[127], square[128], square[255]}),
             (QList<int>{-127, -127, 127, 127}));

    // The first half falls from 117 to -127, the second is its negation.
    AwgWave expo{};
    QVERIFY(builtinWaveTable(AwgExponential, expo));
    QCOMPARE((QList<int>{expo[0], expo[1], expo[15], expo[16], expo[127]}),
             (QList<int>{117, 107, 0, -5, -127}));
    for (int i = 0; i < 128; ++i)
        QCOMPARE(int(expo[128 + i]), -int(expo[i]));
    // Equal neighbours are allowed, because a curve rounded to whole numbers can repeat a value
    // where it is flat. The message gives the index at which the curve rose.
    for (int i = 1; i < 128; ++i)
        QVERIFY2(expo[i] <= expo[i - 1], qPrintable(QString::number(i)));
}

void TestAwgUnits::unknownTypesHaveNoTable() {
    for (int type : {-1, int(AwgCustom), 6, 1000}) {
        AwgWave wave;
        // The filler 42 shows any write made before the type was refused. The wave must come back
        // untouched, not cleared.
        std::fill(std::begin(wave), std::end(wave), qint8(42));
        QVERIFY(!builtinWaveTable(type, wave));
        QCOMPARE(samplesOf(wave), QList<int>(AwgWaveLength, 42));
        QVERIFY(builtinWaveText(type).isEmpty());
    }
}

// Each table is the high bytes of the 16-bit sequence s(k+1) = 25173 s(k) + 1
// from some seed, with -128 shown as -127; two tables are not the same.
void TestAwgUnits::noiseIsTheInstrumentsGeneratorFreshEachTime() {
    // Tries all 65536 seeds, since the table does not tell which one was used. The sequence steps
    // before the first comparison, so the seed itself is never a sample.
    auto fromSomeSeed = [](const AwgWave& wave) {
        for (quint32 seed = 0; seed < 65536; ++seed) {
            quint32 s = seed;
            int i = 0;
            for (; i < AwgWaveLength; ++i) {
                // The product stays below 2^32, as 25173 * 65535 + 1 = 1649712556, so the mask
                // alone does the reduction to 16 bits. Seed 0 gives s = 1, then 25174 (0x6256),
                // hence samples 0 and 98.
                s = (25173 * s + 1) & 0xFFFF;
                // The cast to qint8 gives the high byte its sign: 0xFF becomes -1, and 0x80
                // becomes the -128 replaced below.
                int high = qint8(quint8(s >> 8));
                if (high == -128)
                    high = -127;
                if (wave[i] != high)
                    break;
            }
            // The index gets this far only if no sample broke the loop, so one seed explains the
            // whole table.
            if (i == AwgWaveLength)
                return true;
        }
        return false;
    };
    QSet<QList<int>> drawn;
    // The first draw may be anything. The other three must each repeat its 16-bit seed for the set
    // to hold a single entry, which is where 3 * 16 = 48 bits come from.
    for (int draw = 0; draw < 4; ++draw) {
        AwgWave noise{};
        QVERIFY(builtinWaveTable(AwgNoise, noise));
        QVERIFY(fromSomeSeed(noise));
        QVERIFY(!samplesOf(noise).contains(-128));
        drawn.insert(samplesOf(noise));
    }
    // Four draws of 16 random bits all alike: once in 2^48 runs.
    QVERIFY(drawn.size() > 1);
}

void TestAwgUnits::waveTextIsSixteenLinesOfSixteen() {
    const QString text = builtinWaveText(AwgTriangle);
    QVERIFY(text.endsWith(QLatin1String("127\n")));
    // The last newline is removed first, as split() would otherwise return an empty seventeenth
    // line.
    const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.first(),
             QStringLiteral("127, 125, 123, 121, 119, 117, 115, 113, 111, 109, 107, 105, 103, 101, 99, 97,"));
    // This line starts at sample 240, the negation of sample 112: -(127 - 224) = 97.
    QCOMPARE(lines.last(),
             QStringLiteral("97, 99, 101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127"));
    // The loop stops before the last line, which has no closing comma and was compared in full
    // above.
    for (int i = 0; i < 15; ++i) {
        QVERIFY(lines[i].endsWith(QLatin1Char(',')));
        QCOMPARE(lines[i].chopped(1).split(QStringLiteral(", ")).size(), 16);
    }
}

void TestAwgUnits::customText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QList<int>>("leading"); // Taken: the samples before the zeros
    QTest::addColumn<int>("position");       // BadValue
    QTest::addColumn<QString>("field");      // BadValue

    // The three helpers fill every column of a row, because each row must supply them all. The
    // zero position and empty field given here are fillers that customText() does not compare.
    auto taken = [](const char* name, const QString& text, const QList<int>& leading) {
        QTest::newRow(name) << text << Outcome::Taken << leading << 0 << QString();
    };
    auto bad = [](const char* name, const QString& text, int position, const QString& field) {
        QTest::newRow(name) << text << Outcome::BadValue << QList<int>() << position << field;
    };
    auto refused = [](const char* name, const QString& text, Outcome outcome) {
        QTest::newRow(name) << text << outcome << QList<int>() << 0 << QString();
    };

    taken("empty fields are skipped", QStringLiteral("10,,20"), {10, 20});
    taken("line breaks of every kind separate", QStringLiteral("1\r\n2\n3\r4,\n"), {1, 2, 3, 4});
    taken("blanks around a value", QStringLiteral("  7 ,\t-3 \n"), {7, -3});
    taken("the range's ends and a sign", QStringLiteral("-127,127,+5,-0,007"), {-127, 127, 5, 0, 7});
    taken("a short text", QStringLiteral("1,2,3"), {1, 2, 3});
    taken("a whole wave", numbers(256, -9), QList<int>(256, -9));

    // Blanks between commas are a bad value, unlike the empty field skipped above. The position
    // counts from 1, and the reported field has its blanks removed, so it is empty here.
    bad("a field of blanks", QStringLiteral("10, ,20"), 2, QString());
    // Cut to 8 bits, 300 would become 44 and pass for a valid sample. The range has to be checked
    // before the value is narrowed.
    bad("300 does not wrap", QStringLiteral("1,300"), 2, QStringLiteral("300"));
    // A qint8 could hold -128, but the samples run from -127 to 127, so it is refused just as 128
    // is.
    bad("-128", QStringLiteral("-128"), 1, QStringLiteral("-128"));
    bad("128", QStringLiteral("128"), 1, QStringLiteral("128"));
    bad("65536", QStringLiteral("65536"), 1, QStringLiteral("65536"));
    bad("a huge number", QStringLiteral("5,99999999999999999999"), 2, QStringLiteral("99999999999999999999"));
    bad("a decimal", QStringLiteral("1.5"), 1, QStringLiteral("1.5"));
    bad("semicolons", QStringLiteral("1;2;3"), 1, QStringLiteral("1;2;3"));
    bad("hexadecimal", QStringLiteral("0x10"), 1, QStringLiteral("0x10"));
    bad("a word", QStringLiteral("1,2,sine"), 3, QStringLiteral("sine"));
    // The byte 0xC3 does not start a valid sequence here, so fromUtf8() puts a replacement
    // character before the "(". The expected field goes through the same conversion.
    bad("text that was not UTF-8", QString::fromUtf8("1,\xC3\x28"), 2, QString::fromUtf8("\xC3\x28"));

    refused("an empty text", QString(), Outcome::NoValues);
    refused("only commas", QStringLiteral(",,\r\n,"), Outcome::NoValues);
    refused("257 values", numbers(257, 1), Outcome::TooManyValues);
    // The count outranks the content: the 257th field is reported as one too many, not as a bad
    // value.
    refused("a bad value past 256", numbers(256, 1) + QStringLiteral(",x"), Outcome::TooManyValues);
    refused("100000 values", numbers(100000, 3), Outcome::TooManyValues);
}

void TestAwgUnits::customText() {
    QFETCH(QString, text);
    QFETCH(Outcome, outcome);
    QFETCH(QList<int>, leading);
    QFETCH(int, position);
    QFETCH(QString, field);

    AwgWave wave{};
    const CustomWaveParse parsed = parseCustomWaveCsv(text, wave);
    QCOMPARE(parsed.outcome, outcome);
    QCOMPARE(parsed.ok(), outcome == Outcome::Taken);
    if (outcome == Outcome::Taken) {
        // The count is the number of values read from the text, not the length of the wave:
        // "1,2,3" gives 3, although 256 samples are written.
        QCOMPARE(parsed.count, int(leading.size()));
        QCOMPARE(samplesOf(wave), padded(leading));
    }
    if (outcome == Outcome::BadValue) {
        QCOMPARE(parsed.position, position);
        QCOMPARE(parsed.field, field);
    }
}

// A short text after a long one leaves zeros, not the earlier wave's bytes;
// a text that is refused leaves the earlier wave whole.
void TestAwgUnits::customTextLeavesTheWaveAloneUnlessTaken() {
    AwgWave wave;
    std::fill(std::begin(wave), std::end(wave), qint8(99));
    QVERIFY(parseCustomWaveCsv(QStringLiteral("1,2,3"), wave).ok());
    QCOMPARE(samplesOf(wave), padded({1, 2, 3}));

    std::fill(std::begin(wave), std::end(wave), qint8(99));
    // One text for each kind of refusal. "1,2,300" matters most: it fails after two good values,
    // so the reader may not write samples into the caller's wave as it goes.
    for (const QString& text : {QStringLiteral("1,2,300"), QString(), numbers(257, 0)}) {
        QVERIFY(!parseCustomWaveCsv(text, wave).ok());
        QCOMPARE(samplesOf(wave), QList<int>(AwgWaveLength, 99));
    }
}

void TestAwgUnits::builtinTextsReadBackAsTheirTables() {
    // Noise is left out because each draw differs, so a text and a table drawn separately need not
    // agree.
    for (int type : {AwgSine, AwgSquare, AwgTriangle, AwgExponential}) {
        AwgWave table{};
        QVERIFY(builtinWaveTable(type, table));
        AwgWave read{};
        const CustomWaveParse parsed = parseCustomWaveCsv(builtinWaveText(type), read);
        QVERIFY(parsed.ok());
        // Without this check, a text cut short before trailing zeros could pass, because the
        // reader pads with zeros.
        QCOMPARE(parsed.count, AwgWaveLength);
        QCOMPARE(samplesOf(read), samplesOf(table));
    }
}

void TestAwgUnits::outputFrequency_data() {
    QTest::addColumn<double>("hertz");
    QTest::addColumn<uint>("desired"); // hundredths, as the command carries them
    QTest::addColumn<int>("prescale");
    QTest::addColumn<int>("multiplier");
    QTest::addColumn<uint>("period");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kilohertz");

    QTest::newRow("1000 Hz") << 1000.0 << 100000u << 2 << 1 << 249u << "1.00000" << true;
    QTest::newRow("3000 Hz") << 3000.0 << 300000u << 4 << 1 << 165u << "3.01204" << true;
    QTest::newRow("100 Hz") << 100.0 << 10000u << 1 << 1 << 1249u << "100.00" << false;
    // The period alone would need 125000 counts, more than 16 bits hold, so the multiplier 256
    // comes in: 125000 / 256 = 488.28, cut to 488, gives period 487.
    QTest::newRow("1 Hz") << 1.0 << 100u << 1 << 256 << 487u << "1.00" << false;
    QTest::newRow("0.01 Hz") << 0.01 << 1u << 1 << 256 << 48827u << "0.01" << false;
    QTest::newRow("below 0.01 Hz") << 0.001 << 1u << 1 << 256 << 48827u << "0.01" << false;
    // Bits 16-23 above 0xBE are capped to 0xBE.
    QTest::newRow("150 kHz") << 150000.0 << 15000000u << 32 << 1 << 30u << "129.03225" << true;
    // 2^24 and more: capped the same way, not wrapped to a low frequency.
    QTest::newRow("2^24 hundredths") << 167772.16 << 16777216u << 32 << 1 << 31u << "125.00000" << true;
    QTest::newRow("200 kHz") << 200000.0 << 20000000u << 32 << 1 << 31u << "125.00000" << true;
}

void TestAwgUnits::outputFrequency() {
    QFETCH(double, hertz);
    QFETCH(uint, desired);
    QFETCH(int, prescale);
    QFETCH(int, multiplier);
    QFETCH(uint, period);
    QFETCH(QString, text);
    QFETCH(bool, kilohertz);

    const AwgOutputFrequency f = awgOutputFrequency(hertz);
    QCOMPARE(f.desired, desired);
    QCOMPARE(f.prescale, prescale);
    QCOMPARE(f.multiplier, multiplier);
    QCOMPARE(f.period, period);
    QCOMPARE(f.text, text);
    QCOMPARE(f.kilohertz, kilohertz);
    // The 32-bit number travels as two halves: 100000 is 0x186A0, so the value is 1 and the index
    // 0x86A0.
    QCOMPARE(f.commandValue(), quint16(desired >> 16));
    QCOMPARE(f.commandIndex(), quint16(desired & 0xFFFF));
}

void TestAwgUnits::sweepEndPoints_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<double>("hertz");

    QTest::newRow("index 0, 1") << 1 << 0 << 3906.24;
    // Without the cap this would be 64 times the row above, about 250 kHz. The limit 125173.75 Hz
    // is 0xBEFFFF hundredths.
    QTest::newRow("index 0, capped") << 64 << 0 << 125173.75;
    QTest::newRow("index 6, 64") << 64 << 6 << 3998.72;
    // The result grows in step with the value: at index 6 each unit adds 62.48 Hz, so 255 gives
    // 15932.40.
    QTest::newRow("index 6, 255") << 255 << 6 << 15932.40;
    QTest::newRow("index 7, 64") << 64 << 7 << 2000.0;
    QTest::newRow("index 7, 255") << 255 << 7 << 7968.75;
    QTest::newRow("index 7, 0") << 0 << 7 << 0.0;
    QTest::newRow("index 21, 64") << 64 << 21 << 0.07;
    QTest::newRow("index 21, 255") << 255 << 21 << 0.30;
    QTest::newRow("index below 0 is 0") << 64 << -3 << 125173.75;
    QTest::newRow("index above 21 is 21") << 64 << 99 << 0.07;
}

void TestAwgUnits::sweepEndPoints() {
    QFETCH(int, value);
    QFETCH(int, timeBase);
    QFETCH(double, hertz);
    // QCOMPARE allows doubles only a tiny relative difference, so the function itself must return
    // whole hundredths such as 0.07.
    QCOMPARE(sweepFrequency(value, timeBase), hertz);
}

// The units under test are plain functions, so no application object is created.
QTEST_APPLESS_MAIN(TestAwgUnits)
#include "tst_awgunits.moc"
