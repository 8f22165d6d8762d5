// The VST3 object as a host meets it, in process through its factory: the
// identifiers and structures of the interface, the class, the parameters
// and their texts, the buses, and what it refuses.

#include "product/display_text.h"
#include "product/parameters.h"
#include "product/tail.h"
#include "vst3/shell/quenvale.h"
#include "vst3_object_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace vst3;
using quenvale::test::Vst3Object;
using quenvale::vst3_shell::factory;
using quenvale::vst3_shell::kClassId;

// Keeps the low byte of each UTF-16 unit, which is right for ASCII only, and needs a terminated
// string.
std::string narrow(const char16* text) {
    std::string result;
    for (; *text != u'\0'; ++text) {
        result += static_cast<char>(*text);
    }
    return result;
}

// Widens char by char, so it too suits ASCII only; text beyond that is written as a u"" literal in
// the tests.
std::u16string wide(const std::string& text) {
    return {text.begin(), text.end()};
}

// The same four 32-bit words are laid out in two ways. Windows stores the first word little-endian
// and the second as two little-endian halves, so F2D54301 becomes D5 F2 01 43; elsewhere it stays
// F2 D5 43 01. The last eight bytes agree.
TEST(Vst3Interface, IdentifiersHaveThePlatformsBytes) {
    // IComponent, E831FF31 F2D54301 928EBBEE 25697802.
#if defined(_WIN32)
    const std::array<unsigned char, 16> expected = {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43,
                                                    0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
#else
    const std::array<unsigned char, 16> expected = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                                    0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
#endif
    EXPECT_EQ(std::memcmp(IComponent::iid.data(), expected.data(), 16), 0);
}

TEST(Vst3Factory, OffersOneReverbClassAndRefusesOthers) {
    PClassInfo2 info{};
    ASSERT_EQ(factory().countClasses(), 1);
    ASSERT_EQ(factory().getClassInfo2(0, &info), kResultOk);
    EXPECT_TRUE(sameIdentifier(info.cid, kClassId));
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Quenvale");
    EXPECT_STREQ(info.vendor, "morvantic");
    EXPECT_STREQ(info.subCategories, "Fx|Reverb");
    // The only class has index 0, so 1 is the first index out of range.
    EXPECT_EQ(factory().getClassInfo2(1, &info), kInvalidArgument);

    // Starts out non-null, so the null found after the first refusal must have been written by
    // createInstance.
    void* object = &info;
    const Identifier other = identifier(1, 2, 3, 4);
    EXPECT_EQ(factory().createInstance(other.data(), IComponent::iid.data(), &object),
              kNoInterface);
    EXPECT_EQ(object, nullptr);
    // Here the class is known and only the interface is not; the answer is the same as for an
    // unknown class.
    EXPECT_EQ(factory().createInstance(kClassId.data(), other.data(), &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
}

TEST_F(Vst3Object, ParametersAreAutomatableWithWholeWordNamesAndTheVst2Texts) {
    ASSERT_EQ(controller->getParameterCount(), 6);
    for (int32 index = 0; index < 6; ++index) {
        // The expected names come from the product's own table, whose order also fixes the
        // parameter ids: id and index are equal.
        const auto& description = quenvale::product::kParameters[static_cast<size_t>(index)];
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(index, &info), kResultOk);
        EXPECT_EQ(info.id, static_cast<ParamID>(index));
        EXPECT_EQ(narrow(info.title), description.name);
        EXPECT_EQ(narrow(info.shortTitle), description.vst2Name);
        EXPECT_EQ(narrow(info.units), "");
        EXPECT_EQ(info.flags, kCanAutomate);
        // Zero steps is how VST3 marks a continuous parameter.
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.defaultNormalizedValue, 0.5);
        EXPECT_EQ(controller->getParamNormalized(info.id), 0.5);
    }
    ParameterInfo info{};
    EXPECT_EQ(controller->getParameterInfo(6, &info), kInvalidArgument);

    String128 text{};
    // The expected text is made from the value narrowed to float, which matters for 0.7, as
    // neither type holds it exactly.
    for (double value : {0.0, 0.5, 0.7, 1.0}) {
        ASSERT_EQ(controller->getParamStringByValue(4, value, text), kResultOk);
        EXPECT_EQ(narrow(text),
                  quenvale::product::displayText(4, static_cast<float>(value)).data());
    }
    // The buffer still holds the text of the last value in the loop, 1.0.
    EXPECT_EQ(narrow(text), "1.000000");

    ParamValue value = -1.0;
    // Spaces around the number are accepted. 0.25 is exact in binary, so the result can be
    // compared for equality.
    std::u16string typed = wide(" 0.25 ");
    EXPECT_EQ(controller->getParamValueByString(1, typed.data(), &value), kResultOk);
    EXPECT_EQ(value, 0.25);
    typed = wide("loud");
    EXPECT_EQ(controller->getParamValueByString(1, typed.data(), &value), kResultFalse);
    // A valid number at the start is not enough: the character after 0.5 makes the whole text
    // refused.
    typed = u"0.5\u00e9";
    EXPECT_EQ(controller->getParamValueByString(1, typed.data(), &value), kResultFalse);
}

TEST_F(Vst3Object, OneStereoBusEachWayNoLatencyAndAMinuteOfTail) {
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 0);
    BusInfo bus{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, &bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(narrow(bus.name), "Output");
    EXPECT_EQ(bus.flags, kDefaultActive);
    EXPECT_EQ(component->getBusInfo(kAudio, kOutput, 1, &bus), kInvalidArgument);

    SpeakerArrangement stereo = kStereo;
    SpeakerArrangement mono = 0x80000;
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
    // A mono input is refused even though the output asked for is stereo.
    EXPECT_EQ(processor->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultTrue);
    // Neither of the two sample sizes that VST3 defines.
    EXPECT_EQ(processor->canProcessSampleSize(2), kResultFalse);

    // Comes before the tail is read, because the tail is counted in samples and so depends on the
    // rate set here.
    ProcessSetup setup{kOffline, kSample64, 512, 96000.0};
    ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->getTailSamples(),
              static_cast<uint32>(quenvale::product::kTailSeconds * 96000.0));
    // A null view tells the host that the plug-in has no editor of its own.
    EXPECT_EQ(controller->createView("editor"), nullptr);
}

} // namespace
