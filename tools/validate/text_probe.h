#pragma once

// Text requests into buffers of exactly the size the VST 2.4 interface
// publishes for them (the limit plus the terminating zero), followed by guard
// bytes, so a plug-in that writes past the limit or forgets the terminator is
// caught the moment it does so.

#include "tools/host/plugin_host.h"

#include <cstddef>
#include <string>

namespace quenvale::validate {

struct TextReply {
    std::string text;
    // False when the plug-in left the buffer exactly as the host filled it.
    bool written = false;
    vst2::VstIntPtr answer = 0;
};

// Sends the request with a buffer of `limit` + 1 bytes. Throws CheckFailure
// naming `request` when the plug-in writes past the buffer or leaves a text
// without a terminating zero inside it.
TextReply requestText(const host::PluginInstance& instance, vst2::VstInt32 opcode,
                      vst2::VstInt32 index, size_t limit, const std::string& request);

// As requestText, and also a failure when the plug-in writes nothing.
std::string requireText(const host::PluginInstance& instance, vst2::VstInt32 opcode,
                        vst2::VstInt32 index, size_t limit, const std::string& request);

// The name, label and display of one parameter, each within the published
// limit of 8 characters; the name must not be empty.
struct ParameterTexts {
    std::string name;
    std::string label;
    std::string display;
};
ParameterTexts requireParameterTexts(const host::PluginInstance& instance, vst2::VstInt32 index);

// The texts that may change with the value (label and display), checked as
// above; returns the display.
std::string requireValueTexts(const host::PluginInstance& instance, vst2::VstInt32 index);

} // namespace quenvale::validate
