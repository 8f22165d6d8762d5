// A test fixture holding one VST3 object made through the plug-in's factory,
// in process, with its controller and processor interfaces, all released at
// the end of the test.

#pragma once

#include "vst3/shell/quenvale.h"

#include <gtest/gtest.h>

namespace quenvale::test {

class Vst3Object : public testing::Test {
protected:
    void SetUp() override {
        using namespace vst3;
        void* object = nullptr;
        ASSERT_EQ(vst3_shell::factory().createInstance(vst3_shell::kClassId.data(),
                                                       IComponent::iid.data(), &object),
                  kResultOk);
        component = static_cast<IComponent*>(object);
        ASSERT_EQ(component->queryInterface(IEditController::iid.data(), &object), kResultOk);
        controller = static_cast<IEditController*>(object);
        ASSERT_EQ(component->queryInterface(IAudioProcessor::iid.data(), &object), kResultOk);
        processor = static_cast<IAudioProcessor*>(object);
    }
    void TearDown() override {
        processor->release();
        controller->release();
        EXPECT_EQ(component->release(), 0u);
    }

    vst3::IComponent* component = nullptr;
    vst3::IEditController* controller = nullptr;
    vst3::IAudioProcessor* processor = nullptr;
};

} // namespace quenvale::test
