/*
 * A small host inside the test program: it logs what the plug-in asks, creates instances through
 * the real entry function and checks blocks for finite samples.
 */
#include "test_host.h"

#include "vst2/shell/plugin_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quenvale::test {

std::vector<HostRequest>& hostRequests() {
    // One list for the whole program, never emptied here and not locked.
    static std::vector<HostRequest> requests;
    return requests;
}

vst2::VstIntPtr VSTCALLBACK recordingHost(vst2::AEffect* effect, vst2::VstInt32 opcode,
                                          vst2::VstInt32, vst2::VstIntPtr, void*, float) {
    hostRequests().push_back({effect, opcode});
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

std::unique_ptr<host::PluginInstance> makeInstance(unsigned randSeed) {
    // Seeding comes before creation, so equal seeds repeat any rand() values drawn while the
    // plug-in is built.
    std::srand(randSeed);
    vst2::AEffect* effect = vst2_shell::pluginEntry(recordingHost);
    return effect != nullptr ? std::make_unique<host::PluginInstance>(effect) : nullptr;
}

template <typename Sample> bool StereoBlock<Sample>::allFinite() const {
    const auto finite = [](Sample sample) { return std::isfinite(sample); };
    return std::all_of(left.begin(), left.end(), finite) &&
           std::all_of(right.begin(), right.end(), finite);
}

// allFinite is defined in this source file, so other files can link only to these two
// instantiations.
template struct StereoBlock<float>;
template struct StereoBlock<double>;

} // namespace quenvale::test
