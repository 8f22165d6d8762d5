// A test fixture holding the built Quenvale.clap, loaded with the dynamic
// loader, and one instance of the plug-in it describes.

#pragma once

#include "tools/host/clap_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quenvale::test {

// The plug-in's id as released; hosts save sessions under it.
inline constexpr const char* kClapPluginId = "example.morvantic.quenvale";

class ClapPlugin : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = host::ClapModule::load(QUENVALE_CLAP_PATH, error);
        ASSERT_NE(module, nullptr) << error;
        plugin = host::ClapInstance::create(*module, kClapPluginId);
        ASSERT_NE(plugin, nullptr);
    }

    std::unique_ptr<host::ClapModule> module;
    std::unique_ptr<host::ClapInstance> plugin;
};

} // namespace quenvale::test
