/*
 * Asks a plug-in for a string through its dispatcher and judges the bytes left behind. requestText
 * fills the buffer with two patterns, sends the opcode, then reads the patterns back in a fixed
 * order: overrun, nothing written, missing terminator, text. requireText turns silence into a
 * failure as well, and the parameter functions build on it with the 8-character limit.
 */
#include "text_probe.h"

#include "validation.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace quenvale::validate {

namespace {

// The host's unused buffer: neither a terminator nor a plausible character,
// so an untouched buffer and a missing terminator both show.
constexpr char kUnwrittenByte = '\x7f';
constexpr unsigned char kGuardByte = 0xa5;
constexpr size_t kGuardBytes = 256;

// Printable ASCII as it stands, everything else as \xNN.
std::string quoted(const char* text, size_t length) {
    std::string result = "\"";
    for (size_t i = 0; i < length; ++i) {
        // The cast keeps a byte such as 0xe9 from turning negative where char is signed; it would
        // print as \xffffffe9 and be cut short by the 8-byte array.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
            result += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            result += escaped;
        }
    }
    return result + "\"";
}

// Searches backwards from the end of the guard area for the last changed byte, so untouched gaps
// before it count as overrun too. With a capacity of 9 and the last change at index 11, i is 12
// and the result is 3.
size_t bytesWrittenPastEnd(const std::vector<char>& buffer, size_t capacity) {
    for (size_t i = buffer.size(); i > capacity; --i) {
        if (static_cast<unsigned char>(buffer[i - 1]) != kGuardByte) {
            return i - capacity;
        }
    }
    return 0;
}

} // namespace

TextReply requestText(const host::PluginInstance& instance, vst2::VstInt32 opcode,
                      vst2::VstInt32 index, size_t limit, const std::string& request) {
    const size_t capacity = limit + 1;
    std::vector<char> buffer(capacity + kGuardBytes, static_cast<char>(kGuardByte));
    std::fill_n(buffer.begin(), capacity, kUnwrittenByte);
    const auto pastCapacity = buffer.begin() + static_cast<std::ptrdiff_t>(capacity);

    TextReply reply;
    reply.answer = instance.dispatch(opcode, index, 0, buffer.data());

    // The overrun test comes first: an overlong text may have its zero outside the capacity and
    // would otherwise be reported as merely unterminated.
    const size_t overrun = bytesWrittenPastEnd(buffer, capacity);
    if (overrun > 0) {
        // Quotes up to the first zero or the last overwritten byte, whichever comes first. With a
        // limit of 8, "Resonance" puts its zero at index 9: overrun is 1, the bounds are 9 and 10,
        // and nine characters are shown.
        const auto end = std::find(buffer.begin(), buffer.end(), '\0');
        const size_t shown = static_cast<size_t>(
            std::min(end, pastCapacity + static_cast<std::ptrdiff_t>(overrun)) - buffer.begin());
        throw CheckFailure(request + " wrote " + std::to_string(overrun) + " byte(s) past its " +
                           std::to_string(capacity) + "-byte buffer (" + std::to_string(limit) +
                           " characters and the zero): " + quoted(buffer.data(), shown));
    }
    // A lone zero counts as written, so an empty text stays distinct from silence.
    reply.written =
        std::any_of(buffer.begin(), pastCapacity, [](char byte) { return byte != kUnwrittenByte; });
    if (!reply.written) {
        return reply;
    }
    const auto terminator = std::find(buffer.begin(), pastCapacity, '\0');
    if (terminator == pastCapacity) {
        throw CheckFailure(request + " left no terminating zero within its " +
                           std::to_string(capacity) +
                           "-byte buffer: " + quoted(buffer.data(), capacity));
    }
    reply.text.assign(buffer.begin(), terminator);
    return reply;
}

std::string requireText(const host::PluginInstance& instance, vst2::VstInt32 opcode,
                        vst2::VstInt32 index, size_t limit, const std::string& request) {
    TextReply reply = requestText(instance, opcode, index, limit, request);
    require(reply.written, request + " wrote nothing into the host's buffer");
    return reply.text;
}

namespace {

std::string parameterText(const host::PluginInstance& instance, vst2::VstInt32 opcode,
                          const char* request, vst2::VstInt32 index) {
    return requireText(instance, opcode, index, vst2::kVstMaxParamStrLen,
                       std::string(request) + " index " + std::to_string(index));
}

} // namespace

ParameterTexts requireParameterTexts(const host::PluginInstance& instance, vst2::VstInt32 index) {
    ParameterTexts texts;
    texts.name = parameterText(instance, vst2::effGetParamName, "effGetParamName", index);
    texts.label = parameterText(instance, vst2::effGetParamLabel, "effGetParamLabel", index);
    texts.display = parameterText(instance, vst2::effGetParamDisplay, "effGetParamDisplay", index);
    require(!texts.name.empty(),
            "effGetParamName index " + std::to_string(index) + " gave an empty name");
    return texts;
}

std::string requireValueTexts(const host::PluginInstance& instance, vst2::VstInt32 index) {
    // The label is dropped; the call is made for the checks that throw on a bad reply.
    parameterText(instance, vst2::effGetParamLabel, "effGetParamLabel", index);
    return parameterText(instance, vst2::effGetParamDisplay, "effGetParamDisplay", index);
}

} // namespace quenvale::validate
