/*
 * Turns preset bytes into a checked chunk and builds preset files from one. Reading looks at the
 * first bytes to tell a container from a bare chunk, picks the offsets for the kind, and lets one
 * routine check the header of programs and banks alike before the chunk is copied out. A failure
 * leaves a phrase without a subject, which the file reader completes with the path. Writing
 * appends fields strictly in file order, since the vector's length is the position of the next
 * field.
 */
#include "preset_file.h"

#include "product/state.h"
#include "vst2/interface/aeffect.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quenvale::presets {

namespace {

using vst2::fourCharacterCode;

constexpr int32_t kContainerMagic = fourCharacterCode('C', 'c', 'n', 'K');
constexpr int32_t kProgramChunkMagic = fourCharacterCode('F', 'P', 'C', 'h');
constexpr int32_t kBankChunkMagic = fourCharacterCode('F', 'B', 'C', 'h');
// The parameter-list kinds are recognised just so that their refusal can say what is wrong with
// them.
constexpr int32_t kProgramParamsMagic = fourCharacterCode('F', 'x', 'C', 'k');
constexpr int32_t kBankParamsMagic = fourCharacterCode('F', 'x', 'B', 'k');

// Offsets common to both file kinds.
constexpr size_t kByteSizeOffset = 4;
constexpr size_t kKindOffset = 8;
constexpr size_t kVersionOffset = 12;
constexpr size_t kFxIdOffset = 16;
// The byte count in the header covers everything after itself.
constexpr size_t kByteSizeStart = 8;

// Program file: a 28-byte name, then the chunk size and the chunk.
constexpr size_t kProgramNameOffset = 28;
constexpr size_t kProgramNameSize = 28;
// The name field ends here: 28 + 28 = 56; the four size bytes then put the chunk at 60.
constexpr size_t kProgramChunkSizeOffset = 56;
constexpr size_t kProgramChunkOffset = 60;

// Bank file: the program count (at 24), then 128 bytes (the current program, in
// version 2, and reserved ones) before the chunk size.
constexpr size_t kBankChunkSizeOffset = 156;
// 24 + 4 for the program count + 128 = 156, and four size bytes more make 160.
constexpr size_t kBankChunkOffset = 160;

// Big enough for any plug-in state worth keeping in a preset; a larger file
// is refused before it is read into memory.
constexpr std::streamoff kLargestPresetFile = std::streamoff{16} * 1024 * 1024;

// The caller must make sure that offset + 4 bytes exist, as span indexing is unchecked. Each byte
// is widened to unsigned before its shift, so a top byte of 0x80 or more does not land in the sign
// bit of an int. The bytes 00 00 00 5C give 92.
uint32_t readBigEndian(std::span<const uint8_t> bytes, size_t offset) {
    return (static_cast<uint32_t>(bytes[offset]) << 24) |
           (static_cast<uint32_t>(bytes[offset + 1]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 8) |
           static_cast<uint32_t>(bytes[offset + 3]);
}

// Signed, to compare directly with the magic constants and the plug-in's ID, which are int32_t;
// sizes are read unsigned instead.
int32_t readField(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<int32_t>(readBigEndian(bytes, offset));
}

// Highest byte first, the reverse of readBigEndian: 92 becomes 00 00 00 5C.
void appendBigEndian(std::vector<uint8_t>& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(bits >> shift));
    }
}

