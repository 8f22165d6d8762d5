// When a response being rendered counts as decayed.
#include "tools/analysis/decay_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using quenvale::analysis::DecayWatch;

// An exponential decay of `dbPerFrame` from `peakDb`, after `delay` silent
// frames, on the left channel only.
DecayWatch watch(int delay, double peakDb, double dbPerFrame, int frames) {
    DecayWatch watcher;
    for (int i = 0; i < frames; ++i) {
        const double level = peakDb - dbPerFrame * (i - delay);
        watcher.take(i < delay ? 0.0 : std::pow(10.0, level / 20.0) * (i % 2 ? -1.0 : 1.0), 0.0);
    }
    return watcher;
}

TEST(DecayWatch, ALoudResponseEndsNinetyDecibelsBelowItsPeak) {
    // From -6 dBFS at frame 100, 1 dB per frame: -96 dBFS is frame 190.
    const DecayWatch loud = watch(100, -6.0, 1.0, 400);
    EXPECT_EQ(loud.audibleLength(), 191);
    EXPECT_EQ(loud.quietFrames(), 400 - 191);
}

TEST(DecayWatch, AQuietResponseEndsAtTheAbsoluteFloor) {
    // From -60 dBFS, 90 dB down would be -150 dBFS; the floor of -130 comes first.
    const DecayWatch quiet = watch(0, -60.0, 0.5, 400);
    EXPECT_EQ(quiet.audibleLength(), 141);
}

TEST(DecayWatch, TheLouderOfBothChannelsCountsAndSilenceNeverStarts) {
    DecayWatch watcher;
    for (int i = 0; i < 50; ++i) {
        watcher.take(0.0, 0.0);
    }
    EXPECT_EQ(watcher.audibleLength(), 0);
    watcher.take(0.0, -0.5);
    watcher.take(1e-5, 0.0); // -100 dBFS: 94 dB below the peak, decayed
    watcher.take(0.0, 2e-5); // -94 dBFS: 88 dB below, not yet
    watcher.take(0.0, 0.0);
    EXPECT_EQ(watcher.audibleLength(), 53);
    EXPECT_EQ(watcher.quietFrames(), 1);
}

} // namespace
