// A small VST 2.4 plug-in that proves the validator catches what it claims
// to catch. Built clean it passes every check; the environment variable
// QUENVALE_FIXTURE_FAULT, read when an instance is created, plants one
// fault of the kind real plug-ins have.
//
// The effect: a gain (parameter 0) with a one-pole low-pass on each channel
// (parameter 1), a light cross-feed, and dither drawn from rand() when the
// instance is created, so two instances created after the same srand() value
// give the same output.

#include "tests/validate/fixture_arithmetic.h"
#include "vst2/interface/aeffect.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace vst2;
using quenvale::fixture::DefaultArithmetic;

enum class Fault {
    None,
    NameTooLong,      // a parameter name of 11 characters
    UnterminatedText, // a display of 9 characters and no zero
    AllocatesInProcess,
    NonFiniteParameter, // stores and uses any value, NaN included
    SubnormalTail,      // a feedback filter without a guard
    ChannelByChannel,   // reads an input after writing an output
    WritesPastBlock,
    IgnoresChunk,
    CrashesOnSingleFrame,
    HangsInGetChunk,
    UnseededNoise,  // noise that does not come from rand()
    RacyParameters, // plain floats shared between the threads
    LeaksInstance,
    TornState,         // one shared chunk block and name, written without a lock
    ReadsNullArrays,   // reads the channel arrays before the frame count
    TrapsExceptions,   // computes in the host's floating-point environment
    ChangesErrno,      // leaves errno as its arithmetic set it
    FlushesParameters, // limits parameter values in the host's flush-to-zero mode
    WritesPastGuard,   // writes far past the end of the block
    IgnoresAlarm,      // ignores SIGALRM and never returns from a block
    StartsHelper,      // starts a helper program when an instance is created
    ForksHelper,       // forks a helper process (no program) likewise
    LongProductString, // writes productStringBytes into the product string
};

// The bytes the long product string fault writes, the zero included: the
// number that ends its name ("product-string-300").
size_t productStringBytes = 0;

Fault faultFromEnvironment() {
    const char* name = std::getenv("QUENVALE_FIXTURE_FAULT");
    const std::string_view fault = name ? name : "";
    const std::pair<std::string_view, Fault> faults[] = {
        {"name-too-long", Fault::NameTooLong},
        {"unterminated-text", Fault::UnterminatedText},
        {"allocates-in-process", Fault::AllocatesInProcess},
        {"non-finite-parameter", Fault::NonFiniteParameter},
        {"subnormal-tail", Fault::SubnormalTail},
        {"channel-by-channel", Fault::ChannelByChannel},
        {"writes-past-block", Fault::WritesPastBlock},
        {"ignores-chunk", Fault::IgnoresChunk},
        {"crashes-on-single-frame", Fault::CrashesOnSingleFrame},
        {"hangs-in-get-chunk", Fault::HangsInGetChunk},
        {"unseeded-noise", Fault::UnseededNoise},
        {"racy-parameters", Fault::RacyParameters},
        {"leaks-instance", Fault::LeaksInstance},
        {"torn-state", Fault::TornState},
        {"reads-null-arrays", Fault::ReadsNullArrays},
        {"traps-exceptions", Fault::TrapsExceptions},
        {"changes-errno", Fault::ChangesErrno},
        {"flushes-parameters", Fault::FlushesParameters},
        {"writes-past-guard", Fault::WritesPastGuard},
        {"ignores-alarm", Fault::IgnoresAlarm},
        {"starts-helper", Fault::StartsHelper},
        {"forks-helper", Fault::ForksHelper},
    };
    for (const auto& [text, value] : faults) {
        if (fault == text) {
            return value;
        }
    }
    constexpr std::string_view kLongProductString = "product-string-";
    if (fault.starts_with(kLongProductString)) {
        productStringBytes = std::strtoul(name + kLongProductString.size(), nullptr, 10);
        return productStringBytes > 0 ? Fault::LongProductString : Fault::None;
    }
    return Fault::None;
}

