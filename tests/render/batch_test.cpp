// quenvale-render's batches on many threads at once: every file of a batch,
// good or bad, gets exactly what it gets when rendered alone, whatever the
// other jobs open, fail or write meanwhile.

#include "render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace {

using namespace quenvale::render_test;
namespace fs = std::filesystem;

// `bytes` with the two bytes at `offset` past the chunk name `id` set.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, const std::string& id, size_t offset,
                             uint8_t first, uint8_t second) {
    // The offset counts from the first letter of the name, so 8 skips four letters and four size
    // bytes and lands on the chunk's first field. Only the first match is changed.
    const auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    EXPECT_NE(at, bytes.end()) << id;
    const auto index = static_cast<size_t>(at - bytes.begin()) + offset;
    // If the name was not found, the index lies past the end and at() throws instead of writing
    // outside the vector.
    bytes.at(index) = first;
    bytes.at(index + 1) = second;
    return bytes;
}

void replaceWithText(const std::string& path) {
    writeBytes(path, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
}

void cutInTheHeader(const std::string& path) {
    std::vector<uint8_t> bytes = fileBytes(path);
    // The RIFF header takes 12 bytes and the chunk's name and size 8, so the cut falls ten bytes
    // into the format fields.
    bytes.resize(30);
    writeBytes(path, bytes);
}

void claimNoChannels(const std::string& path) {
    // The first field of an AIFF COMM chunk is its 16-bit channel count.
    writeBytes(path, patched(fileBytes(path), "COMM", 8, 0, 0));
}

void claimAnUnknownCodec(const std::string& path) {
    // The first field of a WAV fmt chunk is its 16-bit codec tag. Both bytes are equal, so their
    // order does not matter.
    writeBytes(path, patched(fileBytes(path), "fmt ", 8, 0x55, 0x55));
}

// A test signal in `format` (0: no file at all), then spoilt, if at all.
struct BatchInput {
    const char* name;
    // Whether a render of this file alone must exit with 0. The batch test asserts this before it
    // builds on the result.
    bool good;
    int format;
    int channels;
    int sampleRate;
    // Runs on the finished file and damages it in place; null leaves the signal as written.
    void (*spoil)(const std::string& path);
};

// The bad ones each fail with a reason of their own.
const BatchInput kBatchInputs[] = {
    {"stereo.wav", true, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, nullptr},
    {"mono.aiff", true, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 48000, nullptr},
    {"low.flac", true, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 22050, nullptr},
    {"deep.caf", true, SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 96000, nullptr},
    {"text.wav", false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, replaceWithText},
    {"cut.wav", false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, cutInTheHeader},
    {"silent.aiff", false, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, claimNoChannels},
    {"codec.wav", false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, claimAnUnknownCodec},
    {"surround.wav", false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100, nullptr},
    {"missing.wav", false, 0, 2, 44100, nullptr},
};

// Writing comes before spoiling because most spoilers read the file back and change a few bytes.
// With format 0 and no spoiler nothing is created, which is how missing.wav stays missing.
void make(const BatchInput& input, const std::string& path) {
    if (input.format != 0) {
        writeSignal(path, input.format, input.channels, input.sampleRate, 0.3);
    }
    if (input.spoil) {
        input.spoil(path);
    }
}

// What a render of the file alone says on stderr, less the program's name.
std::string aloneMessage(const Outcome& outcome) {
    const std::string prefix = "quenvale-render: ";
    const std::string& message = outcome.errors;
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    // The only line break must be the last character, so a failure is exactly one line. The
    // batch's lines can then be compared one by one.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    // Cuts the prefix and the final line break: "quenvale-render: x: reason\n" becomes "x:
    // reason".
    return message.substr(prefix.size(), message.size() - prefix.size() - 1);
}

// `text` with every `from` made `to`: the message of a copy of a file.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that itself contains `from` is not
    // replaced again without end.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Jobs finish in no fixed order, so reports can only be compared once sorted.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // A last line without a line break is still taken, and a final line break adds no empty
        // line: "a\nb\n" gives two lines.
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each input is first rendered alone, and that result becomes the expectation for its four copies.
// The copies then all go into one batch, whose messages, exit status and output files are held
// against it.
TEST(RenderBatch, OnManyThreadsEachFileGetsWhatItGetsAlone) {
    TemporaryFolder folder;
    fs::create_directory(folder.path("out"));
    // Ten inputs make 40 files, 16 good and 24 bad, so the summary line must read "24 of 40 files
    // failed".
    constexpr int kCopies = 4;
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
    std::vector<std::pair<std::string, std::string>> outputs; // batch output, alone output
    size_t failures = 0;
    // Set once, by the first bad input in command order. Inputs are added to the command in this
    // same order, so it is text.wav's status.
    std::optional<int> firstFailure;
    for (const BatchInput& input : kBatchInputs) {
        SCOPED_TRACE(input.name);
        const std::string original = folder.path(input.name);
        const std::string stem = fs::path(input.name).stem().string();
        make(input, original);
        const std::string alone = folder.path(stem + "-alone.flac");
        const Outcome single = runRender({original, alone, "--tail", "1"});
        ASSERT_EQ(single.exitStatus == 0, input.good) << single.errors;
        const std::string message = input.good ? "" : aloneMessage(single);
        if (!input.good && !firstFailure) {
            firstFailure = single.exitStatus;
        }
        for (int copy = 0; copy < kCopies; ++copy) {
            // The number keeps the copies apart in the output folder too, where names come from
            // the input's stem: 0-mono.aiff becomes out/0-mono.flac.
            const std::string prefix = std::to_string(copy) + "-";
            const std::string path = folder.path(prefix + input.name);
            // missing.wav has no original to copy, so its four paths go to the batch without a
            // file behind them.
            if (fs::exists(original)) {
                fs::copy_file(original, path);
            }
            arguments.push_back(path);
            if (input.good) {
                const std::string output = folder.path("out/" + prefix + stem + ".flac");
                expected.push_back("quenvale-render: " + path + " -> " + output);
                outputs.emplace_back(output, alone);
            } else {
                // The message from the lone render names the original's path, which has to become
                // the copy's path before the lines can match.
                expected.push_back("quenvale-render: " + path + ": " +
                                   renamed(message, original, path));
                ++failures;
            }
        }
    }
    const std::string total = std::to_string(arguments.size());
    expected.push_back("quenvale-render: " + std::to_string(failures) + " of " + total +
                       " files failed");
    // std::set_difference below needs both ranges sorted in the same way.
    std::sort(expected.begin(), expected.end());
    // Asks for as many jobs as there are files, 40. The tail and file type must be those of the
    // lone renders, or the bytes could not agree.
    arguments.insert(arguments.end(), {"--out-dir", folder.path("out"), "--jobs", total, "--type",
                                       "flac", "--tail", "1"});
    const Outcome batch = runRender(arguments);
    // The status belongs to the first failing file in command order, even if another one fails
    // earlier in time.
    EXPECT_EQ(batch.exitStatus, firstFailure);
    // Both ways, so that a failure names just the lines that differ.
    const std::vector<std::string> reported = sortedLines(batch.errors);
    std::vector<std::string> missing;
    // Repeated lines are counted, so a message printed twice but expected once turns up among the
    // unexpected ones.
    std::set_difference(expected.begin(), expected.end(), reported.begin(), reported.end(),
                        std::back_inserter(missing));
    std::vector<std::string> unexpected;
    std::set_difference(reported.begin(), reported.end(), expected.begin(), expected.end(),
                        std::back_inserter(unexpected));
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    for (const auto& [output, alone] : outputs) {
        SCOPED_TRACE(output);
        // Whole files are compared, header and samples, so a good file's result may not depend on
        // its neighbours or on the number of jobs.
        EXPECT_EQ(fileBytes(output), fileBytes(alone));
    }
}

TEST(RenderBatch, AnOutputThatIsAnyInputOfTheCommandIsRefusedBeforeAnythingIsRendered) {
    // out/a.wav leads to the second input: writing it would overwrite what
    // the command reads (and, with more jobs, what another job is reading).
    TemporaryFolder folder;
    fs::create_directory(folder.path("in"));
    fs::create_directory(folder.path("out"));
    writeSignal(folder.path("in/a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
    writeSignal(folder.path("in/b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 0.3);
    // A relative link target is resolved from the link's own folder, so from out/ this leads to
    // in/b.wav.
    fs::create_symlink("../in/b.wav", folder.path("out/a.wav"));
    // Kept to prove that the input is untouched after each of the two runs.
    const std::vector<uint8_t> before = fileBytes(folder.path("in/b.wav"));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Outcome batch =
            runRender({folder.path("in/a.wav"), folder.path("in/b.wav"), "--out-dir",
                       folder.path("out"), "--force", "--jobs", jobs});
        EXPECT_EQ(batch.exitStatus, 5) << batch.errors;
        // The whole of stderr is compared, so there is no line per file and no summary. The
        // refusal holds although --force is given.
        EXPECT_EQ(batch.errors, "quenvale-render: " + folder.path("out/a.wav") +
                                    " (the same file as " + folder.path("in/b.wav") +
                                    ") is read by this command and is never overwritten\n");
        EXPECT_EQ(fileBytes(folder.path("in/b.wav")), before);
        // The second output would have overwritten nothing, yet it must be absent too: one refused
        // output stops the whole command before the first render.
        EXPECT_FALSE(fs::exists(folder.path("out/b.wav")));
    }
}

TEST(RenderBatch, AnalysisGoesIntoAFilePerInputNamedAfterItAndTheFolderIsMade) {
    TemporaryFolder folder;
    writeSignal(folder.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
    writeSignal(folder.path("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, 0.3);
    const std::vector<std::string> inputs = {folder.path("a.wav"), folder.path("b.flac")};
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> written; // in the folder, sorted
    };
    // The first case also writes audio, under the input's own extension; -n and --null leave it
    // out. The plot type is taken with or without its dot.
    const Case cases[] = {
        {{"--json", "--plot", "svg"}, {"a.json", "a.svg", "a.wav", "b.flac", "b.json", "b.svg"}},
        {{"--analyze", "-n"}, {"a.txt", "b.txt"}},
        {{"--null", "--plot", ".png"}, {"a.png", "b.png"}},
    };
    int made = 0;
    for (const Case& c : cases) {
        // A new folder each time, whose parent exists (named as shells
        // complete it, with a slash, the first time).
        const std::string out = folder.path("out" + std::to_string(made)) + (made == 0 ? "/" : "");
        ++made;
        std::vector<std::string> arguments = inputs;
        arguments.insert(arguments.end(), {"--out-dir", out, "--tail", "1", "--jobs", "2"});
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome batch = runRender(arguments);
        // The listing below throws if the folder was not made, so a failed run ends the test here
        // with its messages.
        ASSERT_EQ(batch.exitStatus, 0) << batch.errors;
        // With an output folder the analysis goes into files alone, and nothing may reach stdout.
        EXPECT_EQ(batch.output, "");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        // The full list is compared, so a leftover or extra file fails as well as a missing one.
        EXPECT_EQ(names, c.written);
    }
    // Each file holds what a render of its input alone prints.
    const Outcome alone = runRender({folder.path("b.flac"), "-n", "--json", "--tail", "1"});
    ASSERT_EQ(alone.exitStatus, 0) << alone.errors;
    // out0 is the first case's folder, where audio and a plot were written alongside. The JSON
    // must still equal that of a render with -n, byte for byte.
    const std::vector<uint8_t> json = fileBytes(folder.path("out0/b.json"));
    EXPECT_EQ(std::string(json.begin(), json.end()), alone.output);
}

TEST(RenderBatch, ASignalNamesTheOutputsWrittenBeforeItAndThoseNot) {
    // The first input is done in a moment (1 kHz); the second would take
    // ten minutes of 768 kHz tail. The wait for the first is generous: under
    // an emulator on a loaded machine its moment can last many seconds.
    TemporaryFolder folder;
    writeSignal(folder.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000, 0.1);
    writeSignal(folder.path("b.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 768000, 0.1);
    writeSignal(folder.path("c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000, 0.1);
    const std::string errorsFile = folder.beside("errors.txt");
    // One job makes the order certain: b.wav starts only after a.wav is done, and c.wav has not
    // started when the signal comes. The child runs on its own, with its messages going to the
    // file.
    const pid_t child =
        startRender({folder.path("a.wav"), folder.path("b.wav"), folder.path("c.wav"), "--out-dir",
                     folder.path("out"), "--jobs", "1", "--tail", "600", "--type", "w64"},
                    errorsFile);
    // Up to 30000 waits of 10 ms, so five minutes at most. The appearance of a.w64 is taken as the
    // sign that it is finished; its length is checked further down.
    for (int wait = 0; wait < 30000 && !fs::exists(folder.path("out/a.w64")); ++wait) {
        usleep(10000);
    }
    ASSERT_TRUE(fs::exists(folder.path("out/a.w64")));
    kill(child, SIGTERM);
    const Outcome outcome = waitFor(child, errorsFile);
    fs::remove(errorsFile);
    // The process must end by the signal itself, not by an exit status of its own.
    EXPECT_EQ(outcome.signalNumber, SIGTERM);
    const std::string out = folder.path("out/");
    // Searched for and not compared whole, because the line reporting a.wav's success may stand
    // before it. The half-done b.w64 and the never started c.w64 are both listed as not written.
    EXPECT_NE(outcome.errors.find("quenvale-render: interrupted; written before it: " + out +
                                  "a.w64; not written: " + out + "b.w64, " + out + "c.w64\n"),
              std::string::npos)
        << outcome.errors;
    // 0.1 s of input at 1 kHz is 100 frames and the 600 s tail adds 600000, so the file written
    // before the signal is complete with 600100.
    EXPECT_EQ(readAudio(out + "a.w64").frames(), 100 + 600 * 1000);
    // The interrupted render must leave no partial file under its final name.
    EXPECT_FALSE(fs::exists(out + "b.w64"));
}

} // namespace
