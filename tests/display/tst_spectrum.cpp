// The spectrum of a frame: the transform against a direct sum, the window
// coefficients, and the plotted magnitudes over hand-made frames.

#include "spectrum.h"

#include <QTest>

#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

// Lets Options travel through a test data column. The macro has to stand outside any namespace and
// before the first use of the type with addColumn.
Q_DECLARE_METATYPE(spectrum::Options)

namespace {

using Complex = std::complex<double>;
using Samples = std::function<int(int)>; // sample value at position i

// The transform as its definition writes it: n^2 terms.
std::vector<Complex> directTransform(const std::vector<Complex>& x) {
    // Shares no code with the tested transform and takes any length. The result is not divided by
    // n: for n = 2 the bins are x0 + x1 and x0 - x1.
    const int n = int(x.size());
    std::vector<Complex> out(n);
    for (int k = 0; k < n; ++k)
        for (int m = 0; m < n; ++m)
            out[k] += x[m] * std::polar(1.0, -2 * std::numbers::pi * double(k) * m / n);
    return out;
}

// The cast to quint8 wraps modulo 256, so a sampler has to stay within 0 to 255. The default tone
// does, running from 28 to 228.
ScopeFrame frameOf(const Samples& ch1, const Samples& ch2) {
    ScopeFrame frame;
    for (int i = 0; i < ScopeFrame::SampleCount; ++i) {
        frame.ch1[i] = quint8(ch1(i));
        frame.ch2[i] = quint8(ch2(i));
    }
    return frame;
}

// 128 is the zero level: it is subtracted from every sample before the transform.
Samples silent() {
    return [](int) { return 128; };
}

// A tone of `cycles` periods over the 256 samples, `phase` in quarter turns.
Samples tone(double cycles, int amplitude = 100, int phase = 0) {
    // One quarter turn makes the cosine a sine. Negative cycles leave the cosine as it is but flip
    // the sine, which is how a CH1 and CH2 pair gets its direction of rotation. Values are
    // captured by copy because the function outlives this call.
    return [=](int i) {
        return 128 + int(std::lround(amplitude * std::cos(2 * std::numbers::pi * cycles * i / 256 -
                                                          phase * std::numbers::pi / 2)));
    };
}

// The floor of 1 keeps the logarithm at 0 for silence instead of minus infinity. A magnitude of
// 256 gives 128 on the log scale and 12.8 on the linear one.
double scaled(double magnitude, bool logScale) {
    return logScale ? 16 * std::log2(std::max(1.0, magnitude)) : 0.05 * magnitude;
}

// What the screen shows for a frame, from the direct transform.
spectrum::Values expectedValues(const ScopeFrame& frame, int windowType, const spectrum::Options& options) {
    // The coefficients are worked out here again instead of through fillWindow(), so that a
    // mistake there cannot cancel out of the comparison.
    spectrum::Window window;
    for (int i = 0; i < 256; ++i) {
        // Dividing by 255 puts the first and last points at 0 and a full turn, so both ends of the
        // window get the same coefficient.
        const double theta = 2 * std::numbers::pi * i / 255;
        switch (windowType) {
        case 1:
            window[i] = 0.53836 - 0.46164 * std::cos(theta);
            break;
        case 2:
            window[i] = 0.5 - 0.5 * std::cos(theta);
            break;
        case 3:
            window[i] = 0.42 - 0.5 * std::cos(theta) + 0.08 * std::cos(2 * theta);
            break;
        default:
            window[i] = 1;
        }
    }
    std::vector<Complex> a(256);
    std::vector<Complex> b(256);
    std::vector<Complex> iq(256);
    for (int i = 0; i < 256; ++i) {
        // Reading starts at firstSample and wraps: from 40, position 216 reads sample 0. The
        // window goes by position i, not by sample j, so its ends stay at the start and end of the
        // sequence read.
        const int j = (options.firstSample + i) % 256;
        a[i] = (frame.ch1[j] - 128) * window[i];
        b[i] = (frame.ch2[j] - 128) * window[i];
        iq[i] = Complex(a[i].real(), b[i].real());
    }
    spectrum::Values values;
    // IQ takes precedence over the channel switches and fills only the first list; the second
    // stays empty.
    if (options.iq) {
        const auto x = directTransform(iq);
        // The offset moves bin 0 to the right, and adding 256 repairs the negative remainder that
        // % gives. At offset 64, k = 0 reads bin 192 and k = 64 reads bin 0.
        for (int k = 0; k < 128; ++k)
            values.first << scaled(std::abs(x[((k - options.horizontalOffset) % 256 + 256) % 256]),
                                   options.logScale);
        return values;
    }
    // A channel enters as (a, a): sqrt(2) times the real transform.
    if (options.ch1) {
        // Bins 0 to 127 are enough here, because a real input makes the upper half mirror the
        // lower.
        const auto x = directTransform(a);
        for (int k = 0; k < 128; ++k)
            values.first << scaled(std::sqrt(2.0) * std::abs(x[k]), options.logScale);
    }
    if (options.ch2) {
        const auto x = directTransform(b);
        for (int k = 0; k < 128; ++k)
            values.second << scaled(std::sqrt(2.0) * std::abs(x[k]), options.logScale);
    }
    return values;
}

// The tolerance is relative above 1 and absolute below it, so bins near zero are not held to their
// own tiny size: 1280 may differ by 0.000128. The sizes come first because both lists are indexed
// together. A failure returns from this helper only, so a caller goes on to its next comparison.
void compareLists(const QList<double>& actual, const QList<double>& expected) {
    QCOMPARE(actual.size(), expected.size());
    for (int k = 0; k < actual.size(); ++k)
        if (std::abs(actual[k] - expected[k]) > 1e-7 * std::max(1.0, std::abs(expected[k])))
            QFAIL(
                qPrintable(QStringLiteral("bin %1: %2, expected %3").arg(k).arg(actual[k]).arg(expected[k])));
}

// Returns the first of equal maxima, and 0 for an empty list too, so the result alone does not
// prove that there is a peak.
int peakOf(const QList<double>& values) {
    return int(std::max_element(values.begin(), values.end()) - values.begin());
}

// Builds the options for a data row. The offset affects the expected values only with IQ on, while
// the first sample counts in both modes.
spectrum::Options options(bool ch1, bool ch2, bool iq = false, bool logScale = false, int offset = 0,
                          int first = 0) {
    spectrum::Options o;
    o.ch1 = ch1;
    o.ch2 = ch2;
    o.iq = iq;
    o.logScale = logScale;
    o.horizontalOffset = offset;
    o.firstSample = first;
    return o;
}

} // namespace

