/*
 * Checks how the plug-in saves and restores its six parameters as a block of 24 bytes, four for
 * each float. The tests go through the dispatcher as a host would: saveChunk() copies out the
 * block the plug-in points at, loadChunk() passes bytes in, and parametersOf() reads back the
 * result. Expected blocks are built by littleEndian() independently of the plug-in. The last test
 * covers the lifetime of the block when several threads save.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace quenvale::test {
namespace {

using namespace vst2;

using Bytes = std::vector<unsigned char>;

// Shifts the bits out lowest byte first, so the result does not depend on the byte order of the
// machine. For example, 1.0f is 0x3F800000 and gives 00 00 80 3F.
Bytes littleEndian(const std::vector<float>& values) {
    Bytes bytes;
    for (float value : values) {
        const auto bits = std::bit_cast<uint32_t>(value);
        for (int byte = 0; byte < 4; ++byte) {
            bytes.push_back(static_cast<unsigned char>(bits >> (8 * byte)));
        }
    }
    return bytes;
}

// The chunk as the host receives it: answer and the bytes it points at.
Bytes saveChunk(const host::PluginInstance& plugin, bool isPreset = true) {
    void* data = nullptr;
    const VstIntPtr size = plugin.dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
    EXPECT_EQ(size, 24);
    EXPECT_NE(data, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Returns a copy, so the result stays as it was when the plug-in saves again. The null check
    // lets a failed save end in a test failure and not in a crash.
    return data != nullptr ? Bytes(bytes, bytes + size) : Bytes{};
}

// The size is passed separately from the vector so that a test can announce a size that differs
// from its length, or a negative one. The bytes are taken by value because the dispatcher wants a
// pointer to non-const data.
VstIntPtr loadChunk(const host::PluginInstance& plugin, Bytes bytes, VstIntPtr byteSize) {
    return plugin.dispatch(effSetChunk, 1, byteSize, bytes.data());
}

std::vector<float> parametersOf(const host::PluginInstance& plugin) {
    std::vector<float> values;
    values.reserve(6);
    for (VstInt32 index = 0; index < 6; ++index) {
        values.push_back(plugin.getParameter(index));
    }
    return values;
}

TEST(Chunk, FreshInstanceSavesSixHalvesAsLittleEndianFloats) {
    auto plugin = makeInstance();
    // 0.5f is 0x3F000000: three zero bytes, then 0x3F, six times.
    Bytes expected(24, 0x00);
    for (size_t value = 0; value < 6; ++value) {
        expected[value * 4 + 3] = 0x3F;
    }
    // The index of the call tells a single program from a whole bank; both requests have to give
    // the same bytes.
    EXPECT_EQ(saveChunk(*plugin, true), expected);
    EXPECT_EQ(saveChunk(*plugin, false), expected);
}

TEST(Chunk, SavedFromOneInstanceRestoresAnother) {
    // Includes both ends of the range and values with no short binary form. They are compared
    // exactly, so a detour through rounded text such as the parameter display would fail here.
    const std::vector<float> values = {0.1f, 0.7f, 0.123456f, 1.0f, 0.0f, 0.999f};
    auto source = makeInstance();
    for (VstInt32 index = 0; index < 6; ++index) {
        source->setParameter(index, values[static_cast<size_t>(index)]);
    }
    const Bytes chunk = saveChunk(*source);
    EXPECT_EQ(chunk, littleEndian(values));

    auto target = makeInstance();
    target->dispatch(effSetProgramName, 0, 0, const_cast<char*>("Kept"));
    EXPECT_EQ(loadChunk(*target, chunk, 24), 0);
    EXPECT_EQ(parametersOf(*target), values);
    EXPECT_EQ(target->text(effGetProgramName), "Kept") << "a chunk load renamed the program";
}

TEST(Chunk, LoadLimitsValuesToZeroToOne) {
    auto plugin = makeInstance();
    // NaN of either sign is expected to load as 0, and the infinities as the nearest end of the
    // range. 1e-45f rounds to the smallest positive float and has to survive as it is, not be
    // flushed to zero.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(loadChunk(*plugin, littleEndian({-1.0f, 2.0f, 0.25f, 1.0f, 0.0f, 0.75f}), 24), 0);
    EXPECT_EQ(parametersOf(*plugin), (std::vector<float>{0.0f, 1.0f, 0.25f, 1.0f, 0.0f, 0.75f}));

    const float infinity = std::numeric_limits<float>::infinity();
    loadChunk(*plugin, littleEndian({nan, -nan, infinity, -infinity, 1e-45f, 0.5f}), 24);
    EXPECT_EQ(parametersOf(*plugin), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f, 1e-45f, 0.5f}));
}

TEST(Chunk, LongerChunkLoadsFromItsFirstTwentyFourBytes) {
    auto plugin = makeInstance();
    const std::vector<float> values = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.8f};
    Bytes chunk = littleEndian(values);
    // Two more floats make the block 32 bytes long. Their value 0.9 occurs nowhere among the first
    // six, so it would show up if it were read into a parameter.
    const Bytes tail = littleEndian({0.9f, 0.9f});
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    EXPECT_EQ(loadChunk(*plugin, chunk, 32), 0);
    EXPECT_EQ(parametersOf(*plugin), values);
}

TEST(Chunk, ShortOrMissingChunkChangesNothing) {
    auto plugin = makeInstance();
    const std::vector<float> defaults(6, 0.5f);
    const Bytes full = littleEndian({0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.8f});
    // One byte too few, a single whole float, nothing, and a negative size. The case of 4 shows
    // that a short block is refused as a whole and does not set the first parameter. A refused
    // load answers 0 just like a successful one, so the parameters are what tells them apart.
    for (VstIntPtr size : {23, 4, 0, -24}) {
        // Exactly `size` bytes exist, so a read past them would be a real fault.
        const Bytes shortChunk(full.begin(), full.begin() + std::max<VstIntPtr>(size, 0));
        EXPECT_EQ(loadChunk(*plugin, shortChunk, size), 0);
        EXPECT_EQ(parametersOf(*plugin), defaults) << "size " << size;
    }
    // The size is sufficient here, so it is the missing address alone that has to stop the load.
    EXPECT_EQ(plugin->dispatch(effSetChunk, 0, 24, nullptr), 0);
    EXPECT_EQ(parametersOf(*plugin), defaults);
}

TEST(Chunk, GetChunkWithoutAPlaceForTheAddressWritesNothing) {
    auto plugin = makeInstance();
    EXPECT_EQ(plugin->dispatch(effGetChunk, 0, 0, nullptr), 0);
}

// Reads the plug-in's block in place, so `block` has to point at 24 readable bytes. Calling it
// twice with the same address shows whether the block was rewritten in between.
Bytes bytesAt(const void* block) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return Bytes(bytes, bytes + 24);
}

// A host copies the block after the call, and another of its threads may
// save meanwhile: the block handed to one thread stays unchanged until that
// thread saves again, whatever other threads save in between.
TEST(Chunk, HandedOutBlockStaysUnchangedUntilTheSameThreadSavesAgain) {
    auto plugin = makeInstance();
    void* first = nullptr;
    plugin->dispatch(effGetChunk, 0, 0, &first);
    const Bytes saved = bytesAt(first);

    for (float value : {0.9f, 0.1f, 0.3f}) {
        plugin->setParameter(0, value);
        Bytes otherThreadSaved;
        // The save runs on a new thread in each round and is joined before anything is compared,
        // so the test itself has no data race. The changed parameter makes the other thread's
        // bytes differ from `saved`; a block shared by both threads would therefore be noticed.
        std::thread([&] { otherThreadSaved = saveChunk(*plugin); }).join();
        EXPECT_EQ(otherThreadSaved, littleEndian({value, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(bytesAt(first), saved) << "another thread's save rewrote this thread's block";
    }
    // A further save on this thread has to deliver the current value, 0.3, and not the first
    // block's content. `first` is no longer read from here on, as its guarantee ends with this
    // call.
    void* again = nullptr;
    plugin->dispatch(effGetChunk, 0, 0, &again);
    EXPECT_EQ(bytesAt(again), littleEndian({0.3f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
}

} // namespace
} // namespace quenvale::test
