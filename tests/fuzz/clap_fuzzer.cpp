// The CLAP plug-in through its interface: blocks of either precision with
// any events a host may list (parameter values of any bit pattern, at any
// frame, for any id, other event types and spaces, wrong sizes), and state
// loads of any bytes through streams that hand them out in pieces or fail.
// After each block every parameter holds the last valid value sent to it,
// limited to 0..1 (a NaN to 0), and the output is finite as fuzzed_plugin.h
// says; a state of fewer
// than 24 bytes, or a failing stream, changes nothing, and a whole one loads
// its six floats limited to 0..1.

#include "clap/shell/quenvale.h"
#include "fuzz_input.h"
#include "fuzzed_plugin.h"
#include "product/state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace clap;
using quenvale::fuzz::check;
using quenvale::fuzz::FuzzInput;

// Unsigned to match the parameter ids, so an id compares with it directly and it can size the
// arrays that hold one value per parameter.
constexpr auto kParameterCount = static_cast<uint32_t>(quenvale::product::kParameterCount);
// Both the block size announced at activation and the upper limit of the frame counts drawn later.
// The two must stay equal, because a CLAP host may not send a block longer than it announced.
constexpr uint32_t kMostFrames = 512;
using quenvale::product::kStateSize;

const void* QUENVALE_CLAP_CALL noExtension(const clap_host*, const char*) {
    return nullptr;
}
void QUENVALE_CLAP_CALL ignoreRequest(const clap_host*) {}
// The plug-in keeps a pointer to its host for as long as it lives, so this record has static
// storage. It offers no extensions and ignores requests, so the plug-in has to work without help
// from the host.
const clap_host kHost = {kDeclaredVersion, nullptr,       "fuzzer",      "",           "", "1",
                         noExtension,      ignoreRequest, ignoreRequest, ignoreRequest};

