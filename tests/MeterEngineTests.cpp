#include "analysis/MeterEngine.h"
#include "MeterReference.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
    using Signal = std::vector<std::vector<float>>;   // [channel][sample]

    // A sine of `amplitude` (linear peak) starting at `phaseDeg`, on `channels`.
    Signal sine (double rate, double freq, double amplitude, double seconds, int channels = 2, double phaseDeg = 0.0)
    {
        const auto n = (size_t) std::llround (seconds * rate);
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
            x[i] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * freq * (double) i / rate + phaseDeg * std::numbers::pi / 180.0));
        return Signal ((size_t) channels, x);
    }

    double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

    // Consecutive 1 kHz sine sections of the given levels (dBFS) and lengths (s).
    Signal sections (double rate, std::initializer_list<std::pair<double, double>> parts)
    {
        Signal out (2);
        for (const auto& [db, seconds] : parts)
        {
            const auto s = sine (rate, 1000.0, dbToGain (db), seconds);
            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), s[(size_t) c].begin(), s[(size_t) c].end());
        }
        return out;
    }

    Signal pinkNoise (double rate, double seconds, double gain, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> white (-1.0, 1.0);
        Signal out (2, std::vector<float> ((size_t) std::llround (seconds * rate)));
        for (auto& ch : out)
        {
            // A sum of one-pole lowpasses with a -3 dB per octave slope.
            double b[7] {};
            for (auto& x : ch)
            {
                const auto w = white (random);
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                x = (float) (gain * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362) * 0.11);
                b[6] = w * 0.115926;
            }
        }
        return out;
    }

    int capacityFor (const Signal& s, double rate) { return OvMeterEngine::capacityFor ((juce::int64) s[0].size(), rate); }

    // Runs a fresh engine over the signal in chunks of `chunk` frames, to its end.
    std::unique_ptr<OvMeterEngine> analyse (const Signal& s, double rate, int chunk = 32768, int capacity = -1)
    {
        auto engine = std::make_unique<OvMeterEngine>();
        const auto channels = (int) s.size();
        engine->prepare (rate, channels, capacity < 0 ? capacityFor (s, rate) : capacity);

        const auto length = (int) s[0].size();
        for (int start = 0; start < length; start += chunk)
        {
            const float* ptrs[OvMeterEngine::maxChannels];
            for (int c = 0; c < channels; ++c)
                ptrs[c] = s[(size_t) c].data() + start;
            engine->process (ptrs, channels, std::min (chunk, length - start));
        }
        engine->finish();
        return engine;
    }

    float lastPoint (const OvMeterEngine& e, int measure) { return e.series[(size_t) measure][(size_t) e.pointCount - 1]; }
}

TEST (MeterEngine, KWeightingAt48kHz)
{
    const auto shelf = OvBiquad::kWeightingShelf (48000.0);
    const auto highPass = OvBiquad::kWeightingHighPass (48000.0);
    const double expected[2][5] = {
        { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 },
        { 0.99502992630005, -1.99005985260009, 0.99502992630005, -1.99004745483398, 0.99007225036621 },
    };
    int stage = 0;
    for (const auto& s : { shelf, highPass })
    {
        const double got[5] = { s.b0, s.b1, s.b2, s.a1, s.a2 };
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (got[i], expected[stage][i], 1e-12) << "stage " << stage << " coefficient " << i;
        ++stage;
    }
}

