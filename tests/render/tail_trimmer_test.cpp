// The trimming of an open-ended tail in process: quiet stretches pass on
// exactly as rendered once the tail goes on, however long they are (the
// long ones wait in a scratch file), and the last one is dropped.
#include "tools/render/exit_status.h"
#include "tools/render/tail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quenvale::render::RenderError;
using quenvale::render::SilenceTrimmer;
using quenvale::render::StereoSink;

class Collected final : public StereoSink {
public:
    void write(const float* left, const float* right, int32_t frames) override {
        append(left, right, frames);
    }
    void write(const double* left, const double* right, int32_t frames) override {
        append(left, right, frames);
    }
    std::vector<double> left, right;

private:
    template <typename Sample> void append(const Sample* l, const Sample* r, int32_t frames) {
        left.insert(left.end(), l, l + frames);
        right.insert(right.end(), r, r + frames);
    }
};

// Frame i of a tail: loud where `loud` says, else a quiet value that differs
// from frame to frame and between the channels.
template <typename Sample> struct Tail {
    std::vector<Sample> left, right;
    explicit Tail(const std::vector<bool>& loud) {
        for (size_t i = 0; i < loud.size(); ++i) {
            const Sample quiet = static_cast<Sample>(1e-7 * static_cast<double>(i % 97));
            left.push_back(loud[i] ? Sample(0.5) : quiet);
            right.push_back(loud[i] ? Sample(-0.25) : -quiet);
        }
    }
};

template <typename Sample>
void feed(const Tail<Sample>& tail, SilenceTrimmer<Sample>& trimmer, StereoSink& sink,
          int32_t block) {
    for (size_t start = 0; start < tail.left.size(); start += static_cast<size_t>(block)) {
        const auto frames = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(block), tail.left.size() - start));
        trimmer.take(tail.left.data() + start, tail.right.data() + start, frames, sink);
    }
}

template <typename Sample> void expectTrimmedExactly() {
    // Loud frames at 0 and after 3.5 scratch pieces' worth of quiet, then a
    // last quiet stretch that never ends.
    constexpr size_t kQuiet = SilenceTrimmer<Sample>::kHeldInMemory * 7 / 2;
    std::vector<bool> loud(1 + kQuiet + 1 + 5000, false);
    loud[0] = true;
    loud[1 + kQuiet] = true;
    const Tail<Sample> tail(loud);
    for (const int32_t block : {512, 4093, 65536}) {
        SCOPED_TRACE(block);
        SilenceTrimmer<Sample> trimmer(1 << 30);
        Collected sink;
        feed(tail, trimmer, sink, block);
        EXPECT_FALSE(trimmer.silentLongEnough());
        ASSERT_EQ(sink.left.size(), kQuiet + 2);
        for (size_t i = 0; i < sink.left.size(); ++i) {
            ASSERT_EQ(sink.left[i], static_cast<double>(tail.left[i])) << i;
            ASSERT_EQ(sink.right[i], static_cast<double>(tail.right[i])) << i;
        }
    }
}

TEST(TailTrimmer, QuietStretchesOfAnyLengthPassOnExactlyAndTheLastIsDropped) {
    expectTrimmedExactly<float>();
    expectTrimmedExactly<double>();
}

TEST(TailTrimmer, ALongEnoughQuietStretchEndsTheTailWhereverItIsKept) {
    for (const int64_t settle : {int64_t{1000}, int64_t{200000}}) {
        SilenceTrimmer<double> trimmer(settle);
        Collected sink;
        const Tail<double> tail(std::vector<bool>(static_cast<size_t>(settle) - 1, false));
        feed(tail, trimmer, sink, 512);
        EXPECT_FALSE(trimmer.silentLongEnough()) << settle;
        const double quiet[1] = {0.0};
        trimmer.take(quiet, quiet, 1, sink);
        EXPECT_TRUE(trimmer.silentLongEnough()) << settle;
        EXPECT_TRUE(sink.left.empty());
    }
}

TEST(TailTrimmer, AScratchFolderThatCannotTakeTheStretchIsAWriteFailure) {
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    setenv("TMPDIR", "/nonexistent/quenvale-scratch", 1);
    SilenceTrimmer<float> trimmer(1 << 30);
    Collected sink;
    const Tail<float> tail(std::vector<bool>(SilenceTrimmer<float>::kHeldInMemory + 1, false));
    try {
        feed(tail, trimmer, sink, 512);
        ADD_FAILURE() << "no error";
    } catch (const RenderError& error) {
        EXPECT_EQ(static_cast<int>(error.status()), 6);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/quenvale-scratch"),
                  std::string::npos)
            << error.what();
    }
    previous ? setenv("TMPDIR", kept.c_str(), 1) : unsetenv("TMPDIR");
}

} // namespace
