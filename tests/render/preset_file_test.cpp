// VST 2 preset files: the program file layout hosts expect, the bank and the
// bare chunk, and the damaged or foreign files that must be refused.

#include "preset_bytes.h"
#include "tools/render/preset_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quenvale::presets;
using quenvale::render_test::hostBankFile;
using quenvale::render_test::hostProgramFile;

// Builds preset files in two ways, with programFile and with the independent builders in
// preset_bytes.h, and checks what parsePreset returns or which reason it gives for refusing them.
// kQuenvale is the identity both ways must agree on: 0x7175656E is 'quen' in big-endian ASCII, six
// parameters are what the builders write, and 24 bytes are six four-byte floats. A change to one
// of these has to be made in the builders too.
const PluginIdentity kQuenvale{0x7175656E, 1, 6, 24};

// A bare chunk has no header, so its length is what identifies it: 24 bytes are taken, while the
// 23-byte case below is refused.
std::vector<uint8_t> chunkOf(uint8_t fill) {
    return std::vector<uint8_t>(24, fill);
}

// Overwrites four bytes in place and never grows the vector, so offset + 4 must not pass its end.
// Writing 0x41424344 at 16 puts 0x41 at 16 and 0x44 at 19.
void putBigEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

TEST(PresetFile, ProgramFileHasTheStandardLayout) {
    const auto chunk = chunkOf(0x3F);
    EXPECT_EQ(programFile(kQuenvale, "Default", chunk), hostProgramFile("Default", chunk));
}

TEST(PresetFile, LongProgramNamesAreCutAndStayTerminated) {
    const auto bytes = programFile(kQuenvale, std::string(40, 'x'), chunkOf(0));
    std::string error;
    const auto preset = parsePreset(bytes, kQuenvale, error);
    ASSERT_TRUE(preset) << error;
    EXPECT_EQ(preset->programName, std::string(27, 'x'));
    // Seven four-byte fields come before the name, so it fills bytes 28 to 55, and the last of
    // them must stay zero.
    EXPECT_EQ(bytes[55], 0);
}

TEST(PresetFile, ProgramBankAndBareChunkAllYieldTheChunk) {
    const auto chunk = chunkOf(0x11);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        PresetKind kind;
        std::string programName;
    } cases[] = {
        {"program", programFile(kQuenvale, "Hall", chunk), PresetKind::program, "Hall"},
        {"bank version 1", hostBankFile(1, chunk), PresetKind::bank, ""},
        {"bank version 2", hostBankFile(2, chunk), PresetKind::bank, ""},
        {"bare chunk", chunk, PresetKind::bareChunk, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto preset = parsePreset(c.bytes, kQuenvale, error);
        ASSERT_TRUE(preset) << c.name << ": " << error;
        EXPECT_EQ(preset->kind, c.kind) << c.name;
        EXPECT_EQ(preset->chunk, chunk) << c.name;
        EXPECT_EQ(preset->programName, c.programName) << c.name;
    }
}

// The state blob's own rule decides what a chunk may hold: a later version's
// longer state loads (its extra values are ignored), as in every format.
TEST(PresetFile, AChunkLongerThanTheStateIsTaken) {
    // Eight floats' worth of bytes, two more than the state has.
    const std::vector<uint8_t> longer(32, 0x11);
    std::string error;
    const auto preset = parsePreset(programFile(kQuenvale, "Hall", longer), kQuenvale, error);
    ASSERT_TRUE(preset) << error;
    EXPECT_EQ(preset->chunk, longer);
}

TEST(PresetFile, DamagedAndForeignFilesAreRefusedWithAReason) {
    const auto good = programFile(kQuenvale, "Default", chunkOf(0));
    // Each call patches a fresh copy of the good file, so a case has a single wrong field: 8 is
    // the kind, 12 the format version, 16 the plug-in ID and 56 the chunk size.
    auto withField = [&](size_t offset, uint32_t value) {
        auto bytes = good;
        putBigEndian(bytes, offset, value);
        return bytes;
    };
    auto cut = good;
    // The good file has 60 header bytes and 24 of chunk, 84 in all, so this cut falls inside the
    // chunk.
    cut.resize(70);
    auto extended = good;
    extended.push_back(0);
    // Here the size field agrees with the 20 bytes that follow, so the state's minimum length is
    // what refuses it.
    auto shortChunk = programFile(kQuenvale, "Default", std::vector<uint8_t>(20, 0));
    auto shortBank = hostBankFile(1, chunkOf(0));
    // A bank's header takes 160 bytes, so this ends within the reserved part.
    shortBank.resize(100);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty file", {}, "neither"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "neither"},
        {"chunk of the wrong size", std::vector<uint8_t>(23, 0), "neither"},
        {"cut short", cut, "damaged"},
        {"trailing byte", extended, "damaged"},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 40), "cut short"},
        {"bank cut short", shortBank, "cut short"},
        {"another plug-in", withField(16, 0x41424344),
         "another plug-in (ID 'ABCD', expected 'quen')"},
        {"unprintable ID", withField(16, 0x01020304), "0x01020304"},
        {"unknown version", withField(12, 7), "version 7"},
        {"chunk size disagrees", withField(56, 20), "does not match"},
        {"chunk too short for a state", shortChunk, "20 bytes, fewer than the 24"},
        {"parameter list", withField(8, 0x4678436B), "'FxCk'"},
        {"parameter bank", withField(8, 0x4678426B), "'FxBk'"},
        {"unknown kind", withField(8, 0x5858585A), "unknown kind"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parsePreset(c.bytes, kQuenvale, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(PresetFile, MissingFileIsNamed) {
    std::string error;
    EXPECT_FALSE(readPresetFile("/nonexistent/folder/x.fxp", kQuenvale, error));
    EXPECT_NE(error.find("/nonexistent/folder/x.fxp"), std::string::npos) << error;
}

} // namespace