TEST (MeterEngine, QuasiPeakCalibrationAndSteps)
{
    struct Case { double rate, ms, decayExponent, attack; };
    const Case cases[] {
        { 48000.0, 5.0, -0.5882352941176471, 0.01525 },
        { 48000.0, 10.0, -0.42857142857142855, 0.00751 },
        { 44100.0, 5.0, -0.5882352941176471, 0.01655 },
        { 44100.0, 10.0, -0.42857142857142855, 0.00817 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (OvPpm::calibrate (c.rate, c.ms, std::pow (10.0, c.decayExponent / c.rate)), c.attack, 5e-5)
            << c.rate << " Hz, " << c.ms << " ms";

    // Too slow a rate or too short a burst: the meter follows rises at once.
    EXPECT_EQ (OvPpm::calibrate (11025.0, 5.0, 0.999), 1.0);

    const std::pair<double, int> steps[] { { 22050, 1 }, { 44100, 1 }, { 48000, 1 }, { 88200, 2 }, { 96000, 2 }, { 176400, 0 }, { 192000, 0 } };
    for (const auto& [rate, step] : steps)
        EXPECT_EQ (OvTruePeak::stepFor (rate), step) << rate;
}

TEST (MeterEngine, FullScaleSineReadsTheStandardLevels)
{
    // 0 dBFS 997 Hz at 48 kHz: about -0.04 LUFS (the high pass's numerator is
    // normalised, 0.04 dB below the standard's table), 0.00 dBFS RMS. A
    // one-channel source reads the same as the same signal on two channels.
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        const auto e = analyse (sine (48000.0, 997.0, 1.0, 5.0, channels), 48000.0);
        EXPECT_NEAR (lastPoint (*e, OvMeasure::lufsMomentary), -0.04, 0.01);
        EXPECT_NEAR (lastPoint (*e, OvMeasure::lufsShortTerm), -0.04, 0.01);
        EXPECT_NEAR (e->maxima[OvMeasure::lufsIntegrated], -0.04, 0.01);
        EXPECT_NEAR (lastPoint (*e, OvMeasure::rms50ms), 0.0, 0.01);   // 49.85 periods: a little ripple
        EXPECT_NEAR (lastPoint (*e, OvMeasure::rms300ms), 0.0, 0.005);
        EXPECT_NEAR (e->maxima[OvMeasure::rmsIntegrated], 0.0, 0.005);
        EXPECT_NEAR (e->maxima[OvMeasure::truePeak], 0.0, 0.01);
    }
}

TEST (MeterEngine, TruePeakByRate)
{
    // A full-scale 12 kHz sine sampled at ±45°: sample peaks at -3.01 dB.
    const auto at48 = analyse (sine (48000.0, 12000.0, 1.0, 1.0, 2, 45.0), 48000.0);
    EXPECT_NEAR (at48->maxima[OvMeasure::truePeak], 0.08, 0.03);

    // At 192 kHz "True" is the sample peak itself.
    const auto s192 = sine (192000.0, 12000.0, 1.0, 1.0, 2, 45.0);
    float samplePeak = 0.0f;
    for (const auto x : s192[0])
        samplePeak = std::max (samplePeak, std::abs (x));
    EXPECT_FLOAT_EQ (analyse (s192, 192000.0)->maxima[OvMeasure::truePeak], 20.0f * std::log10 (samplePeak));
}

// The true peak computes exactly only the values that can be a block's
// largest, chosen by how far a cheaper estimate can be off. Signals where that
// choice is hard: near-ties at the precision's limit, tiny and huge levels,
// a jump in level inside a block, an impulse. Every block's raw value must be
// the definition's (each phase the double sum of its taps in order).
TEST (MeterEngine, TruePeakOfEveryBlockIsTheDefinitions)
{
    std::mt19937 random (11);
    const auto noise = [&] (double level, size_t n)
    {
        std::normal_distribution<double> normal (0.0, level);
        std::vector<float> x (n);
        for (auto& v : x)
            v = (float) normal (random);
        return x;
    };
    const auto nearTies = [&] (size_t n)
    {
        // Every twelfth sample's phase 1 sums its taps at one sign each, so
        // that it nears the largest a value can be; the inputs differ by a
        // few units of the last place, and so do those values: many near-ties.
        std::uniform_int_distribution<int> ulps (-4, 4);
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
        {
            const auto sign = OvTruePeak::coef[1][11 - i % 12] < 0.0 ? -1.0f : 1.0f;
            x[i] = sign * 0.45f * (1.0f + (float) ulps (random) * 0x1p-24f);
        }
        return x;
    };

    struct Case { const char* name; std::vector<float> left, right; };
    const size_t n = 9000;
    std::vector<Case> cases {
        { "near ties", nearTies (n), nearTies (n) },
        { "noise", noise (0.3, n), noise (0.1, n) },
        { "tiny (subnormal)", noise (1.0e-40, n), noise (1.0e-44, n) },
        { "tiny", noise (1.0e-30, n), noise (1.0e-36, n) },
        { "huge", noise (1.0e31, n), noise (1.0e37, n) },
        { "at the float range's end", noise (1.0e38, n), noise (3.0e38, n) },
        { "impulse", std::vector<float> (n), std::vector<float> (n, 0.25f) },
    };
    cases.back().left[1234] = 1.0f;
    {
        // Silence, then a loud stretch from the middle of a block, then quiet.
        auto jump = noise (1.0e-3, n);
        for (size_t i = 3000; i < 3100; ++i)
            jump[i] = (float) ((i % 2 == 0 ? 1.0 : -1.0) * 2.0e30);
        std::fill (jump.begin(), jump.begin() + 1500, 0.0f);
        cases.push_back ({ "jump", jump, noise (1.0, n) });
    }

    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            OvMeterEngine engine;
            engine.prepare (rate, 2, OvMeterEngine::capacityFor ((juce::int64) n, rate));
            const auto step = OvTruePeak::stepFor (rate);

            // The definition, block by block.
            std::vector<std::array<float, 2>> expected;
            for (size_t b = 0; (b + 1) * (size_t) engine.blockSize <= n; ++b)
            {
                std::array<float, 2> highest {};
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& x = ch == 0 ? c.left : c.right;
                    for (auto i = b * (size_t) engine.blockSize; i < (b + 1) * (size_t) engine.blockSize; ++i)
                    {
                        auto v = std::abs (x[i]);
                        for (int p = 0; step != 0 && p < 4; p += step)
                        {
                            double acc = 0.0;
                            for (int k = 0; k < 12; ++k)
                                acc += OvTruePeak::coef[p][k] * ((long) i - k < 0 ? 0.0 : (double) x[i - (size_t) k]);
                            v = std::max (v, std::abs ((float) acc));
                        }
                        highest[(size_t) ch] = std::max (highest[(size_t) ch], v);
                    }
                }
                expected.push_back (highest);
            }

            // The engine's, in passes of uneven length.
            std::vector<std::array<float, 2>> got;
            for (size_t start = 0, pass = 1; start < n; start += pass, pass = pass * 3 % 1019 + 1)
            {
                pass = std::min (pass, n - start);
                const float* x[2] { c.left.data() + start, c.right.data() + start };
                engine.meterPeaks (x, 2, (int) pass);
                for (int b = 0; b < engine.peaks.blocks.closedCount; ++b)
                {
                    const auto& peaks = engine.peaks.blocks.closed[(size_t) b].truePeak;
                    got.push_back ({ peaks[0], peaks[1] });
                }
            }

            ASSERT_EQ (got.size(), expected.size());
            for (size_t b = 0; b < got.size(); ++b)
                for (size_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (got[b][ch], expected[b][ch]) << "block " << b << ", channel " << ch;
        }
    }
}