constexpr int kParameters = 2;
constexpr size_t kNameLength = 24;

// Where the allocating fault leaves its block's address. C++ lets a compiler
// drop an allocation nobody observes (Clang does, in a Release build); one
// whose address is written to a volatile is observed.
double* volatile observedScratch = nullptr;
std::atomic<unsigned> instancesCreated{0};

// Each thread copies its chunk out of a block of its own, so a save on one
// thread never rewrites the block another is still copying.
thread_local float savedChunk[kParameters];

struct Fixture {
    AEffect record{};
    Fault fault = faultFromEnvironment();
    std::atomic<float> parameters[kParameters] = {0.5f, 0.5f};
    float racyParameters[kParameters] = {0.5f, 0.5f};
    double lowPass[2] = {0.0, 0.0};
    unsigned noiseState = 1;
    // Saves, loads and the program name, against each other.
    std::mutex stateLock;
    float sharedChunk[kParameters] = {};
    char programName[kNameLength + 1] = "Fixture";

    float parameter(int index) const {
        return fault == Fault::RacyParameters ? racyParameters[index]
                                              : parameters[index].load(std::memory_order_relaxed);
    }

    void setParameter(int index, float value) {
        const DefaultArithmetic arithmetic(fault == Fault::FlushesParameters);
        if (fault != Fault::NonFiniteParameter) {
            value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        }
        if (fault == Fault::RacyParameters) {
            racyParameters[index] = value;
        } else {
            parameters[index].store(value, std::memory_order_relaxed);
        }
    }

    // The torn-state fault copies byte by byte and without the lock, as a
    // plug-in that shares one block and one name between threads does, and
    // lets other threads run in the middle, as a busy machine may.
    std::unique_lock<std::mutex> lockState() {
        return fault == Fault::TornState ? std::unique_lock<std::mutex>()
                                         : std::unique_lock<std::mutex>(stateLock);
    }

    void copyBytes(void* to, const void* from, size_t count) const {
        auto* out = static_cast<volatile unsigned char*>(to);
        const auto* in = static_cast<const unsigned char*>(from);
        for (size_t i = 0; i < count; ++i) {
            out[i] = in[i];
            if (fault == Fault::TornState && i == count / 2) {
                std::this_thread::yield();
            }
        }
    }

    float* saveChunk() {
        const auto lock = lockState();
        float values[kParameters] = {};
        for (int i = 0; i < kParameters; ++i) {
            values[i] = parameter(i);
        }
        float* block = fault == Fault::TornState ? sharedChunk : savedChunk;
        copyBytes(block, values, sizeof values);
        return block;
    }

    void loadChunk(const unsigned char* bytes) {
        const auto lock = lockState();
        float loaded[kParameters];
        std::memcpy(loaded, bytes, sizeof loaded);
        for (int i = 0; i < kParameters; ++i) {
            setParameter(i, loaded[i]);
        }
    }

    void readProgramName(char* text) {
        const auto lock = lockState();
        copyBytes(text, programName, std::strlen(programName) + 1);
    }

    void writeProgramName(const char* text) {
        const auto lock = lockState();
        const size_t length = std::min(std::strlen(text), kNameLength);
        copyBytes(programName, text, length);
        programName[length] = '\0';
    }

    // Tiny noise: small enough to keep the output clean, large enough to
    // tell one generator state from another.
    double noise() {
        noiseState = noiseState * 1664525u + 1013904223u;
        return (static_cast<double>(noiseState >> 8) / 16777216.0 - 0.5) * 1e-7;
    }

