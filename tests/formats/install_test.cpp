// `cmake --install` puts every format where hosts look below the prefix
// (lib/lxvst, lib/vst3, lib/lv2), and what it puts there loads and runs.

#include "tools/host/plugin_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(Install, PutsEachFormatWhereHostsLookAndItLoads) {
    const fs::path prefix =
        fs::path(testing::TempDir()) / ("quenvale-formats-install-" + std::to_string(getpid()));
    fs::remove_all(prefix);
    const std::string command = std::string("'") + QUENVALE_CMAKE_COMMAND + "' --install '" +
                                QUENVALE_BUILD_DIR + "' --prefix '" + prefix.string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    struct Installed {
        fs::path plugin; // what a host is pointed at
        fs::path file;   // the module inside
    };
    // The VST3 module where the build has it inside its bundle.
    const fs::path vst3Module =
        fs::relative(QUENVALE_VST3_MODULE, fs::path(QUENVALE_VST3_BUNDLE).parent_path());
    std::vector<Installed> installed = {
        {"lib/lxvst/Quenvale.so", "lib/lxvst/Quenvale.so"},
        {"lib/vst3/Quenvale.vst3", "lib/vst3" / vst3Module},
    };
#if defined(QUENVALE_LV2_BUNDLE)
    installed.push_back({"lib/lv2/Quenvale.lv2", "lib/lv2/Quenvale.lv2/manifest.ttl"});
#endif
    for (const Installed& format : installed) {
        SCOPED_TRACE(format.plugin);
        EXPECT_TRUE(fs::is_regular_file(prefix / format.file));
        std::string error;
        const auto library = quenvale::host::loadPlugin(prefix / format.plugin, error);
        ASSERT_NE(library, nullptr) << error;
        const auto plugin = library->instantiate(error);
        ASSERT_NE(plugin, nullptr) << error;
        EXPECT_EQ(plugin->parameterCount(), 6u);
        plugin->start(44100.0, 64, quenvale::host::Precision::float32);
        std::vector<float> left(64, 0.5f), right(64, -0.5f);
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {left.data(), right.data()};
        plugin->process(in, out, 64);
        EXPECT_NE(left[63], 0.5f);
    }
    fs::remove_all(prefix);
}

} // namespace
