/*
 * Drives the plug-in's VST 2 parameter and program-name calls as a host would and compares the
 * text and values that come back. Each test makes its own instance, so values set in one do not
 * reach the next. Text goes through requestText, which hands the plug-in a buffer of marker
 * characters and reports writes beyond the allowed length. The locale test switches a process-wide
 * setting, which has to be put back afterwards.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <string>

namespace quenvale::test {
namespace {

using namespace vst2;

// A marker that the expected texts do not contain, so an unwritten byte can be told from a written
// one.
constexpr char kUntouched = '#';
using TextBuffer = std::array<char, 40>;

TextBuffer untouchedBuffer() {
    TextBuffer buffer;
    buffer.fill(kUntouched);
    return buffer;
}

// A text request into a buffer wider than any limit; checks that nothing
// was written past `limit` characters and the terminator.
std::string requestText(const host::PluginInstance& plugin, VstInt32 opcode, VstInt32 index,
                        size_t limit) {
    TextBuffer buffer = untouchedBuffer();
    EXPECT_EQ(plugin.dispatch(opcode, index, 0, buffer.data()), 0);
    // Starts at limit + 1 because index limit may hold the terminator: with a limit of 24, bytes 0
    // to 24 belong to the plug-in and 25 to 39 must still be markers.
    for (size_t i = limit + 1; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kUntouched) << "opcode " << opcode << " wrote byte " << i;
    }
    return buffer.data();
}

TEST(Parameters, FreshInstanceShowsNamesEmptyLabelsAndDefaults) {
    auto plugin = makeInstance();
    const std::array<const char*, 6> names = {"Regen",   "Derez",   "Filter",
                                              "EarlyRF", "Positin", "Dry/Wet"};
    for (VstInt32 index = 0; index < 6; ++index) {
        EXPECT_EQ(requestText(*plugin, effGetParamName, index, kVstMaxParamStrLen),
                  names[static_cast<size_t>(index)]);
        EXPECT_EQ(requestText(*plugin, effGetParamLabel, index, kVstMaxParamStrLen), "");
        EXPECT_EQ(requestText(*plugin, effGetParamDisplay, index, kVstMaxParamStrLen), "0.500000");
        EXPECT_EQ(plugin->getParameter(index), 0.5f);
    }
}

TEST(Parameters, AnIndexOutsideZeroToFiveTouchesNothing) {
    auto plugin = makeInstance();
    // 6 is the first index past the end; -1 and the smallest integer catch a check that looks at
    // the upper bound alone.
    for (VstInt32 index : {6, -1, 100, std::numeric_limits<VstInt32>::min()}) {
        for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
            TextBuffer buffer = untouchedBuffer();
            EXPECT_EQ(plugin->dispatch(opcode, index, 0, buffer.data()), 0);
            EXPECT_EQ(buffer, untouchedBuffer()) << "opcode " << opcode << " index " << index;
        }
        EXPECT_EQ(plugin->getParameter(index), 0.0f);
        // This write must be ignored; the loop below looks for it in the six real parameters.
        plugin->setParameter(index, 0.3f);
    }
    for (VstInt32 index = 0; index < 6; ++index) {
        EXPECT_EQ(plugin->getParameter(index), 0.5f);
    }
}

struct StoredValue {
    float set;
    float stored;
    const char* display;
};

// GoogleTest calls this to describe a failing row. Nine digits tell any two floats apart:
// 0.9999999f prints as 0.999999881, where the default six digits would show 1.
void PrintTo(const StoredValue& value, std::ostream* out) {
    *out << std::setprecision(9) << value.set;
}

class ParameterValue : public testing::TestWithParam<StoredValue> {};

TEST_P(ParameterValue, IsStoredWithinZeroToOneAndDisplayed) {
    auto plugin = makeInstance();
    for (VstInt32 index = 0; index < 6; ++index) {
        plugin->setParameter(index, GetParam().set);
        EXPECT_EQ(plugin->getParameter(index), GetParam().stored) << "index " << index;
        EXPECT_EQ(requestText(*plugin, effGetParamDisplay, index, kVstMaxParamStrLen),
                  GetParam().display);
    }
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The display cuts after six decimals and does not round: 0.7f is really 0.69999998..., so it
// reads 0.699999, and 0.9999999f must not read 1.000000.
INSTANTIATE_TEST_SUITE_P(
    Values, ParameterValue,
    testing::Values(StoredValue{0.7f, 0.7f, "0.699999"}, StoredValue{0.3f, 0.3f, "0.300000"},
                    StoredValue{0.25f, 0.25f, "0.250000"}, StoredValue{0.0f, 0.0f, "0.000000"},
                    StoredValue{1.0f, 1.0f, "1.000000"},
                    StoredValue{0.9999999f, 0.9999999f, "0.999999"},
                    // Outside 0..1, and a NaN, are stored limited.
                    StoredValue{1.5f, 1.0f, "1.000000"}, StoredValue{-0.5f, 0.0f, "0.000000"},
                    StoredValue{kInfinity, 1.0f, "1.000000"},
                    StoredValue{-kInfinity, 0.0f, "0.000000"},
                    StoredValue{std::numeric_limits<float>::quiet_NaN(), 0.0f, "0.000000"}));

// Restores the process's numeric locale when a test ends.
class NumericLocale {
public:
    // A null name asks for the current locale without changing it. The answer is copied into a
    // string because a later setlocale call may overwrite the storage it points to.
    NumericLocale() : previous(std::setlocale(LC_NUMERIC, nullptr)) {}
    ~NumericLocale() { std::setlocale(LC_NUMERIC, previous.c_str()); }
    bool use(const char* name) { return std::setlocale(LC_NUMERIC, name) != nullptr; }

private:
    std::string previous;
};

TEST(Parameters, DisplayKeepsThePointInADecimalCommaLocale) {
    NumericLocale locale;
    // ctest points LOCPATH at a de_DE locale generated into the build tree.
    if (!locale.use("de_DE.UTF-8") && !locale.use("de_DE.utf8")) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale here (run through ctest, which generates one)";
    }
    char printed[32];
    std::snprintf(printed, sizeof printed, "%f", 0.5);
    // Proves that the switch took effect; with a decimal point still in use, the checks below
    // would pass without testing anything.
    ASSERT_STREQ(printed, "0,500000") << "the locale does not use a decimal comma";

    auto plugin = makeInstance();
    plugin->setParameter(2, 0.7f);
    EXPECT_EQ(requestText(*plugin, effGetParamDisplay, 0, kVstMaxParamStrLen), "0.500000");
    EXPECT_EQ(requestText(*plugin, effGetParamDisplay, 2, kVstMaxParamStrLen), "0.699999");
}

TEST(ProgramName, IsDefaultAndCutToTwentyFourCharacters) {
    auto plugin = makeInstance();
    EXPECT_EQ(requestText(*plugin, effGetProgramName, 0, kVstMaxProgNameLen), "Default");

    // Six characters over the limit of 24, so the stored name has to end at x.
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    EXPECT_EQ(plugin->dispatch(effSetProgramName, 0, 0, const_cast<char*>(thirty.c_str())), 0);
    EXPECT_EQ(requestText(*plugin, effGetProgramName, 0, kVstMaxProgNameLen), thirty.substr(0, 24));

    // A shorter name after a longer one: without a new terminator the old tail would show, as in
    // Hallefgh.
    plugin->dispatch(effSetProgramName, 0, 0, const_cast<char*>("Hall"));
    EXPECT_EQ(requestText(*plugin, effGetProgramName, 0, kVstMaxProgNameLen), "Hall");
}

TEST(ProgramName, ReadsNoFurtherThanTwentyFourCharactersOfTheHostsText) {
    auto plugin = makeInstance();
    // Not terminated at all: only the first 24 bytes may be read.
    std::array<char, 24> unterminated;
    unterminated.fill('z');
    plugin->dispatch(effSetProgramName, 0, 0, unterminated.data());
    EXPECT_EQ(requestText(*plugin, effGetProgramName, 0, kVstMaxProgNameLen), std::string(24, 'z'));
}

} // namespace
} // namespace quenvale::test