    template <typename Sample> void process(Sample** inputs, Sample** outputs, VstInt32 frames) {
        if (fault == Fault::IgnoresAlarm) {
            std::signal(SIGALRM, SIG_IGN);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        if (fault == Fault::ReadsNullArrays) {
            Sample* volatile left = inputs[0];
            static_cast<void>(left);
        }
        if (frames <= 0 || inputs == nullptr || outputs == nullptr) {
            return;
        }
        const DefaultArithmetic arithmetic(fault == Fault::TrapsExceptions);
        if (fault == Fault::ChangesErrno) {
            errno = ERANGE;
        }
        if (fault == Fault::AllocatesInProcess) {
            std::vector<double> scratch(static_cast<size_t>(std::max(frames, 1)));
            observedScratch = scratch.data();
            lowPass[0] += scratch[0];
        }
        if (fault == Fault::CrashesOnSingleFrame && frames == 1) {
            volatile int* nowhere = nullptr;
            *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference): the fault is the crash
        }
        // A gain too small to hear is silence, or it would scale the output
        // into subnormals.
        const double gain = parameter(0) < 1e-6f ? 0.0 : 2.0 * parameter(0);
        const double smoothing = 0.05 + 0.9 * parameter(1);
        const double feedback = fault == Fault::SubnormalTail ? 0.5 : smoothing;
        if (fault == Fault::ChannelByChannel) {
            for (int channel = 0; channel < 2; ++channel) {
                for (VstInt32 i = 0; i < frames; ++i) {
                    outputs[channel][i] = static_cast<Sample>(
                        gain * (inputs[channel][i] + 0.25 * inputs[1 - channel][i]));
                }
            }
            return;
        }
        for (VstInt32 i = 0; i < frames; ++i) {
            // Both inputs are read before either output is written.
            const double left = inputs[0][i];
            const double right = inputs[1][i];
            const double in[2] = {left + 0.25 * right, right + 0.25 * left};
            for (int channel = 0; channel < 2; ++channel) {
                double& state = lowPass[channel];
                state = in[channel] + feedback * (state - in[channel]);
                if (fault != Fault::SubnormalTail && std::fabs(state) < 1e-30) {
                    state = 0.0;
                }
                const double shaped = fault == Fault::SubnormalTail ? state : state + noise();
                outputs[channel][i] = static_cast<Sample>(gain * shaped);
            }
        }
        if (fault == Fault::WritesPastBlock) {
            outputs[0][frames] = outputs[0][frames - 1];
        }
        if (fault == Fault::WritesPastGuard) {
            outputs[0][frames + 200] = outputs[0][frames - 1];
        }
    }
};

Fixture& fixtureOf(AEffect* effect) {
    return *static_cast<Fixture*>(effect->object);
}

void writeText(void* ptr, const char* text) {
    std::strcpy(static_cast<char*>(ptr), text);
}

// A text of `bytes` bytes, zero included, written past its buffer as a
// plug-in built without sanitizers writes it: in a sanitizer build of the
// tests the sanitizer would otherwise stop the write itself before it reaches
// the validator's guard page, which is what the fault is there to show.
__attribute__((no_sanitize("address"))) void overrunText(void* ptr, size_t bytes) {
    volatile char* text = static_cast<char*>(ptr);
    for (size_t i = 0; i + 1 < bytes; ++i) {
        text[i] = 'p';
    }
    text[bytes - 1] = '\0';
}

