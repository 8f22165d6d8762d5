// Sessions saved with an earlier release load into this one. LV2 hosts save a
// plug-in's settings as its control ports' values by port symbol, and look
// each symbol up again when they load. jalv-state-1.0.0/ is the state jalv
// 1.6.8 saved of release 1.0.0 (whose ports were named "EarlyRF" and
// "Positin"); every value in it must land on a control input of the bundle
// as built, as it does when jalv loads it (`jalv -l DIR URI`).

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The URID map a host hands lilv: one number per URI, in the order asked.
class UridMap {
public:
    LV2_URID_Map* feature() { return &map_; }

    LV2_URID id(const char* uri) { return map(this, uri); }

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<UridMap*>(handle)->uris_;
        for (size_t index = 0; index < uris.size(); ++index) {
            if (uris[index] == uri) {
                return static_cast<LV2_URID>(index + 1);
            }
        }
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    std::vector<std::string> uris_;
    LV2_URID_Map map_{this, map};
};

struct RestoredValues {
    LV2_URID floatType = 0;
    std::map<std::string, float> values;
    std::vector<std::string> faults;
};

void collectValue(const char* symbol, void* userData, const void* value, uint32_t size,
                  uint32_t type) {
    auto& restored = *static_cast<RestoredValues*>(userData);
    if (type != restored.floatType || size != sizeof(float)) {
        restored.faults.push_back(std::string(symbol) + " is not saved as a float");
        return;
    }
    restored.values[symbol] = *static_cast<const float*>(value);
}

TEST(Lv2SavedState, AJalvStateOfRelease100RestoresEveryControlBySymbol) {
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUENVALE_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, QUENVALE_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr) << "the bundle does not describe " << QUENVALE_LV2_URI;

    UridMap map;
    LilvState* state = lilv_state_new_from_file(world, map.feature(), nullptr,
                                                QUENVALE_LV2_SAVED_STATE "/state.ttl");
    ASSERT_NE(state, nullptr) << "lilv cannot read " << QUENVALE_LV2_SAVED_STATE;
    EXPECT_TRUE(lilv_node_equals(lilv_state_get_plugin_uri(state), uri));

    RestoredValues restored;
    restored.floatType = map.id(LV2_ATOM__Float);
    lilv_state_emit_port_values(state, collectValue, &restored);
    EXPECT_TRUE(restored.faults.empty()) << restored.faults.front();

    LilvNode* controlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    for (const auto& [symbol, value] : restored.values) {
        LilvNode* symbolNode = lilv_new_string(world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbolNode);
        lilv_node_free(symbolNode);
        EXPECT_TRUE(port && lilv_port_is_a(plugin, port, controlPort) &&
                    lilv_port_is_a(plugin, port, inputPort))
            << "the saved port " << symbol << " is no control input of the plug-in";
    }
    // What jalv showed when it saved the state.
    const std::map<std::string, float> saved = {
        {"regen", 0.69999999f},    {"derez", 0.15000001f},    {"filter", 0.25f},
        {"early_rf", 0.80000001f}, {"position", 0.30000001f}, {"dry_wet", 0.60000002f},
    };
    EXPECT_EQ(restored.values, saved);

    lilv_node_free(inputPort);
    lilv_node_free(controlPort);
    lilv_state_free(state);
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

} // namespace
