// The audio path must never touch the heap: a tripwire on every allocator
// entry is armed around the process calls.
#include "engine/reverb_engine.h"
#include "tools/host/allocation_tripwire.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quenvale::ReverbEngine;
using quenvale::ReverbParameters;

// Proves the tripwire is live in this binary.
void allocateOnce() {
    // The volatile pointer has to be stored and read back, so the compiler can't drop the
    // new/delete pair as unused, which would leave the tripwire nothing to count.
    auto* volatile block = new std::vector<int>(16);
    delete block;
}

template <typename Sample>
void processArmed(ReverbEngine& engine, int frames, const ReverbParameters& parameters,
                  float sampleRate) {
    // Both vectors are built before the guard and, as locals die in reverse order, freed after it,
    // so their own heap use falls outside the armed span. The outputs point at the inputs, so the
    // block runs in place.
    std::vector<Sample> left(static_cast<size_t>(frames), Sample(0.25));
    std::vector<Sample> right(static_cast<size_t>(frames), Sample(-0.25));
    const Sample* inputs[2] = {left.data(), right.data()};
    Sample* outputs[2] = {left.data(), right.data()};
    const quenvale::host::ArmedAllocationTripwire armed;
    engine.process(inputs, outputs, frames, parameters, sampleRate);
}

TEST(Realtime, ProcessingNeverAllocates) {
    quenvale::host::resetAllocationTripwire();
    {
        const quenvale::host::ArmedAllocationTripwire armed;
        allocateOnce();
    }
    ASSERT_GT(quenvale::host::allocationTripwireCount(), 0u) << "the tripwire is not live";

    // Building the engine may allocate, so it happens unarmed. The reset that follows clears the
    // count left by the liveness check, which would otherwise fail the final zero check.
    auto engine = std::make_unique<ReverbEngine>(quenvale::DitherSeeds{4294950001u, 4294960002u});
    quenvale::host::resetAllocationTripwire();
    const ReverbParameters settings[] = {
        {}, {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {0.2f, 0.75f, 0.6f, 0.0f, 0.0f, 0.3f}};
    const float rates[] = {44100.0f, 96000.0f, 22050.0f, 0.0f};
    for (const auto& parameters : settings) {
        for (const float rate : rates) {
            for (const int frames : {1, 64, 4096}) {
                processArmed<float>(*engine, frames, parameters, rate);
                processArmed<double>(*engine, frames, parameters, rate);
            }
        }
    }
    EXPECT_EQ(quenvale::host::allocationTripwireCount(), 0u);
}

} // namespace