class TestSpectrum : public QObject {
    Q_OBJECT

private slots:
    void transformMatchesDirectSum() {
        // A fixed seed repeats the same numbers on every run, so a failure can be reproduced.
        std::mt19937 random(20261226);
        std::uniform_real_distribution<double> value(-1000, 1000);
        // Covers each power of two from 1, where the transform returns its input, up to the 256
        // samples of a frame.
        for (int n = 1; n <= 256; n *= 2) {
            std::vector<Complex> x(n);
            std::vector<double> data(2 * n);
            for (int i = 0; i < n; ++i) {
                x[i] = Complex(value(random), value(random));
                // The transform takes real and imaginary parts interleaved and overwrites them
                // with the result, so x keeps the input for the direct sum.
                data[2 * i] = x[i].real();
                data[2 * i + 1] = x[i].imag();
            }
            QVERIFY(spectrum::fft(data.data(), n));
            const auto expected = directTransform(x);
            double largest = 0;
            double error = 0;
            for (int k = 0; k < n; ++k) {
                largest = std::max(largest, std::abs(expected[k]));
                error = std::max(error, std::abs(Complex(data[2 * k], data[2 * k + 1]) - expected[k]));
            }
            // The error is measured against the largest bin, because rounding spreads over all
            // bins and a nearly empty one has no useful scale of its own.
            QVERIFY2(error <= 1e-9 * largest,
                     qPrintable(QStringLiteral("n = %1: error %2").arg(n).arg(error)));
        }
    }