VstIntPtr answerRequest(Fixture& fixture, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                        void* ptr) {
    const DefaultArithmetic arithmetic(fixture.fault == Fault::TrapsExceptions);
    const bool validIndex = index >= 0 && index < kParameters;
    switch (opcode) {
    case effGetParamName:
        if (validIndex) {
            const bool tooLong = fixture.fault == Fault::NameTooLong && index == 0;
            writeText(ptr, index == 0 ? (tooLong ? "GainTooLong" : "Gain") : "Tone");
        }
        return 0;
    case effGetParamLabel:
        if (validIndex) {
            writeText(ptr, "");
        }
        return 0;
    case effGetParamDisplay:
        if (validIndex && fixture.fault == Fault::UnterminatedText) {
            std::memcpy(ptr, "123456789", 9);
        } else if (validIndex) {
            const float shown = fixture.parameter(index);
            writeText(ptr, std::isfinite(shown) && std::fabs(shown) < 1000.0f ? "some" : "wild");
        }
        return 0;
    case effGetProgramName:
        fixture.readProgramName(static_cast<char*>(ptr));
        return 0;
    case effSetProgramName:
        fixture.writeProgramName(static_cast<const char*>(ptr));
        return 0;
    case effGetEffectName:
        writeText(ptr, "Validator fixture");
        return 1;
    case effGetVendorString:
        writeText(ptr, "morvantic");
        return 1;
    case effGetProductString:
        if (fixture.fault == Fault::LongProductString) {
            overrunText(ptr, productStringBytes);
        } else {
            writeText(ptr, "Validator fixture");
        }
        return 1;
    case effGetVendorVersion:
        return 1;
    case effGetPlugCategory:
        return kPlugCategEffect;
    case effGetVstVersion:
        return kVstVersion;
    case effCanDo:
        return -1;
    case effCanBeAutomated:
        return 1;
    case effGetChunk:
        while (fixture.fault == Fault::HangsInGetChunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        *static_cast<void**>(ptr) = fixture.saveChunk();
        return sizeof savedChunk;
    case effSetChunk:
        if (fixture.fault != Fault::IgnoresChunk &&
            value >= static_cast<VstIntPtr>(sizeof savedChunk)) {
            fixture.loadChunk(static_cast<const unsigned char*>(ptr));
        }
        return 0;
    default:
        return 0;
    }
}

VstIntPtr VSTCALLBACK dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                               void* ptr, float) {
    Fixture& fixture = fixtureOf(effect);
    if (opcode != effClose) {
        return answerRequest(fixture, opcode, index, value, ptr);
    }
    if (fixture.fault != Fault::LeaksInstance) {
        delete &fixture;
    }
    return 1;
}

void VSTCALLBACK processFloat(AEffect* effect, float** inputs, float** outputs, VstInt32 frames) {
    fixtureOf(effect).process(inputs, outputs, frames);
}

void VSTCALLBACK processDouble(AEffect* effect, double** inputs, double** outputs,
                               VstInt32 frames) {
    fixtureOf(effect).process(inputs, outputs, frames);
}

void VSTCALLBACK setParameter(AEffect* effect, VstInt32 index, float value) {
    if (index >= 0 && index < kParameters) {
        fixtureOf(effect).setParameter(index, value);
    }
}

float VSTCALLBACK getParameter(AEffect* effect, VstInt32 index) {
    return index >= 0 && index < kParameters ? fixtureOf(effect).parameter(index) : 0.0f;
}

// A helper of the kind licence and GUI helpers are, started once per
// process: a program of its own, or a forked copy of the process, each
// outliving the host's call by far and holding whatever it inherited.
void startHelper(Fault fault) {
    static bool started = false;
    if (started || (fault != Fault::StartsHelper && fault != Fault::ForksHelper)) {
        return;
    }
    started = true;
    if (fork() != 0) {
        return;
    }
    if (fault == Fault::StartsHelper) {
        execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(600));
    }
    _exit(0);
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    auto* fixture = new Fixture;
    startHelper(fixture->fault);
    fixture->noiseState = fixture->fault == Fault::UnseededNoise
                              ? ++instancesCreated
                              : static_cast<unsigned>(std::rand());
    AEffect& record = fixture->record;
    record.magic = kEffectMagic;
    record.dispatcher = dispatch;
    record.setParameter = setParameter;
    record.getParameter = getParameter;
    record.numParams = kParameters;
    record.numInputs = 2;
    record.numOutputs = 2;
    record.flags = effFlagsCanReplacing | effFlagsCanDoubleReplacing | effFlagsProgramChunks;
    record.ioRatio = 1.0f;
    record.object = fixture;
    record.uniqueID = fourCharacterCode('q', 'v', 'f', 'x');
    record.version = 1;
    record.processReplacing = processFloat;
    record.processDoubleReplacing = processDouble;
    return &record;
}
