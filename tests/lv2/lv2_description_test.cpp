// The bundle as LV2 hosts see it, through lilv's own tools: listed, described
// with the right ports, valid against the LV2 schemas, and installable.

#include "test_support.h"

#include "product/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using quenvale::test::quoted;
using quenvale::test::runCommand;

const std::string kUri = QUENVALE_LV2_URI;

// The build's bundle plus the LV2 core bundle, so that lilv knows the
// plug-in classes and can name ours.
std::string withTestLv2Path(const std::string& command) {
    // The assignment in front of the command is shell syntax: it sets LV2_PATH for that one
    // command and leaves the environment of the test process as it was. It works because
    // runCommand hands the whole string to a shell, and the path is quoted so that spaces in it do
    // not split the assignment.
    return "LV2_PATH=" + quoted(QUENVALE_TEST_LV2_PATH) + " " + command;
}

// Compares whole lines, so a longer URI that merely begins with or contains kUri does not count as
// a match. The order of the listing and other plug-ins in it make no difference.
bool listsPlugin(const std::string& lv2lsOutput) {
    std::istringstream lines(lv2lsOutput);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == kUri) {
            return true;
        }
    }
    return false;
}

// lv2info prints "Key: value" lines; a value of several lines continues on
// lines without a key. Ports are blocks headed "Port N:".
using Fields = std::map<std::string, std::vector<std::string>>;

struct Lv2Info {
    Fields plugin;
    std::map<int, Fields> ports;
};

// Works as a small state machine. `current` points at the field map being filled, first the
// plug-in's and then that of the latest port header, and `key` remembers which field a
// continuation line extends. The header and key patterns have to be tried before the continuation
// pattern, because an indented "Port 1:" or "Name: Left In" would match that one as well.
Lv2Info parseLv2Info(const std::string& text) {
    static const std::regex portHeader(R"(^\s*Port (\d+):\s*$)");
    // A colon right before "//" belongs to a URI, not to a key.
    static const std::regex keyLine(R"(^\s*([A-Za-z][A-Za-z ]*):(?:\s+(.*?))?\s*$)");
    // The leading white space is required, so a line that starts in the first column is not taken
    // as a further value of the key before it.
    static const std::regex continuationLine(R"(^\s+(\S.*?)\s*$)");
    Lv2Info info;
    Fields* current = &info.plugin;
    std::string key;
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, portHeader)) {
            // The subscript creates the port's entry as soon as its header is seen, so the size of
            // `ports` counts distinct port numbers even if a block has no fields. Pointers to
            // elements of a std::map stay valid when more are inserted.
            current = &info.ports[std::stoi(match[1])];
            // Without this, an indented line straight after the header would be stored in the new
            // port under the last key of the block before it.
            key.clear();
        } else if (std::regex_match(line, match, keyLine)) {
            key = match[1];
            // Creates the entry even if the line has no value. For a port, "Type: ...#AudioPort"
            // stores one value here, and the indented "...#InputPort" below it is appended by the
            // continuation branch, which gives the two values the port test expects.
            auto& values = (*current)[key];
            if (match[2].length() > 0) {
                values.push_back(match[2]);
            }
        } else if (!key.empty() && std::regex_match(line, match, continuationLine)) {
            (*current)[key].push_back(match[1]);
        }
    }
    return info;
}

// Problems come back as a marker text instead of an exception, so the caller's EXPECT_EQ fails
// with the name of the key in its message and the remaining checks still run. A key with an empty
// value list counts as missing.
std::string single(const Fields& fields, const std::string& key) {
    const auto found = fields.find(key);
    if (found == fields.end() || found->second.size() != 1) {
        return "<" + key + " missing or repeated>";
    }
    return found->second.front();
}

// An absent key and a key printed without a value both give an empty vector. Values keep the order
// in which they were printed.
std::vector<std::string> all(const Fields& fields, const std::string& key) {
    const auto found = fields.find(key);
    return found == fields.end() ? std::vector<std::string>{} : found->second;
}

const std::string kLv2 = "http://lv2plug.in/ns/lv2core#";

const std::string kPortGroups = "http://lv2plug.in/ns/ext/port-groups#";

struct ExpectedPort {
    int index;
    const char* type;
    const char* direction;
    const char* symbol;
    const char* name;
    const char* group;       // below the plug-in's URI; "" for none
    const char* designation; // in the port-groups vocabulary; "" for none
};

// The audio ports are a stereo input and a stereo output group, left and
// right. The six controls carry the whole names VST3 and CLAP show for the
// parameters, in the same order; the symbols are those LV2 sessions saved.
const ExpectedPort kExpectedPorts[] = {
    {0, "AudioPort", "InputPort", "in_left", "Left In", "#in", "left"},
    {1, "AudioPort", "InputPort", "in_right", "Right In", "#in", "right"},
    {2, "AudioPort", "OutputPort", "out_left", "Left Out", "#out", "left"},
    {3, "AudioPort", "OutputPort", "out_right", "Right Out", "#out", "right"},
    {4, "ControlPort", "InputPort", "regen", "Regen", "", ""},
    {5, "ControlPort", "InputPort", "derez", "Derez", "", ""},
    {6, "ControlPort", "InputPort", "filter", "Filter", "", ""},
    {7, "ControlPort", "InputPort", "early_rf", "Early Reflections", "", ""},
    {8, "ControlPort", "InputPort", "position", "Position", "", ""},
    {9, "ControlPort", "InputPort", "dry_wet", "Dry/Wet", "", ""},
};

// The value of an optional one-line field, "" where the port has none.
std::string optional(const Fields& fields, const std::string& key) {
    return fields.count(key) == 0 ? "" : single(fields, key);
}