TEST (MeterEngine, WindowsFillInAtTheirBlocks)
{
    const auto e = analyse (sine (48000.0, 1000.0, 0.5, 4.0), 48000.0, 1000);
    const auto& M = e->series[OvMeasure::lufsMomentary];
    const auto& S = e->series[OvMeasure::lufsShortTerm];
    const auto& I = e->series[OvMeasure::lufsIntegrated];
    const auto& R50 = e->series[OvMeasure::rms50ms];
    const auto& R300 = e->series[OvMeasure::rms300ms];

    // Point k closes block k + 1.
    EXPECT_EQ (M[38], -120.0f);
    EXPECT_GT (M[39], -120.0f);
    EXPECT_EQ (S[298], -120.0f);
    EXPECT_GT (S[299], -120.0f);
    EXPECT_EQ (R50[3], -120.0f);
    EXPECT_GT (R50[4], -120.0f);
    EXPECT_EQ (R300[28], -120.0f);
    EXPECT_GT (R300[29], -120.0f);
    EXPECT_GT (e->series[OvMeasure::rmsIntegrated][0], -120.0f);

    // Integrated changes only on blocks 40, 50, 60, ... and holds between.
    EXPECT_EQ (I[38], -120.0f);
    EXPECT_GT (I[39], -120.0f);
    for (int k = 40; k < e->pointCount; ++k)
        if ((k + 1) % 10 != 0)
            ASSERT_EQ (I[(size_t) k], I[(size_t) k - 1]) << k;
}

TEST (MeterEngine, CapacityIsOneSecondMoreThanTheInput)
{
    EXPECT_EQ (OvMeterEngine::capacityFor (12000, 48000.0), 126);      // 0.25 s
    EXPECT_EQ (OvMeterEngine::capacityFor (441000, 44100.0), 1101);    // 10 s
    EXPECT_EQ (OvMeterEngine::capacityFor (504000, 48000.0), 1151);    // 10.5 s
}

