#include "shell/plugin_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using quenvale::product::kDerez;
using quenvale::product::kDryWet;
using quenvale::product::kFilter;
using quenvale::product::kParameterCount;
using quenvale::product::kRegen;
using quenvale::shell::ParameterChange;
using quenvale::shell::PluginCore;

constexpr uint32_t kFrames = 256;

// Two cores that draw the same dither seeds.
std::unique_ptr<PluginCore> freshCore() {
    std::srand(7);
    return std::make_unique<PluginCore>();
}

// A block's changes as a host lists them.
class ListedChanges {
public:
    ListedChanges(std::initializer_list<ParameterChange> changes) : changes(changes) {}
    bool next(ParameterChange& change) {
        if (at == changes.size()) {
            return false;
        }
        change = changes[at++];
        return true;
    }

private:
    std::vector<ParameterChange> changes;
    size_t at = 0;
};

struct Stereo {
    std::vector<float> left = std::vector<float>(kFrames, 0.25f);
    std::vector<float> right = std::vector<float>(kFrames, -0.5f);
    template <typename Changes>
    bool run(PluginCore& core, uint32_t from, uint32_t frames, Changes&& changes) {
        const float* in[2] = {left.data() + from, right.data() + from};
        float* out[2] = {left.data() + from, right.data() + from};
        return core.run(in, out, frames, changes);
    }
};

// A change lands on its frame (one before the block's start on its first);
// one listed out of order lands where the block stands; one past the block's
// end after its last frame; an index outside the table changes nothing. The
// same audio as a host that cut the block at the changes and set each value
// between the pieces.
TEST(PluginCore, ABlockIsCutWhereItsParametersChange) {
    const auto changed = freshCore();
    Stereo split;
    ASSERT_TRUE(split.run(*changed, 0, kFrames,
                          ListedChanges{{-5, kDerez, 0.9},
                                        {100, kDryWet, 0.0},
                                        {50, kRegen, 1.0},
                                        {2, kParameterCount, 0.3},
                                        {kFrames + 10, kFilter, 0.2}}));

    const auto cut = freshCore();
    Stereo pieces;
    cut->setValue(kDerez, 0.9);
    pieces.run(*cut, 0, 100, quenvale::shell::NoChanges{});
    cut->setValue(kDryWet, 0.0);
    cut->setValue(kRegen, 1.0);
    pieces.run(*cut, 100, kFrames - 100, quenvale::shell::NoChanges{});
    cut->setValue(kFilter, 0.2);

    EXPECT_EQ(std::memcmp(split.left.data(), pieces.left.data(), kFrames * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(split.right.data(), pieces.right.data(), kFrames * sizeof(float)), 0);
    EXPECT_EQ(changed->values(), cut->values());
}

// Without all four channel arrays a block reads and writes no audio, but its
// changes still count, as a host's flush expects.
TEST(PluginCore, ABlockWithoutItsChannelsTakesOnlyTheChanges) {
    const auto core = freshCore();
    std::vector<float> channel(kFrames, 0.25f);
    for (int missing = 0; missing < 4; ++missing) {
        const float* in[2] = {channel.data(), channel.data()};
        float* out[2] = {channel.data(), channel.data()};
        if (missing < 2) {
            in[missing] = nullptr;
        } else {
            out[missing - 2] = nullptr;
        }
        EXPECT_FALSE(core->run(in, out, kFrames, ListedChanges{{10, kRegen, 0.1 * missing}}));
        EXPECT_EQ(core->value(kRegen), static_cast<float>(0.1 * missing));
    }
    EXPECT_FALSE(core->run<float>(nullptr, nullptr, kFrames, ListedChanges{{0, kDryWet, 1.0}}));
    EXPECT_EQ(core->value(kDryWet), 1.0f);
    EXPECT_EQ(channel, std::vector<float>(kFrames, 0.25f));
}

// A block of no frames touches no audio, so empty buffers (a host's empty
// vectors) are no fault: it runs, taking its changes.
TEST(PluginCore, ABlockOfNoFramesNeedsNoChannels) {
    const auto core = freshCore();
    EXPECT_TRUE(core->run<float>(nullptr, nullptr, 0, ListedChanges{{0, kDryWet, 0.75}}));
    EXPECT_EQ(core->value(kDryWet), 0.75f);
}

} // namespace