// The clamp runs on the double, before narrowing: 1e300 becomes 1 here, whereas converting it to
// float first would be out of range. NaN needs its own case because clamping does not remove it.
// The result is a float, so 0.1 comes back as the nearest float to 0.1, and the exact comparisons
// below expect that rounding.
float limited(double value) {
    return std::isnan(value) ? 0.0f : static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// The interface record carries a pointer to its own Events object, so an instance must stay where
// it was built: a copy's record would still point at the original's list.
struct Events {
    std::vector<clap_event_param_value> list;
    clap_input_events in{this, size, get};

    static uint32_t QUENVALE_CLAP_CALL size(const clap_input_events* events) {
        return static_cast<uint32_t>(static_cast<const Events*>(events->ctx)->list.size());
    }
    // Hands out a pointer into the vector, so the list must not change while a block runs. The
    // storage behind it is a full parameter event even when header.size claims less.
    static const clap_event_header* QUENVALE_CLAP_CALL get(const clap_input_events* events,
                                                           uint32_t index) {
        return &static_cast<const Events*>(events->ctx)->list[index].header;
    }
};

bool QUENVALE_CLAP_CALL refuse(const clap_output_events*, const clap_event_header*) {
    return false;
}
// An output list that takes nothing: each event the plug-in tries to push is answered with false.
const clap_output_events kNoOutput = {nullptr, refuse};

// A stream that hands out the bytes in pieces of the fuzzer's choosing and
// may fail on one of its reads.
struct PiecewiseStream {
    std::vector<uint8_t> bytes;
    size_t piece = 1;
    // Counted from 0, so 0 fails the first read. The count never equals -1, which therefore means
    // no failure.
    int failAtRead = -1;
    size_t position = 0;
    int reads = 0;
    clap_istream stream{this, read};

    static int64_t QUENVALE_CLAP_CALL read(const clap_istream* stream, void* buffer,
                                           uint64_t size) {
        auto& self = *static_cast<PiecewiseStream*>(stream->ctx);
        // The count goes up on failing reads too, so only one read fails and a later one would
        // continue from the same position.
        if (self.reads++ == self.failAtRead) {
            return -1;
        }
        // position never passes the end of the bytes, so the subtraction cannot wrap. With a piece
        // of at least 1 and a non-zero request, a count of 0 means the end of the stream.
        const size_t count = std::min<size_t>(
            {static_cast<size_t>(size), self.piece, self.bytes.size() - self.position});
        if (count > 0) {
            std::memcpy(buffer, self.bytes.data() + self.position, count);
        }
        self.position += count;
        return static_cast<int64_t>(count);
    }
};

class FuzzedClap {
public:
    FuzzedClap() {
        const auto* factory = static_cast<const clap_plugin_factory*>(
            quenvale::clap_shell::entryGetFactory(kPluginFactoryId));
        const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, 0);
        plugin = factory->create_plugin(factory, &kHost, descriptor->id);
        // The order follows the CLAP life cycle: init comes before the extensions are asked for,
        // and activation before processing starts.
        plugin->init(plugin);
        params =
            static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, kParamsExtension));
        state =
            static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, kStateExtension));
        plugin->activate(plugin, 48000.0, 1, kMostFrames);
        plugin->start_processing(plugin);
    }

    std::array<double, kParameterCount> values() const {
        std::array<double, kParameterCount> current{};
        for (uint32_t id = 0; id < kParameterCount; ++id) {
            // Fails on NaN as well, since both comparisons in the range check are then false.
            check(params->get_value(plugin, id, &current[id]), "get_value refused a parameter");
            check(current[id] >= 0.0 && current[id] <= 1.0, "a parameter lies outside 0..1");
        }
        return current;
    }

    template <typename Sample> void process(FuzzInput& input, uint32_t frames, Events& events) {
        std::vector<Sample> left(frames), right(frames);
        for (uint32_t frame = 0; frame < frames; ++frame) {
            left[frame] = input.takeSample<Sample>();
            right[frame] = input.takeSample<Sample>();
            // This has to happen before the block runs, because the output overwrites these
            // samples. Infinities and NaN do not set the flag, so they give the plug-in no licence
            // to answer with an infinity.
            for (const double sample : {double(left[frame]), double(right[frame])}) {
                beyondHeadroom = beyondHeadroom || (std::isfinite(sample) &&
                                                    std::fabs(sample) > quenvale::fuzz::kHeadroom);
            }
        }
        Sample* channels[2] = {left.data(), right.data()};
        clap_audio_buffer in{};
        clap_audio_buffer out{};
        in.channel_count = out.channel_count = 2;
        if constexpr (sizeof(Sample) == sizeof(float)) {
            in.data32 = out.data32 = channels; // in place
        } else {
            in.data64 = out.data64 = channels;
        }
        clap_process block{};
        // In CLAP, -1 says that no steady time is available.
        block.steady_time = -1;
        block.frames_count = frames;
        block.audio_inputs = &in;
        block.audio_outputs = &out;
        block.audio_inputs_count = block.audio_outputs_count = 1;
        block.in_events = &events.in;
        block.out_events = &kNoOutput;
        check(plugin->process(plugin, &block) == kProcessContinue, "a block was refused");
        for (uint32_t frame = 0; frame < frames; ++frame) {
            for (const Sample sample : {left[frame], right[frame]}) {
                check(!std::isnan(sample), "a block produced NaN");
                check(!std::isinf(sample) || beyondHeadroom,
                      "a block produced an infinity from inputs within the headroom");
            }
        }
    }

    bool load(PiecewiseStream& stream) { return state->load(plugin, &stream.stream); }

private:
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    // See fuzzed_plugin.h: an infinity may come out only once a finite input
    // beyond the headroom has gone in.
    bool beyondHeadroom = false;
};

// Each of the low four bits of shape settles one field. With shape 7 the size, space and type are
// right and only time, id and value vary; a cleared bit draws that field from the input, which may
// still hit the right value by chance.
clap_event_param_value takeEvent(FuzzInput& input, uint32_t frames) {
    clap_event_param_value event{};
    const uint8_t shape = input.take<uint8_t>();
    event.header.size = shape & 1 ? sizeof event : static_cast<uint32_t>(input.takeInRange(0, 64));
    event.header.space_id = shape & 2 ? kCoreEventSpace : input.take<uint16_t>();
    event.header.type = shape & 4 ? kParamValueEvent : input.take<uint8_t>() % 13;
    // May lie up to 8 frames beyond the block's length, so late events occur too.
    event.header.time = static_cast<uint32_t>(input.takeInRange(0, frames + 8));
    // Reaches two ids past the last parameter: with six parameters, 6 and 7 are unknown.
    event.param_id = static_cast<clap_id>(input.takeInRange(0, kParameterCount + 1));
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = shape & 8 ? static_cast<double>(input.takeFloat()) : input.take<double>();
    return event;
}