TEST (MeterEngine, SilenceAndShortInputsReadNoValue)
{
    const auto silent = analyse (Signal (2, std::vector<float> (48000 * 2)), 48000.0);
    EXPECT_EQ (silent->pointCount, 200);
    for (int m = 0; m < OvMeasure::count; ++m)
    {
        EXPECT_EQ (silent->maxima[(size_t) m], -120.0f) << m;
        for (int k = 0; k < silent->pointCount; ++k)
            ASSERT_EQ (silent->series[(size_t) m][(size_t) k], -120.0f) << m << ":" << k;
    }

    // 0.25 s at 48 kHz: 25 points, no loudness yet.
    const auto shortOne = analyse (sine (48000.0, 1000.0, 0.5, 0.25), 48000.0, 32768, 126);
    EXPECT_EQ (shortOne->pointCount, 25);
    EXPECT_EQ (shortOne->maxima[OvMeasure::lufsMomentary], -120.0f);
    EXPECT_EQ (shortOne->maxima[OvMeasure::lufsIntegrated], -120.0f);
    EXPECT_GT (shortOne->maxima[OvMeasure::rms50ms], -120.0f);
}

TEST (MeterEngine, PointsPastCapacityAreDroppedButMaximaCount)
{
    // Quiet, then loud after the series is full.
    auto s = sections (48000.0, { { -40.0, 1.0 }, { -6.0, 1.0 } });
    const auto e = analyse (s, 48000.0, 32768, 50);
    EXPECT_EQ (e->pointCount, 50);
    EXPECT_LT (e->series[OvMeasure::truePeak][49], -30.0f);
    EXPECT_NEAR (e->maxima[OvMeasure::truePeak], -6.0, 0.1);
    EXPECT_EQ (e->gating.count, 50 / 10 + 2);   // the store is full too
}

TEST (MeterEngine, ResultsDoNotDependOnChunking)
{
    const auto s = pinkNoise (44100.0, 6.0, 0.5, 3);
    const auto whole = analyse (s, 44100.0, (int) s[0].size());

    for (const int chunk : { 1, 7, 441, 1000, 32768 })
    {
        const auto split = analyse (s, 44100.0, chunk);
        ASSERT_EQ (split->pointCount, whole->pointCount);
        for (int m = 0; m < OvMeasure::count; ++m)
        {
            EXPECT_EQ (split->maxima[(size_t) m].load(), whole->maxima[(size_t) m].load()) << "chunk " << chunk;
            EXPECT_EQ (split->series[(size_t) m], whole->series[(size_t) m]) << "chunk " << chunk << ", measure " << m;
        }
    }
}

TEST (MeterEngine, MatchesTheLiteralArithmeticBitForBit)
{
    // Every rate and channel count, on noise with loud and silent stretches.
    const double rates[] { 22050, 44100, 48000, 88200, 96000, 176400, 192000 };
    unsigned seed = 1;

    for (const auto rate : rates)
    {
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " channels");
            auto s = pinkNoise (rate, 4.5, 1.5, seed++);
            s.resize ((size_t) channels);
            for (auto& ch : s)
                std::fill (ch.begin() + (long) ch.size() / 3, ch.begin() + (long) ch.size() / 2, 0.0f);

            const auto capacity = capacityFor (s, rate);
            const auto engine = analyse (s, rate, 10007, capacity);

            ovtest::ReferenceMeter reference (rate, channels, capacity);
            const float* ptrs[2] = { s[0].data(), s[(size_t) channels - 1].data() };
            for (int i = 0; i < (int) s[0].size(); ++i)
                reference.frame (ptrs, i);
            reference.finish();

            ASSERT_EQ (engine->pointCount, reference.points);
            for (int m = 0; m < OvMeasure::count; ++m)
            {
                EXPECT_EQ (engine->maxima[(size_t) m].load(), reference.maxima[m]) << "measure " << m;
                for (int k = 0; k < engine->pointCount; ++k)
                    ASSERT_EQ (engine->series[(size_t) m][(size_t) k], reference.series[(size_t) m][(size_t) k])
                        << "measure " << m << ", point " << k;
            }
        }
    }
}