    void transformRefusesBadInput_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("null");
        // The length is valid in this row, so only the pointer can be the reason for the refusal.
        QTest::newRow("null pointer") << 256 << true;
        QTest::newRow("n 0") << 0 << false;
        QTest::newRow("n -4") << -4 << false;
        QTest::newRow("n INT_MIN") << INT_MIN << false; // INT_MIN & (INT_MIN - 1) is 0
        QTest::newRow("n 100") << 100 << false;
        QTest::newRow("n 3") << 3 << false;
    }
    void transformRefusesBadInput() {
        QFETCH(int, n);
        QFETCH(bool, null);
        // Room for 256 complex values, filled with a ramp so that a moved or changed element
        // shows.
        std::vector<double> data(512);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = double(i);
        const std::vector<double> before = data;
        // A refusal has to leave the buffer untouched. The null row never hands the buffer over,
        // so there only the return value tells anything.
        QVERIFY(!spectrum::fft(null ? nullptr : data.data(), n));
        QVERIFY(data == before);
    }

    void windowCoefficients_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("expected");
        // The columns follow the indices 0, 127, 128 and 255. The centre of the window lies at
        // 127.5, so the two middle values are equal and stay just below 1; the Hamming ends are
        // 0.53836 - 0.46164 = 0.07672.
        const double none[] = {1, 1, 1, 1};
        const double hamming[] = {0.07672, 0.9999649661934104, 0.9999649661934104, 0.07672};
        const double hann[] = {0, 0.9999620550574153, 0.9999620550574153, 0};
        const double blackman[] = {0, 0.999937771215645, 0.999937771215645, 0};
        const int indices[] = {0, 127, 128, 255};
        const struct {
            const char* name;
            int type;
            const double* values;
        } types[] = {{"none", 0, none},
                     {"Hamming", 1, hamming},
                     {"Hann", 2, hann},
                     {"Blackman", 3, blackman},
                     {"unknown 7", 7, none}};
        // Makes one row per window and index, named like "Hann 127". An unknown type is expected
        // to act as no window.
        for (const auto& t : types)
            for (int i = 0; i < 4; ++i)
                QTest::addRow("%s %d", t.name, indices[i]) << t.type << indices[i] << t.values[i];
    }
    void windowCoefficients() {
        QFETCH(int, type);
        QFETCH(int, index);
        QFETCH(double, expected);
        spectrum::Window window;
        // No expected coefficient is negative, so an entry that fillWindow() leaves unwritten
        // fails the check.
        window.fill(-1);
        spectrum::fillWindow(window, type);
        // An absolute tolerance is needed because some expected values are 0, where a sum such as
        // 0.42 - 0.5 + 0.08 can leave a rounding residue.
        QVERIFY2(std::abs(window[index] - expected) < 1e-12,
                 qPrintable(QString::number(window[index], 'g', 17)));
    }

    void valuesOverFrames_data() {
        QTest::addColumn<ScopeFrame>("frame");
        QTest::addColumn<int>("window");
        QTest::addColumn<spectrum::Options>("options");
        const ScopeFrame quiet = frameOf(silent(), silent());
        const ScopeFrame tones = frameOf(tone(10), tone(30, 60));
        // CH1 + i CH2 turning backwards: a single bin at -64.
        const ScopeFrame negative = frameOf(tone(-64), tone(-64, 100, 1));
        QTest::newRow("all 128") << quiet << 0 << options(true, true);
        QTest::newRow("all 128, log") << quiet << 0 << options(true, true, false, true);
        QTest::newRow("all 128, IQ log") << quiet << 2 << options(true, true, true, true, 64);
        // The channels differ in frequency and amplitude, so swapped or mixed channels would show.
        QTest::newRow("tones") << tones << 0 << options(true, true);
        QTest::newRow("tones, Hamming, log") << tones << 1 << options(true, true, false, true);
        QTest::newRow("tones, CH2 only") << tones << 3 << options(false, true);
        QTest::newRow("tones, CH1 only, Hann") << tones << 2 << options(true, false);
        QTest::newRow("IQ at offset 64") << negative << 0 << options(true, true, true, false, 64);
        // Without an offset only bins 0 to 127 are visible, so the tone in bin 192 is out of view
        // and the list stays close to zero.
        QTest::newRow("IQ at offset 0") << negative << 0 << options(true, true, true, false, 0);
        QTest::newRow("IQ at offset 127, log") << tones << 1 << options(true, true, true, true, 127);
        QTest::newRow("from sample 40, Blackman") << tones << 3 << options(true, true, false, false, 0, 40);
    }
    void valuesOverFrames() {
        QFETCH(ScopeFrame, frame);
        QFETCH(int, window);
        QFETCH(spectrum::Options, options);
        spectrum::Window coefficients;
        spectrum::fillWindow(coefficients, window);
        spectrum::Values values;
        values.second << 1 << 2; // whatever an earlier redraw left
        spectrum::compute(frame, coefficients, options, values);
        // Compares both lists in every row, including the ones expected to be empty, such as CH2
        // when only CH1 is on.
        const spectrum::Values expected = expectedValues(frame, window, options);
        compareLists(values.first, expected.first);
        compareLists(values.second, expected.second);
    }

    // The peaks a user sees: 10 cycles at key 20; in IQ at offset 64, bin
    // -64 (192) at key 0.
    void peaksLandOnTheirKeys() {
        spectrum::Window flat;
        spectrum::fillWindow(flat, 0);
        spectrum::Values values;
        spectrum::compute(frameOf(tone(10), silent()), flat, options(true, true), values);
        QList<double> keys;
        // Given 256, the 128 keys lie 2 apart from 0 to 254, which puts bin 10 at key 20.
        spectrum::binKeys(256, keys);
        QCOMPARE(keys.size(), 128);
        QCOMPARE(keys.back(), 254.0);
        QCOMPARE(keys[peakOf(values.first)], 20.0);
        // Exact zeros can be expected: each silent sample minus 128 is 0, so no rounding arises.
        QCOMPARE(values.second, QList<double>(128, 0.0));

        // Reuses the lists filled above, so compute() has to replace the first and empty the
        // second.
        spectrum::compute(frameOf(tone(-64), tone(-64, 100, 1)), flat, options(true, true, true, false, 64),
                          values);
        QCOMPARE(peakOf(values.first), 0);
        QVERIFY(values.second.isEmpty());
        // 256 x 100 x 0.05 for a full-scale bin.
        QVERIFY(std::abs(values.first[0] - 1280) < 5);
    }

    // The transform starts at the oldest sample only in roll mode at a slow
    // time base: Hann is 0 at the first point, so an impulse there vanishes.
    void rollModeStartsAtTheWriteIndex_data() {
        QTest::addColumn<int>("timeBase");
        QTest::addColumn<bool>("roll");
        QTest::addColumn<int>("first");
        // The last column is the write index 40 when it should be used, and 0 otherwise. The rows
        // place the change between time bases 10 and 15 without fixing where.
        QTest::newRow("slow, roll") << 15 << true << 40;
        QTest::newRow("slow, no roll") << 15 << false << 0;
        QTest::newRow("fast, roll") << 10 << true << 0;
        QTest::newRow("slowest, roll") << 21 << true << 40;
    }
    void rollModeStartsAtTheWriteIndex() {
        QFETCH(int, timeBase);
        QFETCH(bool, roll);
        QFETCH(int, first);
        QCOMPARE(spectrum::firstSample(timeBase, roll, 40), first);
        spectrum::Window hann;
        spectrum::fillWindow(hann, 2);
        spectrum::Values values;
        // One sample stands 100 above the zero level. Read from 40, it meets the Hann coefficient
        // 0 and every bin is exactly 0. Read from 0, it meets about 0.224 at position 40, so every
        // bin shows about 100 x 0.224 x 1.414 x 0.05 = 1.58.
        const ScopeFrame impulse = frameOf([](int i) { return i == 40 ? 228 : 128; }, silent());
        spectrum::compute(impulse, hann, options(true, false, false, false, 0, first), values);
        const bool vanished = values.first == QList<double>(128, 0.0);
        QCOMPARE(vanished, first == 40);
    }
};

// Runs without an application object, since these tests only calculate and need neither widgets
// nor an event loop.
QTEST_APPLESS_MAIN(TestSpectrum)
#include "tst_spectrum.moc"
