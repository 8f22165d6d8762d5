// What a host reads to list and show a plug-in: identity, capabilities,
// parameter names and texts, programs, and the answer to requests the
// interface does not define.

#include "text_probe.h"
#include "validation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace quenvale::validate {

namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

// An identity text: the plug-in may decline (answer 0, nothing written), but
// what it writes must fit.
std::string identityText(const host::PluginInstance& instance, VstInt32 opcode, size_t limit,
                         const std::string& request) {
    TextReply reply = requestText(instance, opcode, 0, limit, request);
    // Any non-zero answer claims that a text was supplied, so the buffer must have been written.
    if (reply.answer != 0) {
        require(reply.written,
                request + " answered " + std::to_string(reply.answer) + " but wrote nothing");
    }
    // Goes by what was written, not by the answer: a text delivered with answer 0 is still shown
    // in quotes.
    return reply.written ? "\"" + reply.text + "\"" : "(none)";
}

// Collects the identity texts and numbers into one summary line. A declined text is acceptable and
// shows as "(none)", while a category, interface version or capability answer out of range fails
// the check.
std::string identity(CheckContext& context) {
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    const std::string name = identityText(*instance, vst2::effGetEffectName,
                                          vst2::kVstMaxEffectNameLen, "effGetEffectName");
    const std::string vendor = identityText(*instance, vst2::effGetVendorString,
                                            vst2::kVstMaxVendorStrLen, "effGetVendorString");
    const std::string product = identityText(*instance, vst2::effGetProductString,
                                             vst2::kVstMaxProductStrLen, "effGetProductString");
    const VstIntPtr category = instance->dispatch(vst2::effGetPlugCategory);
    require(category >= vst2::kPlugCategUnknown && category <= vst2::kPlugCategGenerator,
            "effGetPlugCategory answered " + std::to_string(category) +
                ", which is no category of the interface");
    const VstIntPtr vstVersion = instance->dispatch(vst2::effGetVstVersion);
    // A lower bound only, so a plug-in that announces a later version passes.
    require(vstVersion >= vst2::kVstVersion,
            "effGetVstVersion answered " + std::to_string(vstVersion) + ", not 2400 or above");
    // Mixes capabilities a host may ask about with a made-up one. The answers are held to the
    // range -1 to 1 and are not compared with what the plug-in really does.
    for (const char* capability :
         {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "x2in2out", "plugAsSend",
          "plugAsChannelInsert", "bypass", "", "noSuchCapabilityAnywhere"}) {
        // Copied for each request because the request takes a writable pointer, which a string
        // literal cannot give.
        std::string text = capability;
        const VstIntPtr answer = instance->dispatch(vst2::effCanDo, 0, 0, text.data());
        require(answer >= -1 && answer <= 1, "effCanDo \"" + text + "\" answered " +
                                                 std::to_string(answer) + " instead of -1, 0 or 1");
    }
    // Reported as it is: the vendor chooses its own numbering, so no value is wrong.
    const VstIntPtr vendorVersion = instance->dispatch(vst2::effGetVendorVersion);
    return name + " by " + vendor + " (product " + product + "), vendor version " +
           std::to_string(vendorVersion) + ", category " + std::to_string(category) +
           ", VST version " + std::to_string(vstVersion) + "; capability answers in -1..1";
}

// Walks every parameter of a newly opened instance without setting any, so the values judged are
// the plug-in's own initial ones. With no parameters the loop is skipped and the check passes with
// a count of 0.
std::string parameterInformation(CheckContext& context) {
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    const VstInt32 count = instance->record().numParams;
    std::string names;
    for (VstInt32 index = 0; index < count; ++index) {
        const ParameterTexts texts = requireParameterTexts(*instance, index);
        const VstIntPtr automatable = instance->dispatch(vst2::effCanBeAutomated, index);
        require(automatable == 0 || automatable == 1, "effCanBeAutomated index " +
                                                          std::to_string(index) + " answered " +
                                                          std::to_string(automatable));
        const float value = instance->getParameter(index);
        // NaN and infinities fail here along with ordinary values outside the range; both ends, 0
        // and 1, are allowed.
        require(std::isfinite(value) && value >= 0.0f && value <= 1.0f,
                "getParameter index " + std::to_string(index) + " answered " +
                    std::to_string(value) + " before any change, outside 0..1");
        // Limits only the summary: with 9 parameters, all 9 are checked, the first 8 are listed
        // and ", ..." stands for the last. The label is added after the display text when there is
        // one.
        if (index < 8) {
            names += (index ? ", " : "") + texts.name + " = " + texts.display +
                     (texts.label.empty() ? "" : " " + texts.label);
        }
    }
    return std::to_string(count) + " parameters (" + (count > 8 ? names + ", ..." : names) +
           "), texts within 8 characters, values in 0..1";
}

