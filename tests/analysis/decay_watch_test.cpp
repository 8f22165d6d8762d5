// When a response being rendered has decayed, and how much of it to keep.
#include "tools/analysis/decay_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using quenvale::analysis::DecayWatch;

constexpr double kRate = 1000.0; // 100-frame level windows
constexpr int64_t kSettle = 2000;

double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

// Feeds `frames` frames of level(i) dBFS, alternating in sign, on the left
// channel (the right one silent); -inf is exact silence.
DecayWatch watch(int frames, const std::function<double(int)>& level) {
    DecayWatch watcher(kRate, kSettle);
    for (int i = 0; i < frames && !watcher.finished(); ++i) {
        watcher.take(fromDb(level(i)) * (i % 2 ? -1.0 : 1.0), 0.0);
    }
    return watcher;
}

TEST(DecayWatch, ADecayEndsNinetyDecibelsBelowItsPeakOnceQuietLongEnough) {
    // From -6 dBFS at frame 100, 0.1 dB per frame: -96 dBFS is frame 1000;
    // a ninth more follows, to make the last tenth.
    const DecayWatch loud =
        watch(10000, [](int i) { return i < 100 ? -HUGE_VAL : -6.0 - 0.1 * (i - 100); });
    EXPECT_TRUE(loud.finished());
    EXPECT_EQ(loud.keptLength(), 1001 + 112);
}

TEST(DecayWatch, ADecayOntoASteadyFloorEndsWhereTheFloorBegins) {
    // -50 dBFS falling 0.05 dB per frame onto a floor at -130 dBFS (frame
    // 1600), which is never 90 dB below the peak; then a ninth of that.
    const DecayWatch quiet = watch(10000, [](int i) { return std::max(-50.0 - 0.05 * i, -130.0); });
    EXPECT_TRUE(quiet.finished());
    EXPECT_NEAR(static_cast<double>(quiet.keptLength()) * 0.9, 1600.0, 100.0);
}

TEST(DecayWatch, NeitherASustainNorPausesBetweenEchoesNorSilenceEndIt) {
    const DecayWatch sustained = watch(10000, [](int i) { return -50.0 - 0.0001 * i; });
    EXPECT_FALSE(sustained.finished());
    EXPECT_EQ(sustained.keptLength(), 10000);

    // Echoes 30 dB apart every 1.5 s: each lull is quiet but shorter than
    // the settling time.
    const DecayWatch echoes = watch(9000, [](int i) {
        const int echo = i / 1500;
        return i % 1500 < 200 ? -40.0 - 5.0 * echo : -100.0;
    });
    EXPECT_FALSE(echoes.finished());

    DecayWatch silent(kRate, kSettle);
    for (int i = 0; i < 1000; ++i) {
        silent.take(0.0, 0.0);
    }
    EXPECT_FALSE(silent.finished());
    EXPECT_EQ(silent.keptLength(), 1000);
}

TEST(DecayWatch, TheLouderChannelSetsThePeak) {
    DecayWatch watcher(kRate, kSettle);
    watcher.take(0.0, -0.5);
    watcher.take(1e-5, 0.0); // -100 dBFS: 94 dB below the peak
    watcher.take(0.0, 2e-5); // -94 dBFS: 88 dB below, still part of the decay
    for (int i = 0; i < kSettle; ++i) {
        watcher.take(0.0, 0.0);
    }
    EXPECT_TRUE(watcher.finished());
    EXPECT_EQ(watcher.keptLength(), 3 + 1);
}

} // namespace