// Needs at least 56 bytes, which chunkOf has established by the time this is called. The name
// stops at the first zero byte, or takes all 28 bytes when there is none.
std::string programNameAt(std::span<const uint8_t> bytes) {
    const auto field = bytes.subspan(kProgramNameOffset, kProgramNameSize);
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

// Checks the header of a 'CcnK' file and returns its chunk; `chunkSizeOffset`
// and `chunkOffset` depend on the kind.
std::optional<std::vector<uint8_t>> chunkOf(std::span<const uint8_t> bytes,
                                            const PluginIdentity& plugin, size_t chunkSizeOffset,
                                            size_t chunkOffset, std::string& error) {
    // Must come first: the header reads below all lie before chunkOffset, and the unsigned
    // subtractions would wrap on a shorter file.
    if (bytes.size() < chunkOffset) {
        error = "is cut short: " + std::to_string(bytes.size()) +
                " bytes, the header alone takes " + std::to_string(chunkOffset);
        return std::nullopt;
    }
    const uint32_t byteSize = readBigEndian(bytes, kByteSizeOffset);
    // A program file with a 40-byte chunk has 100 bytes and must announce 92. Extra bytes at the
    // end are refused just like missing ones.
    if (byteSize != bytes.size() - kByteSizeStart) {
        error = "is damaged: its header announces " + std::to_string(byteSize + kByteSizeStart) +
                " bytes but the file has " + std::to_string(bytes.size());
        return std::nullopt;
    }
    const int32_t version = readField(bytes, kVersionOffset);
    // Both versions are accepted for either kind, although programs are written here as 1 and
    // banks as 2.
    if (version != 1 && version != 2) {
        error = "has an unknown preset format version " + std::to_string(version);
        return std::nullopt;
    }
    const int32_t fxId = readField(bytes, kFxIdOffset);
    if (fxId != plugin.fxId) {
        error = "belongs to another plug-in (ID " + fourCharacterText(fxId) + ", expected " +
                fourCharacterText(plugin.fxId) + ")";
        return std::nullopt;
    }
    const uint32_t chunkSize = readBigEndian(bytes, chunkSizeOffset);
    // In the same 100-byte example, 100 - 60 = 40 must be the stored chunk size.
    if (chunkSize != bytes.size() - chunkOffset) {
        error = "is damaged: its chunk size " + std::to_string(chunkSize) + " does not match the " +
                std::to_string(bytes.size() - chunkOffset) + " bytes that follow";
        return std::nullopt;
    }
    // Called just to learn whether the state can be loaded; the chunk is passed on as raw bytes,
    // not as the loaded values.
    if (!product::loadState(bytes.data() + chunkOffset, chunkSize)) {
        error = "holds a state chunk of " + std::to_string(chunkSize) + " bytes, fewer than the " +
                std::to_string(product::kFirstStateSize) + " of the smallest state";
        return std::nullopt;
    }
    // A copy, so the preset outlives the buffer it was parsed from.
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(chunkOffset),
                                bytes.end());
}

std::optional<Preset> containerPreset(std::span<const uint8_t> bytes, const PluginIdentity& plugin,
                                      std::string& error) {
    // The caller has already made sure of 12 bytes, enough for the kind field.
    const int32_t kind = readField(bytes, kKindOffset);
    if (kind == kProgramChunkMagic) {
        auto chunk = chunkOf(bytes, plugin, kProgramChunkSizeOffset, kProgramChunkOffset, error);
        if (!chunk) {
            return std::nullopt;
        }
        return Preset{PresetKind::program, programNameAt(bytes), std::move(*chunk)};
    }
    if (kind == kBankChunkMagic) {
        auto chunk = chunkOf(bytes, plugin, kBankChunkSizeOffset, kBankChunkOffset, error);
        if (!chunk) {
            return std::nullopt;
        }
        return Preset{PresetKind::bank, "", std::move(*chunk)};
    }
    if (kind == kProgramParamsMagic || kind == kBankParamsMagic) {
        error = "holds a parameter list (" + fourCharacterText(kind) +
                ") where the plug-in keeps its state as a chunk ('FPCh' or 'FBCh')";
        return std::nullopt;
    }
    error = "is not a VST preset: unknown kind " + fourCharacterText(kind);
    return std::nullopt;
}

} // namespace

std::string fourCharacterText(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(bits >> shift);
        // One unprintable byte switches the whole code to hexadecimal and drops the characters
        // gathered so far: the value 1 gives 0x00000001.
        if (c < 0x20 || c > 0x7e) {
            // Room for "0x", eight digits and the closing zero.
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", bits);
            return hex;
        }
        text.push_back(static_cast<char>(c));
    }
    return "'" + text + "'";
}

std::optional<Preset> parsePreset(std::span<const uint8_t> bytes, const PluginIdentity& plugin,
                                  std::string& error) {
    // The length is tested before the read and also covers the kind field. A shorter file falls
    // through to the bare chunk test, even if it starts with the magic.
    if (bytes.size() >= kKindOffset + 4 && readField(bytes, 0) == kContainerMagic) {
        return containerPreset(bytes, plugin, error);
    }
    // A bare chunk has no header to identify it, so its exact length is the sole criterion.
    if (bytes.size() == plugin.chunkSize) {
        return Preset{PresetKind::bareChunk, "", {bytes.begin(), bytes.end()}};
    }
    error = "is neither a VST preset file (no 'CcnK' header) nor a bare state chunk of " +
            std::to_string(plugin.chunkSize) + " bytes (it has " + std::to_string(bytes.size()) +
            ")";
    return std::nullopt;
}

