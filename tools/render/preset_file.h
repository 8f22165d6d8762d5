#pragma once

// VST 2 preset files as hosts save and load them: the program file ('CcnK'
// 'FPCh') and the bank file ('CcnK' 'FBCh') that carry the plug-in's opaque
// state chunk, and, for convenience, a bare chunk file holding nothing else.
// All header fields are big-endian; the chunk itself is passed through as it
// stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quenvale::presets {

// What a preset file must match to belong to the plug-in, and what a saved
// one records about it.
struct PluginIdentity {
    int32_t fxId = 0;      // the plug-in's unique ID
    int32_t fxVersion = 0; // the plug-in's version
    int32_t numParams = 0;
    size_t chunkSize = 0;    // the size of the plug-in's state chunk
    int32_t numPrograms = 0; // the programs a bank of the plug-in holds
};

enum class PresetKind { program, bank, bareChunk };

struct Preset {
    PresetKind kind = PresetKind::bareChunk;
    std::string programName; // only a program file carries one
    std::vector<uint8_t> chunk;
};

// The preset in `bytes`, or nothing and a one-line reason in `error` when the
// bytes are not a preset of this plug-in or are damaged (wrong sizes, another
// plug-in's ID, a parameter-list preset instead of a chunk, an unknown
// version).
std::optional<Preset> parsePreset(std::span<const uint8_t> bytes, const PluginIdentity& plugin,
                                  std::string& error);

// parsePreset on a file's contents; the reason then names the file.
std::optional<Preset> readPresetFile(const std::string& path, const PluginIdentity& plugin,
                                     std::string& error);

// A program file ('FPCh', version 1) with the plug-in's identity, the program
// name (cut to 27 characters and zero-padded) and the chunk.
std::vector<uint8_t> programFile(const PluginIdentity& plugin, const std::string& programName,
                                 std::span<const uint8_t> chunk);

// A bank file ('FBCh', version 2, which records the current program) with
// the plug-in's identity and its bank chunk.
std::vector<uint8_t> bankFile(const PluginIdentity& plugin, int32_t currentProgram,
                              std::span<const uint8_t> chunk);

// True when the path names a bank file (it ends in ".fxb", in any letter
// case); any other name is saved as a program file.
bool isBankPath(const std::string& path);

// Printable form of a four-character code: 'quen', or hexadecimal when any
// byte is not printable.
std::string fourCharacterText(int32_t code);

} // namespace quenvale::presets