// The time plays no part: an event stamped past the end of the block still counts as a change. A
// size larger than the structure is accepted, a smaller one is not. The id test also keeps the
// caller's index into its expected values in range.
bool isValidChange(const clap_event_param_value& event) {
    return event.header.space_id == kCoreEventSpace && event.header.type == kParamValueEvent &&
           event.header.size >= sizeof event && event.param_id < kParameterCount;
}

// Reads four bytes as a little-endian float, whatever the byte order of the machine: 00 00 80 3F
// gives the bits 0x3F800000, which is 1.0. The caller must make sure that 4 * index + 4 bytes
// exist.
float loadedValue(const std::vector<uint8_t>& bytes, size_t index) {
    uint32_t bits = 0;
    for (int byte = 3; byte >= 0; --byte) {
        bits = (bits << 8) | bytes[4 * index + static_cast<size_t>(byte)];
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return limited(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lives across fuzzer inputs, so parameters carry over from one to the next. Expected values
    // therefore start from what the plug-in reports, not from defaults.
    static FuzzedClap plugin;
    FuzzInput input(data, size);
    while (!input.exhausted()) {
        if (input.takeBool()) {
            const auto frames = static_cast<uint32_t>(input.takeInRange(0, kMostFrames));
            Events events;
            const auto count = input.takeInRange(0, 16);
            for (int64_t index = 0; index < count; ++index) {
                events.list.push_back(takeEvent(input, frames));
            }
            // A host lists events in time order.
            std::stable_sort(
                events.list.begin(), events.list.end(),
                [](const auto& a, const auto& b) { return a.header.time < b.header.time; });
            std::array<double, kParameterCount> expected = plugin.values();
            // Walks the sorted list, so the later event wins. For one id, 0.8 at frame 9 and 0.3
            // at frame 2 leave 0.8 whichever was drawn first; at equal times the one drawn last
            // wins.
            for (const auto& event : events.list) {
                if (isValidChange(event)) {
                    expected[event.param_id] = limited(event.value);
                }
            }
            if (input.takeBool()) {
                plugin.process<float>(input, frames, events);
            } else {
                plugin.process<double>(input, frames, events);
            }
            check(plugin.values() == expected,
                  "a parameter does not hold the last value sent to it, limited to 0..1");
        } else {
            PiecewiseStream stream;
            stream.bytes.resize(static_cast<size_t>(input.takeInRange(0, 40)));
            for (uint8_t& byte : stream.bytes) {
                byte = input.take<uint8_t>();
            }
            stream.piece = static_cast<size_t>(input.takeInRange(1, 32));
            // Can name a read the plug-in never needs: with a piece of 1 the state takes reads 0
            // to 23, so a failure at 24 or later must not matter.
            stream.failAtRead = static_cast<int>(input.takeInRange(-1, 30));
            const auto before = plugin.values();
            const bool loaded = plugin.load(stream);
            // The plug-in reads the state's 24 bytes and no further: a whole
            // state loads unless one of the reads it needs for them fails.
            const size_t readsForState = (kStateSize + stream.piece - 1) / stream.piece;
            // With a piece of 10, the 24 bytes take (24 + 9) / 10 = 3 reads, numbered 0 to 2. A
            // failure at read 2 spoils the load, one at read 3 does not.
            const bool whole =
                stream.bytes.size() >= kStateSize &&
                !(stream.failAtRead >= 0 && static_cast<size_t>(stream.failAtRead) < readsForState);
            check(loaded == whole, "a state load answered wrongly for its bytes");
            if (whole) {
                const auto after = plugin.values();
                for (size_t index = 0; index < kParameterCount; ++index) {
                    check(after[index] == loadedValue(stream.bytes, index),
                          "a loaded parameter is not the state's value limited to 0..1");
                }
            } else {
                // Catches a load that applies the first floats before it finds that the rest are
                // missing.
                check(plugin.values() == before, "a refused state changed the parameters");
            }
        }
    }
    return 0;
}