std::optional<Preset> readPresetFile(const std::string& path, const PluginIdentity& plugin,
                                     std::string& error) {
    // Anything but a regular file (a FIFO would block the open) is refused
    // before it is opened.
    std::error_code statusError;
    // The error_code overload does not throw. Symbolic links are followed, so a link to a regular
    // file passes. A missing path also goes on, and the failing open below reports the system's
    // reason.
    const auto status = std::filesystem::status(path, statusError);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = "preset " + path + " is not a regular file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot open preset " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The stream was opened at its end, so the position is the file's size, or -1 on failure.
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kLargestPresetFile) {
        error = "preset " + path + " is not a preset file (too large or not a regular file)";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Back to the start, as reading from the end would deliver nothing.
    file.seekg(0);
    // Fails too if the file has become shorter since it was measured. An empty file reads zero
    // bytes and is left to parsePreset to judge.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read preset " + path;
        return std::nullopt;
    }
    std::string reason;
    auto preset = parsePreset(bytes, plugin, reason);
    if (!preset) {
        error = "preset " + path + " " + reason;
    }
    return preset;
}

namespace {

// The fields both file kinds begin with, for a file whose chunk starts at
// `chunkOffset`.
std::vector<uint8_t> fileHeader(int32_t kind, int32_t version, const PluginIdentity& plugin,
                                size_t chunkOffset, size_t chunkSize) {
    std::vector<uint8_t> out;
    out.reserve(chunkOffset + chunkSize);
    appendBigEndian(out, kContainerMagic);
    // For a 40-byte chunk in a program file: 60 + 40 - 8 = 92, the value chunkOf checks for.
    appendBigEndian(out, static_cast<int32_t>(chunkOffset + chunkSize - kByteSizeStart));
    appendBigEndian(out, kind);
    appendBigEndian(out, version);
    appendBigEndian(out, plugin.fxId);
    appendBigEndian(out, plugin.fxVersion);
    // Six fields of four bytes are written, so the caller's next field lands at offset 24.
    return out;
}

} // namespace

std::vector<uint8_t> programFile(const PluginIdentity& plugin, const std::string& programName,
                                 std::span<const uint8_t> chunk) {
    std::vector<uint8_t> out =
        fileHeader(kProgramChunkMagic, 1, plugin, kProgramChunkOffset, chunk.size());
    appendBigEndian(out, plugin.numParams);
    // The name field always ends with a zero byte.
    const size_t nameLength = std::min(programName.size(), kProgramNameSize - 1);
    out.insert(out.end(), programName.begin(),
               programName.begin() + static_cast<std::ptrdiff_t>(nameLength));
    // Fills the rest of the name field with zeros and puts the chunk size at its fixed offset: a
    // 5-character name ends at 33, and 23 zeros follow.
    out.resize(kProgramChunkSizeOffset, 0);
    appendBigEndian(out, static_cast<int32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::vector<uint8_t> bankFile(const PluginIdentity& plugin, int32_t currentProgram,
                              std::span<const uint8_t> chunk) {
    std::vector<uint8_t> out =
        fileHeader(kBankChunkMagic, 2, plugin, kBankChunkOffset, chunk.size());
    appendBigEndian(out, plugin.numPrograms);
    appendBigEndian(out, currentProgram);
    // The two fields above end at 32, so this adds 124 reserved zero bytes up to 156.
    out.resize(kBankChunkSizeOffset, 0);
    appendBigEndian(out, static_cast<int32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

bool isBankPath(const std::string& path) {
    constexpr std::string_view kBankExtension = ".fxb";
    // Without this, the iterator arithmetic below would step before the start of a short path.
    if (path.size() < kBankExtension.size()) {
        return false;
    }
    return std::equal(kBankExtension.begin(), kBankExtension.end(),
                      path.end() - static_cast<std::ptrdiff_t>(kBankExtension.size()),
                      [](char expected, char actual) {
                          // The extension is already lower case, so just the path's character is
                          // folded. The cast is needed because tolower is undefined for negative
                          // char values, as in non-ASCII names.
                          return std::tolower(static_cast<unsigned char>(actual)) == expected;
                      });
}

} // namespace quenvale::presets