TEST (MeterEngine, IndexedGatingEqualsTheRescan)
{
    // Long random sequences of gating blocks: loud and quiet programme, blocks
    // below -70 LUFS that can pass only the relative gate, runs of silence
    // and repeated values.
    struct Case { const char* what; double lowDb, highDb; double silenceChance; };
    const Case cases[] {
        { "programme", -40.0, 0.0, 0.05 },
        { "very quiet, around the absolute gate", -85.0, -55.0, 0.1 },
        { "mostly silence", -30.0, -10.0, 0.7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::mt19937 random (42);
        std::uniform_real_distribution<double> level (c.lowDb, c.highDb), chance (0.0, 1.0);

        OvGating gating;
        gating.prepare (20000);
        double repeated = 0.0;

        for (int i = 0; i < 20000; ++i)
        {
            double ms = 0.0;
            const auto r = chance (random);
            if (r < c.silenceChance)
                ms = 0.0;
            else if (r < c.silenceChance + 0.05 && repeated > 0.0)
                ms = repeated;
            else
                repeated = ms = std::pow (10.0, (level (random) + 0.691) / 10.0);

            gating.add (ms);
            const auto indexed = gating.mean();
            const auto rescan = gating.meanByRescan();
            if (rescan < 0.0)
                ASSERT_EQ (indexed, rescan) << i;
            else
                ASSERT_NEAR (indexed / rescan, 1.0, 1e-9) << i;
        }
    }

    // A block must pass both gates: in very quiet material the relative gate
    // lies below -70 LUFS, and blocks between the two are still left out.
    OvGating quiet;
    quiet.prepare (10);
    const auto lufs = [] (double db) { return std::pow (10.0, (db + 0.691) / 10.0); };
    quiet.add (lufs (-65.0));
    quiet.add (lufs (-72.0));
    EXPECT_EQ (quiet.mean(), lufs (-65.0));
    EXPECT_EQ (quiet.meanByRescan(), lufs (-65.0));
}

TEST (MeterEngine, EbuTech3341Conformance)
{
    constexpr double rate = 48000.0;

    struct Loudness { const char* what; Signal signal; double expected; bool checkWindows; };
    const Loudness loudness[] {
        { "case 1", sections (rate, { { -23.0, 20.0 } }), -23.0, true },
        { "case 2", sections (rate, { { -33.0, 20.0 } }), -33.0, true },
        { "case 3", sections (rate, { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }), -23.0, false },
        { "case 4", sections (rate, { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }), -23.0, false },
        { "case 5", sections (rate, { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }), -23.0, false },
    };

    for (const auto& c : loudness)
    {
        SCOPED_TRACE (c.what);
        const auto e = analyse (c.signal, rate);
        EXPECT_NEAR (e->maxima[OvMeasure::lufsIntegrated], c.expected, 0.1);
        if (c.checkWindows)
        {
            EXPECT_NEAR (lastPoint (*e, OvMeasure::lufsMomentary), c.expected, 0.1);
            EXPECT_NEAR (lastPoint (*e, OvMeasure::lufsShortTerm), c.expected, 0.1);
        }
    }

    struct Peak { const char* what; double freq, phaseDeg, amplitude, expected; };
    const Peak peaks[] {
        { "case 15", 12000.0, 0.0, 0.5, -6.0 },
        { "case 16", 12000.0, 45.0, 0.5, -6.0 },
        { "case 17", 8000.0, 60.0, 0.5, -6.0 },
        { "case 18", 6000.0, 67.5, 0.5, -6.0 },
        { "case 19", 12000.0, 45.0, 1.41, 3.0 },
    };

    for (const auto& c : peaks)
    {
        SCOPED_TRACE (c.what);
        // Faded in over 20 ms: an abrupt start would make the interpolator
        // ring above the steady level the case is about.
        auto s = sine (rate, c.freq, c.amplitude, 2.0, 2, c.phaseDeg);
        const int fade = (int) (0.02 * rate);
        for (auto& ch : s)
            for (int i = 0; i < fade; ++i)
                ch[(size_t) i] *= (float) (0.5 - 0.5 * std::cos (std::numbers::pi * i / fade));
        const auto tp = analyse (s, rate)->maxima[OvMeasure::truePeak].load();
        EXPECT_GE (tp, c.expected - 0.4);
        EXPECT_LE (tp, c.expected + 0.2);
    }
}

TEST (MeterEngine, IntegratedLoudnessAgreesWithLibebur128)
{
    // Our high pass reads 0.04 dB below meters that use the standard's table.
    constexpr double offset = -0.04;

    struct Case { const char* what; double rate; Signal signal; double tolerance = 0.06; };
    const Case cases[] {
        { "997 Hz -20 dBFS, 44.1 kHz", 44100.0, sine (44100.0, 997.0, dbToGain (-20.0), 10.0) },
        { "997 Hz -20 dBFS, 48 kHz", 48000.0, sine (48000.0, 997.0, dbToGain (-20.0), 10.0) },
        { "100 Hz -12 dBFS, 48 kHz", 48000.0, sine (48000.0, 100.0, dbToGain (-12.0), 10.0) },
        { "5 kHz -30 dBFS, 44.1 kHz", 44100.0, sine (44100.0, 5000.0, dbToGain (-30.0), 10.0) },
        { "pink noise, 44.1 kHz", 44100.0, pinkNoise (44100.0, 20.0, 0.3, 11) },
        { "pink noise, 48 kHz", 48000.0, pinkNoise (48000.0, 20.0, 0.3, 12) },
        // Quiet material: the relative gate lies below -70 LUFS, and the
        // -73 dBFS stretch fails the absolute gate (about -64.05 LUFS; -68.7
        // if it were let through).
        { "-64 then -73 dBFS, 48 kHz", 48000.0, sections (48000.0, { { -64.0, 10.0 }, { -73.0, 30.0 } }), 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ours = analyse (c.signal, c.rate)->maxima[OvMeasure::lufsIntegrated].load();

        auto* state = ebur128_init (2, (unsigned long) c.rate, EBUR128_MODE_I);
        std::vector<float> interleaved;
        for (size_t i = 0; i < c.signal[0].size(); ++i)
        {
            interleaved.push_back (c.signal[0][i]);
            interleaved.push_back (c.signal[1][i]);
        }
        ebur128_add_frames_float (state, interleaved.data(), c.signal[0].size());
        double theirs = 0.0;
        ebur128_loudness_global (state, &theirs);
        ebur128_destroy (&state);

        EXPECT_NEAR (ours, theirs + offset, c.tolerance) << "ours " << ours << ", libebur128 " << theirs;
    }
}

TEST (MeterEngine, LoudnessRangeOfTheStandardsTones)
{
    constexpr double rate = 48000.0;
    const auto rangeOf = [] (const Signal& s) { return ovLoudnessRange (analyse (s, rate)->series[OvMeasure::lufsShortTerm]); };

    struct Case { const char* what; Signal signal; double expected; };
    const Case cases[] {
        { "-20 then -30", sections (rate, { { -20.0, 20.0 }, { -30.0, 20.0 } }), 10.0 },
        { "-20 then -15", sections (rate, { { -20.0, 20.0 }, { -15.0, 20.0 } }), 5.0 },
        { "-40 then -20", sections (rate, { { -40.0, 20.0 }, { -20.0, 20.0 } }), 20.0 },
        { "-50, -35, -20, -35, -50: the quietest below the relative gate",
          sections (rate, { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }), 15.0 },
        { "one level throughout", sections (rate, { { -23.0, 10.0 } }), 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto range = rangeOf (c.signal);
        ASSERT_TRUE (range.has_value());
        EXPECT_NEAR (*range, c.expected, 0.1);
    }

    // Nothing passes the gates: silence, -75 dBFS, and a file shorter than
    // the 3 s window.
    EXPECT_FALSE (rangeOf (sections (rate, { { -300.0, 10.0 } })).has_value());
    EXPECT_FALSE (rangeOf (sections (rate, { { -75.0, 10.0 } })).has_value());
    EXPECT_FALSE (rangeOf (sections (rate, { { -20.0, 2.5 } })).has_value());
}

TEST (MeterEngine, LoudnessRangeAgreesWithLibebur128)
{
    // Pink noise whose level steps every 10 s. libebur128 takes a short-term
    // value each second, we take one each 10 ms: the percentiles must fall
    // on the steady plateaus, not on the 3 s ramps between them, to compare.
    constexpr double rate = 48000.0;
    Signal s (2);
    unsigned seed = 21;
    for (const auto db : { -20.0, -32.0, -26.0, -38.0, -23.0, -29.0 })
    {
        const auto step = pinkNoise (rate, 10.0, 0.3 * dbToGain (db + 20.0), seed++);
        for (int c = 0; c < 2; ++c)
            s[(size_t) c].insert (s[(size_t) c].end(), step[(size_t) c].begin(), step[(size_t) c].end());
    }

    const auto ours = ovLoudnessRange (analyse (s, rate)->series[OvMeasure::lufsShortTerm]);
    ASSERT_TRUE (ours.has_value());

    auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_LRA);
    std::vector<float> interleaved;
    for (size_t i = 0; i < s[0].size(); ++i)
    {
        interleaved.push_back (s[0][i]);
        interleaved.push_back (s[1][i]);
    }
    ebur128_add_frames_float (state, interleaved.data(), s[0].size());
    double theirs = 0.0;
    ebur128_loudness_range (state, &theirs);
    ebur128_destroy (&state);

    EXPECT_GT (theirs, 15.0);   // the steps are there
    EXPECT_NEAR (*ours, theirs, 0.1) << "ours " << *ours << ", libebur128 " << theirs;
}
