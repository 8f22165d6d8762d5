/*
 * Asks a plug-in for a text through a dispatcher opcode and checks how it filled the host's
 * buffer. requestText() does the probing and reports an overrun or a missing terminator;
 * requireText() adds that something must have been written. The parameter functions build on that
 * with the parameter length limit, putting the opcode name and index into each finding.
 */
#include "text_probe.h"

#include "validation.h"

#include "tools/host/guarded_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace quenvale::validate {

namespace {

// The host's unused buffer: neither a terminator nor a plausible character,
// so an untouched buffer and a missing terminator both show.
constexpr char kUnwrittenByte = '\x7f';

// Printable ASCII as it stands, everything else as \xNN.
std::string quoted(const char* text, size_t length) {
    std::string result = "\"";
    for (size_t i = 0; i < length; ++i) {
        // Without the cast, a byte such as 0xe9 could be negative where char is signed, and would
        // print as more than two hex digits.
        const auto byte = static_cast<unsigned char>(text[i]);
        // Quotes and backslashes are escaped too, so a plug-in's own characters can't be mistaken
        // for the closing quote or an escape.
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

// What a plug-in wrote, quoted as far as a line of the report has room.
std::string shownText(const char* begin, const char* end) {
    constexpr size_t kShownBytes = 80;
    const auto length = static_cast<size_t>(end - begin);
    if (length <= kShownBytes) {
        return quoted(begin, length);
    }
    // A text of 100 bytes shows its first 80 and then says 20 more bytes.
    return quoted(begin, kShownBytes) + " and " + std::to_string(length - kShownBytes) +
           " more bytes";
}

} // namespace

TextReply requestText(const host::PluginInstance& instance, vst2::VstInt32 opcode,
                      vst2::VstInt32 index, size_t limit, const std::string& request) {
    // One byte more than the limit: a limit of 8 characters gives a 9-byte buffer, and a text of
    // exactly 8 still fits with its zero.
    const size_t capacity = limit + 1;
    const host::FillBuffer buffer(capacity, request,
                                  "its " + std::to_string(capacity) + "-byte buffer (" +
                                      std::to_string(limit) + " characters and the zero)",
                                  kUnwrittenByte);
    const auto* text = static_cast<const char*>(buffer.data());
    const char* pastCapacity = text + capacity;

    TextReply reply;
    reply.answer = instance.dispatch(opcode, index, 0, buffer.data());

    // Checked before the terminator, so a text that ran over is reported as an overrun and not as
    // unterminated. The search for its end covers the overrun bytes as well.
    if (const size_t overrun = buffer.overrun(); overrun > 0) {
        const char* end = std::find(text, pastCapacity + overrun, '\0');
        throw CheckFailure(buffer.overrunFinding() + ": " + shownText(text, end));
    }
    // A lone zero differs from the fill byte, so an empty text counts as written and stays
    // distinct from a buffer left alone.
    reply.written =
        std::any_of(text, pastCapacity, [](char byte) { return byte != kUnwrittenByte; });
    // Not a failure at this level: the caller gets the answer with an empty text and decides.
    if (!reply.written) {
        return reply;
    }
    const char* terminator = std::find(text, pastCapacity, '\0');
    if (terminator == pastCapacity) {
        throw CheckFailure(request + " left no terminating zero within its " +
                           std::to_string(capacity) + "-byte buffer: " + quoted(text, capacity));
    }
    reply.text.assign(text, terminator);
    return reply;
}

// Drops the dispatcher's answer and accepts an empty text, as long as its zero was written.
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
    // The name alone must not be empty; a label or display may be.
    require(!texts.name.empty(),
            "effGetParamName index " + std::to_string(index) + " gave an empty name");
    return texts;
}

// The label is requested for its checks and its text discarded; the display text is what the
// caller gets.
std::string requireValueTexts(const host::PluginInstance& instance, vst2::VstInt32 index) {
    parameterText(instance, vst2::effGetParamLabel, "effGetParamLabel", index);
    return parameterText(instance, vst2::effGetParamDisplay, "effGetParamDisplay", index);
}

} // namespace quenvale::validate
