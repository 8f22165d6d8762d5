// quenvale-render and preset files: what --save-preset writes, and that the
// preset loaded back, a host's bank file or a bare chunk set the parameters
// that command-line options then override.

#include "preset_bytes.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quenvale::render_test;

// The value column of --list-params, by parameter index.
std::vector<std::string> listedValues(const std::string& listing) {
    // Splits each row at blanks, so it relies on the option, name and default columns being single
    // words. The row "--mix Dry/Wet 0.5 0.75 0.750000" yields "0.75", and the display column after
    // it is left unread.
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line); // heading
    std::vector<std::string> values;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string option, name, defaultValue, value;
        fields >> option >> name >> defaultValue >> value;
        values.push_back(value);
    }
    return values;
}

// Puts --list-params ahead of the given arguments and hands back the value column as text. A
// non-zero exit is recorded as a failure without stopping the test, and whatever was listed is
// still returned.
std::vector<std::string> parametersWith(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--list-params"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const Outcome outcome = runRender(all);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    return listedValues(outcome.output);
}

TEST(RenderPresets, SavedProgramFileIsTheStandardOneWithTheValuesInEffect) {
    TemporaryFolder folder;
    // The two options name the first and last parameters, so in the expected chunk only indices 0
    // and 5 move away from 0.5. The run names no input or output sound file: saving a preset is a
    // complete job by itself.
    const Outcome outcome =
        runRender({"--save-preset", folder.path("p.fxp"), "--regen", "0.25", "--mix", "0.75"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(
        fileBytes(folder.path("p.fxp")),
        hostProgramFile("Default", littleEndianChunk({0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.75f})));
    // The exact listing also shows that the save left no working file next to the preset.
    EXPECT_EQ(folder.listing(), std::vector<std::string>{"p.fxp"});
}

TEST(RenderPresets, SavedBankFileIsTheStandardOneAndANamedProgramKeepsItsName) {
    TemporaryFolder folder;
    // Index 2 is the one --filter sets; the other five stay at 0.5.
    const auto chunk = littleEndianChunk({0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f});
    // Both spellings of the extension must select the bank format, so the choice cannot depend on
    // case.
    for (const char* name : {"bank.fxb", "BANK.FXB"}) {
        const Outcome bank = runRender({"--save-preset", folder.path(name), "--filter", "0.25"});
        ASSERT_EQ(bank.exitStatus, 0) << bank.errors;
        EXPECT_EQ(fileBytes(folder.path(name)), hostBankFile(2, chunk)) << name;
    }
    // Reads the saved bank back through the program itself, so saving and loading are checked
    // against each other as well as against the expected bytes.
    EXPECT_EQ(parametersWith({"--preset", folder.path("bank.fxb")})[2], "0.25");

    const Outcome named = runRender({"--save-preset", folder.path("hall.fxp"), "--filter", "0.25",
                                     "--preset-name", "Dark Hall"});
    ASSERT_EQ(named.exitStatus, 0) << named.errors;
    EXPECT_EQ(fileBytes(folder.path("hall.fxp")), hostProgramFile("Dark Hall", chunk));

    struct Refusal {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The first name has 25 characters, one past the limit of 24. The other two rows are names
    // given where none can be stored: to a bank, and to a run that saves nothing.
    const Refusal refusals[] = {
        {{"--save-preset", folder.path("long.fxp"), "--preset-name", std::string(25, 'x')},
         "--preset-name takes a name of 1 to 24 characters"},
        {{"--save-preset", folder.path("named.fxb"), "--preset-name", "Hall"},
         "a bank (.fxb) keeps no name"},
        {{"--list-params", "--preset-name", "Hall"}, "--preset-name applies only to --save-preset"},
    };
    for (const Refusal& refusal : refusals) {
        const Outcome outcome = runRender(refusal.arguments);
        EXPECT_EQ(outcome.exitStatus, 2) << refusal.message;
        EXPECT_NE(outcome.errors.find(refusal.message), std::string::npos) << outcome.errors;
    }
    // The refused runs must have created neither long.fxp nor named.fxb. The names are sorted by
    // byte value, which puts "BANK.FXB" before "bank.fxb".
    EXPECT_EQ(folder.listing(), (std::vector<std::string>{"BANK.FXB", "bank.fxb", "hall.fxp"}));
}

TEST(RenderPresets, SavedPresetLoadsBackAndRendersTheSame) {
    TemporaryFolder folder;
    // None of the six values is the default 0.5 and no two are equal, so a parameter that was lost
    // or swapped with another on the way through the file would show.
    const std::vector<std::string> settings = {"--regen",    "0.9",  "--derez",    "0.7",
                                               "--filter",   "0.8",  "--early-rf", "0.3",
                                               "--position", "0.95", "--mix",      "1"};
    std::vector<std::string> save = {"--save-preset", folder.path("p.fxp")};
    save.insert(save.end(), settings.begin(), settings.end());
    ASSERT_EQ(runRender(save).exitStatus, 0);

    // The comparison is of text: 0.9 is kept in the preset as a 32-bit float, about 0.89999998,
    // and must still be listed as "0.9".
    EXPECT_EQ(parametersWith({"--preset", folder.path("p.fxp")}),
              (std::vector<std::string>{"0.9", "0.7", "0.8", "0.3", "0.95", "1"}));

    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.5);
    std::vector<std::string> byOptions = {folder.path("in.wav"), folder.path("a.wav"), "--tail",
                                          "1"};
    byOptions.insert(byOptions.end(), settings.begin(), settings.end());
    ASSERT_EQ(runRender(byOptions).exitStatus, 0);
    ASSERT_EQ(runRender({folder.path("in.wav"), folder.path("b.wav"), "--tail", "1", "--preset",
                         folder.path("p.fxp")})
                  .exitStatus,
              0);
    // One run got its settings as option text, the other as floats from the preset. Comparing
    // whole files covers the headers as well as the samples.
    EXPECT_EQ(fileBytes(folder.path("a.wav")), fileBytes(folder.path("b.wav")));
}

TEST(RenderPresets, BankFilesAndBareChunksLoadAndOptionsOverrideThem) {
    TemporaryFolder folder;
    // These are multiples of 1/8, which a float holds exactly, and 0.5 is left out so that a
    // default cannot pass for a loaded value.
    const auto chunk = littleEndianChunk({0.125f, 0.25f, 0.375f, 0.625f, 0.75f, 0.875f});
    writeBytes(folder.path("host.fxb"), hostBankFile(2, chunk));
    writeBytes(folder.path("state.bin"), chunk);
    for (const char* name : {"host.fxb", "state.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parametersWith({"--preset", folder.path(name)}),
                  (std::vector<std::string>{"0.125", "0.25", "0.375", "0.625", "0.75", "0.875"}));
        // The options replace only indices 0 and 5, with the two ends of the range; the four
        // between them must still come from the preset.
        EXPECT_EQ(parametersWith({"--preset", folder.path(name), "--regen", "1", "--mix", "0"}),
                  (std::vector<std::string>{"1", "0.25", "0.375", "0.625", "0.75", "0"}));
    }
}

TEST(RenderPresets, ListingShowsDefaultsAndThePluginsDisplayTexts) {
    const Outcome outcome = runRender({"--list-params", "--regen", "0.7"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    // The option changes the value column but not the default. The display text is the plug-in's
    // own: the float nearest 0.7 is about 0.69999999, shown here cut to six digits rather than
    // rounded to 0.700000.
    EXPECT_EQ(outcome.output, "option       name     default  value        display\n"
                              "--regen      Regen    0.5      0.7          0.699999\n"
                              "--derez      Derez    0.5      0.5          0.500000\n"
                              "--filter     Filter   0.5      0.5          0.500000\n"
                              "--early-rf   EarlyRF  0.5      0.5          0.500000\n"
                              "--position   Positin  0.5      0.5          0.500000\n"
                              "--mix        Dry/Wet  0.5      0.5          0.500000\n");
}

TEST(RenderPresets, ProgramNameSurvivesALoadAndSave) {
    TemporaryFolder folder;
    // The name differs from "Default", which a save without a name writes, so a name dropped while
    // loading would change the bytes. Tenths such as 0.1 have no exact float, so the values too
    // must come through bit for bit.
    const auto named =
        hostProgramFile("Big Hall", littleEndianChunk({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    writeBytes(folder.path("hall.fxp"), named);
    ASSERT_EQ(
        runRender({"--preset", folder.path("hall.fxp"), "--save-preset", folder.path("copy.fxp")})
            .exitStatus,
        0);
    EXPECT_EQ(fileBytes(folder.path("copy.fxp")), named);
}

} // namespace