// Selects programs in turn, checks that each selection reads back, then renames one. The order
// matters, because effGetProgramName takes no program number and answers for whichever program is
// current.
std::string programs(CheckContext& context) {
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    const std::string current = requireText(*instance, vst2::effGetProgramName, 0,
                                            vst2::kVstMaxProgNameLen, "effGetProgramName");
    // At most 128 programs are visited, to bound the time taken; the summary still gives the full
    // number. A count of 0 skips both the loop and the return to the first program.
    const VstInt32 count = std::min(instance->record().numPrograms, 128);
    for (VstInt32 program = 0; program < count; ++program) {
        const std::string at = " program " + std::to_string(program);
        // effSetProgram takes the program number as the value argument, with the index left at 0,
        // whereas effGetProgramNameIndexed below takes it as the index.
        instance->dispatch(vst2::effSetProgram, 0, program);
        const VstIntPtr selected = instance->dispatch(vst2::effGetProgram);
        require(selected == program,
                "effGetProgram answered " + std::to_string(selected) + " after effSetProgram" + at);
        requireText(*instance, vst2::effGetProgramName, 0, vst2::kVstMaxProgNameLen,
                    "effGetProgramName" + at);
        const TextReply indexed =
            requestText(*instance, vst2::effGetProgramNameIndexed, program,
                        vst2::kVstMaxProgNameLen, "effGetProgramNameIndexed" + at);
        // Answering 0 is a permitted refusal, so only a non-zero answer without any text fails.
        require(indexed.answer == 0 || indexed.written,
                "effGetProgramNameIndexed" + at + " answered 1 but wrote nothing");
    }
    if (count > 0) {
        // Goes back to the first program, so the rename below applies to program 0 and not to the
        // last one visited.
        instance->dispatch(vst2::effSetProgram, 0, 0);
    }
    // A name of exactly the published 24 characters.
    std::string longest = "Validation name, 24 char";
    // The answer is ignored; the name is read back instead. Being 24 characters long, it takes 25
    // bytes with its terminator, which shows whether the plug-in can return a name of full length
    // within the limit.
    instance->dispatch(vst2::effSetProgramName, 0, 0, longest.data());
    const std::string renamed =
        requireText(*instance, vst2::effGetProgramName, 0, vst2::kVstMaxProgNameLen,
                    "effGetProgramName after effSetProgramName");
    // Keeping the new name is reported but not required, so a plug-in with fixed program names
    // passes too.
    return std::to_string(instance->record().numPrograms) + " programs, current \"" + current +
           "\"; a 24-character name " + (renamed == longest ? "was kept" : "was not kept") +
           "; names within 24 characters";
}

// Sends opcodes from outside the defined range to a single instance and requires 0 for each, which
// is how a host tells that a request is not supported.
std::string unknownOpcodes(CheckContext& context) {
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    // Both ends of the 32-bit range and values just or well outside the defined opcodes, to catch
    // a plug-in that uses the opcode as a table index without checking both bounds.
    std::vector<VstInt32> opcodes = {INT_MIN, -1000, -1, 1000, INT_MAX};
    // Adds every opcode from just past the last defined one up to 127. If that last one is 79, as
    // the summary says, this gives 80 to 127, 48 opcodes, and 53 with the five above.
    for (VstInt32 opcode = vst2::kLastExtendedOpcode + 1; opcode < 128; ++opcode) {
        opcodes.push_back(opcode);
    }
    for (VstInt32 opcode : opcodes) {
        const VstIntPtr answer = instance->dispatch(opcode);
        require(answer == 0, "opcode " + std::to_string(opcode) +
                                 ", which the interface does not define, answered " +
                                 std::to_string(answer) + " instead of 0");
    }
    return std::to_string(opcodes.size()) + " undefined opcodes (below 0, above 79) answered 0";
}

} // namespace

// Pairs each check's name with its function. A function returns its summary when the check passes;
// a failed require leaves it early, so no summary is produced.
std::vector<Check> informationChecks() {
    return {
        {"identity", identity},
        {"parameter-info", parameterInformation},
        {"programs", programs},
        {"unknown-opcodes", unknownOpcodes},
    };
}

} // namespace quenvale::validate