TEST(Lv2Description, Lv2lsListsThePlugin) {
    const auto listing = runCommand(withTestLv2Path("lv2ls"));
    ASSERT_EQ(listing.exitCode, 0);
    EXPECT_TRUE(listsPlugin(listing.output)) << listing.output;
}

TEST(Lv2Description, Lv2infoDescribesAStereoReverbWithSixControls) {
    const auto result = runCommand(withTestLv2Path("lv2info " + quoted(kUri)));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const Lv2Info info = parseLv2Info(result.output);

    EXPECT_EQ(single(info.plugin, "Name"), "Quenvale");
    EXPECT_EQ(single(info.plugin, "Class"), "Reverb Plugin");
    EXPECT_EQ(single(info.plugin, "Author"), "morvantic");
    EXPECT_EQ(single(info.plugin, "Has latency"), "no");
    const std::string binaryUri = single(info.plugin, "Binary");
    ASSERT_EQ(binaryUri.rfind("file://", 0), 0u) << binaryUri;
    EXPECT_TRUE(std::filesystem::equivalent(binaryUri.substr(7), std::string(QUENVALE_LV2_BUNDLE) +
                                                                     "/" + QUENVALE_LV2_BINARY));
    EXPECT_EQ(all(info.plugin, "Optional Features"),
              std::vector<std::string>{kLv2 + "hardRTCapable"});
    // No required feature at all, in particular not inPlaceBroken: the
    // engine reads a frame's inputs before writing its outputs.
    EXPECT_TRUE(all(info.plugin, "Required Features").empty()) << result.output;

    ASSERT_EQ(info.ports.size(), std::size(kExpectedPorts)) << result.output;
    for (const auto& expected : kExpectedPorts) {
        SCOPED_TRACE(expected.symbol);
        const Fields& port = info.ports.at(expected.index);
        EXPECT_EQ(all(port, "Type"),
                  (std::vector<std::string>{kLv2 + expected.type, kLv2 + expected.direction}));
        EXPECT_EQ(single(port, "Symbol"), expected.symbol);
        EXPECT_EQ(single(port, "Name"), expected.name);
        EXPECT_EQ(optional(port, "Group"), *expected.group ? kUri + expected.group : "");
        EXPECT_EQ(optional(port, "Designation"),
                  *expected.designation ? kPortGroups + expected.designation : "");
        if (std::string(expected.type) == "ControlPort") {
            EXPECT_EQ(single(port, "Minimum"), "0.000000");
            EXPECT_EQ(single(port, "Maximum"), "1.000000");
            EXPECT_EQ(single(port, "Default"), "0.500000");
        }
    }
}

// LV2 has minor and micro numbers only; the release names the whole version.
TEST(Lv2Description, VersionIsTheProducts) {
    // If the file cannot be opened, the text stays empty and the first ASSERT below fails. The
    // text is kept in a named string because `match` holds iterators into it, which are read after
    // the search has returned.
    std::ifstream file(std::string(QUENVALE_LV2_BUNDLE) + "/quenvale.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const std::string description = text.str();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(description, match, std::regex(R"(lv2:minorVersion (\d+) ;)")));
    EXPECT_EQ(std::stoi(match[1]), quenvale::product::kVersionMinor);
    ASSERT_TRUE(std::regex_search(description, match, std::regex(R"(lv2:microVersion (\d+) ;)")));
    EXPECT_EQ(std::stoi(match[1]), quenvale::product::kVersionPatch);
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string early; the delimiter `re` prevents that.
    ASSERT_TRUE(
        std::regex_search(description, match, std::regex(R"re(doap:revision "([^"]*)")re")));
    EXPECT_EQ(match[1], quenvale::product::kVersion);
}

TEST(Lv2Description, BundleIsValidAgainstTheLv2Schemas) {
    const std::string bundle = QUENVALE_LV2_BUNDLE;
    const auto result = runCommand("lv2_validate " + quoted(bundle + "/manifest.ttl") + " " +
                                   quoted(bundle + "/quenvale.ttl"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Checked in addition to the exit code, so that a run which ends without reporting its count
    // does not pass. The word "Found" matters: "0 errors" alone would also match "Found 10
    // errors".
    EXPECT_NE(result.output.find("Found 0 errors"), std::string::npos) << result.output;
}

TEST(Lv2Description, InstallPutsACompleteBundleUnderLibLv2) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    // Removing the folder first clears what an earlier run with the same id may have left, so that
    // old files cannot satisfy the checks below.
    const std::filesystem::path prefix = std::filesystem::path(testing::TempDir()) /
                                         ("quenvale-lv2-install-" + std::to_string(getpid()));
    std::filesystem::remove_all(prefix);
    const auto install =
        runCommand(quoted(QUENVALE_CMAKE_COMMAND) + " --install " + quoted(QUENVALE_BUILD_DIR) +
                   " --prefix " + quoted(prefix.string()) + " >/dev/null");
    ASSERT_EQ(install.exitCode, 0);

    const auto bundle = prefix / "lib/lv2/Quenvale.lv2";
    for (const char* file : {"manifest.ttl", "quenvale.ttl", QUENVALE_LV2_BINARY}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(bundle / file)) << bundle / file;
    }
    // LV2_PATH names the installed folder alone, without the build's bundle, so the plug-in can be
    // listed only if the installed manifest leads to it.
    const auto listing = runCommand("LV2_PATH=" + quoted((prefix / "lib/lv2").string()) + " lv2ls");
    EXPECT_TRUE(listsPlugin(listing.output)) << listing.output;
    std::filesystem::remove_all(prefix);
}

} // namespace
