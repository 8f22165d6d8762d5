/*
 * Runs the renderer program as a child process and drives the plug-in module inside the test
 * process, so that a test can hold one result against the other. On the program's side, runRender
 * forks through spawn, then waitFor reaps the child and its status and captured streams become an
 * Outcome; startRender leaves the wait to the caller, who can act while the child runs. On the
 * other side, renderDirectly feeds a decoded file through the module block by block, and storedAs
 * passes the result through libsndfile so that it carries the same format's rounding.
 */
#include "render_test_support.h"

#include "tools/host/plugin_host.h"
#include "tools/render/sound_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quenvale::render_test {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "quenvale-render-test-XXXXXX").string();
    // mkdtemp rewrites the X's in the buffer, so the buffer must be writable and is copied to
    // `folder` only after success. If this throws, the destructor never runs, and there is nothing
    // to remove.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing it, which out of a
    // destructor would end the test process.
    fs::remove_all(folder, ignored);
}

std::vector<std::string> TemporaryFolder::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so sorting lets a test compare the listing with a
    // fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

pid_t spawn(const std::vector<std::string>& arguments, const std::string& outputFile,
            const std::string& errorsFile, const Launch& launch) {
    std::vector<char*> argv;
    std::string program = QUENVALE_RENDER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    // argv points into these strings. The copies are complete before the first pointer is taken,
    // so nothing moves them, and they are writable because execv takes char*.
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int input =
            launch.standardInput >= 0 ? launch.standardInput : open("/dev/null", O_RDONLY);
        // kClosed is below 0 as well, so it also opens `outputFile`; the standard descriptor
        // itself is closed further down.
        const int output = launch.standardOutput >= 0
                               ? launch.standardOutput
                               : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errors = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        if (launch.standardOutput == kClosed) {
            // This has to follow the dup2 calls, since the one above would open descriptor 1
            // again.
            close(STDOUT_FILENO);
        }
        // A signal that dumps core does so nowhere.
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (launch.fileSizeLimit != RLIM_INFINITY) {
            // SIGXFSZ keeps its default (to end the process): the renderer
            // itself makes writes past the limit fail with EFBIG instead.
            const rlimit limit = {launch.fileSizeLimit, launch.fileSizeLimit};
            // Soft and hard limit are equal, so an unprivileged program cannot raise its own. The
            // limit holds for each file separately, the captured streams included.
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::string preloads;
        // The chosen modules are joined with a colon, so both give "A:B". With neither, an
        // inherited LD_PRELOAD stays as it is.
        for (const auto& [wanted, module] :
             {std::pair{launch.withoutUnnamedFiles, NO_UNNAMED_FILES_PATH},
              std::pair{launch.withoutLargeAllocations, NO_LARGE_ALLOCATIONS_PATH}}) {
            if (wanted) {
                preloads += preloads.empty() ? "" : ":";
                preloads += module;
            }
        }
        if (!preloads.empty()) {
#if defined(QUENVALE_EMULATOR_SET_ENV)
            // Emulated, the emulator hands the preload to the program alone:
            // the build machine's own loader cannot load an ARM library.
            setenv(QUENVALE_EMULATOR_SET_ENV, ("LD_PRELOAD=" + preloads).c_str(), 1);
#else
            // The environment here is the forked copy: the module is loaded at execv, and the test
            // process keeps its own settings.
            setenv("LD_PRELOAD", preloads.c_str(), 1);
#endif
        }
        if (launch.addressSpaceLimit != RLIM_INFINITY) {
            const rlimit limit = {launch.addressSpaceLimit, launch.addressSpaceLimit};
            // The limit survives execv, and the program's code, libraries, stacks and heap all
            // have to fit within it.
            setrlimit(RLIMIT_AS, &limit);
        }
        if (!launch.scratchFolder.empty()) {
            setenv("TMPDIR", launch.scratchFolder.c_str(), 1);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, whose pending output would otherwise appear twice. The test sees
        // exit status 127.
        _exit(127);
    }
    return child;
}

// The process id keeps test processes that run at once apart. Within one process every run uses
// the same names, so runRender calls must not overlap.
std::string captureFile(const char* stream) {
    return (fs::temp_directory_path() /
            ("quenvale-render-test-" + std::to_string(getpid()) + "-" + stream))
        .string();
}

// What the program wrote to its standard error. Emulated (a cross build's
// tests under qemu-user), the emulator adds a line of its own when a signal
// that dumps core ends the program; that line is not the program's.
std::string programErrors(const std::string& errorsFile) {
    std::string errors = readText(errorsFile);
#if defined(QUENVALE_EMULATOR_SIGNAL_REPORT)
    const std::string report = QUENVALE_EMULATOR_SIGNAL_REPORT;
    for (size_t line = errors.find(report); line != std::string::npos;
         line = errors.find(report, line)) {
        if (line == 0 || errors[line - 1] == '\n') {
            const size_t end = errors.find('\n', line);
            // With the report "X", the text "a\nX: b\nc" has line = 2 and end = 6; five characters
            // go and "a\nc" is left. `line` stays put, because the next line has moved up to it.
            // Without a closing newline, npos as the count erases to the end.
            errors.erase(line, end == std::string::npos ? end : end + 1 - line);
        } else {
            // A match in the middle of a line is the program's own text. Stepping past it keeps
            // the search from finding it forever.
            line += report.size();
        }
    }
#endif
    return errors;
}

Outcome outcomeOf(int status) {
    Outcome outcome;
    if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signalNumber = WTERMSIG(status);
    }
    return outcome;
}

} // namespace

pid_t startRender(const std::vector<std::string>& arguments, const std::string& errorsFile,
                  const Launch& launch) {
    return spawn(arguments, "/dev/null", errorsFile, launch);
}

// Reaps the child, so it can be called once per pid. It takes the same `errorsFile` that the start
// was given, reads it only after the child has ended, and leaves both the file and `output` alone.
Outcome waitFor(pid_t child, const std::string& errorsFile) {
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome = outcomeOf(status);
    outcome.errors = programErrors(errorsFile);
    return outcome;
}

bool holdsUnnamedFiles(const std::string& folder) {
    // O_TMPFILE takes the folder, not a file name, and the file vanishes at close because it was
    // never linked. A missing or unwritable folder also gives false.
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool waitUntilWritingInto(pid_t child, const std::string& folder) {
    const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
    // 2000 attempts 5 ms apart make at least ten seconds. Call this before waitFor: until the
    // child is reaped, its pid cannot pass to another process.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(descriptors, error)) {
            const fs::path target = fs::read_symlink(entry.path(), error);
            // The links hold resolved paths, so `folder` must be given without symbolic links. The
            // added slash keeps "/tmp/a" from matching "/tmp/ab/x". A descriptor closed since it
            // was listed sets `error` and is passed over.
            if (!error && target.string().starts_with(folder + "/")) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

Outcome runRender(const std::vector<std::string>& arguments, rlim_t fileSizeLimit) {
    Launch launch;
    launch.fileSizeLimit = fileSizeLimit;
    return runRender(arguments, launch);
}

Outcome runRender(const std::vector<std::string>& arguments, const Launch& launch) {
    const std::string outputFile = captureFile("stdout");
    const std::string errorsFile = captureFile("stderr");
    const pid_t child = spawn(arguments, outputFile, errorsFile, launch);
    Outcome outcome = waitFor(child, errorsFile);
    outcome.output = readText(outputFile);
    fs::remove(outputFile);
    fs::remove(errorsFile);
    return outcome;
}

Audio readAudio(const std::string& path) {
    Audio audio;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &audio.info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    // The count is in values, frames times channels, while the read below counts in frames.
    audio.samples.resize(static_cast<size_t>(audio.info.frames * audio.info.channels));
    sf_readf_double(file, audio.samples.data(), audio.info.frames);
    sf_close(file);
    return audio;
}

void writeSignal(const std::string& path, int format, int channels, int sampleRate, double seconds,
                 double amplitude) {
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto frames = static_cast<int64_t>(seconds * sampleRate);
    // At 44100 Hz the sound lasts 11025 frames, or the whole file if that is shorter; the
    // remaining samples keep the zeros they were created with.
    const auto soundFrames = std::min<int64_t>(frames, sampleRate / 4);
    std::vector<double> samples(static_cast<size_t>(frames * channels), 0.0);
    // The fixed start makes every call produce the same noise, and unsigned overflow wraps by
    // definition. The channels draw in turn from the one sequence, so their noise differs.
    uint32_t noise = 12345;
    for (int64_t frame = 0; frame < soundFrames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits, divided by 2^23, less 1 and halved, lie in [-0.5, 0.5): 12582912
            // gives 0.25. With a tone of at most 0.5, no sample exceeds `amplitude`.
            const double hiss = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * 0.5;
            const double tone = 0.5 * std::sin(0.05 * static_cast<double>(frame) * (channel + 1));
            samples[static_cast<size_t>(frame * channels + channel)] = amplitude * (hiss + tone);
        }
    }
    // Without clipping, a value beyond full scale could wrap round to the opposite sign in an
    // integer format.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(file, samples.data(), frames);
    sf_close(file);
}

namespace {

template <typename Sample>
Stereo drive(const host::PluginInstance& plugin, const Audio& input,
             const DirectSettings& settings) {
    const int channels = input.info.channels;
    const int64_t total = input.frames() + settings.tailFrames;
    Stereo out;
    std::vector<Sample> inLeft(static_cast<size_t>(settings.blockSize));
    std::vector<Sample> inRight(inLeft.size()), outLeft(inLeft.size()), outRight(inLeft.size());
    for (int64_t start = 0; start < total; start += settings.blockSize) {
        // The last block may be short: 1000 input frames, a tail of 100 and blocks of 512 give
        // 512, 512 and 76.
        const auto frames =
            static_cast<int32_t>(std::min<int64_t>(settings.blockSize, total - start));
        for (int32_t i = 0; i < frames; ++i) {
            const int64_t frame = start + i;
            const bool fromFile = frame < input.frames();
            const auto at = static_cast<size_t>(frame * channels);
            inLeft[i] = fromFile ? static_cast<Sample>(input.samples[at]) : Sample(0);
            // A mono file feeds both sides, as channels - 1 is then 0. In stereo, frame 3 reads
            // values 6 and 7.
            inRight[i] =
                fromFile ? static_cast<Sample>(input.samples[at + channels - 1]) : Sample(0);
        }
        Sample* inputs[2] = {inLeft.data(), inRight.data()};
        Sample* outputs[2] = {outLeft.data(), outRight.data()};
        if constexpr (std::is_same_v<Sample, float>) {
            plugin.processReplacing(inputs, outputs, frames);
        } else {
            plugin.processDoubleReplacing(inputs, outputs, frames);
        }
        // Only the first `frames` values belong to this block; after a short one the rest is left
        // from earlier. Floats widen to double exactly.
        out.left.insert(out.left.end(), outLeft.begin(), outLeft.begin() + frames);
        out.right.insert(out.right.end(), outRight.begin(), outRight.begin() + frames);
    }
    return out;
}

} // namespace

Stereo renderDirectly(const std::string& inputPath, const DirectSettings& settings) {
    std::string error;
    const auto module = host::PluginModule::load(QUENVALE_MODULE_PATH, error);
    if (!module) {
        ADD_FAILURE() << error;
        return {};
    }
    // A fresh process's generator state, as the renderer sets it.
    std::srand(1);
    // The instance must come after the seeding, so that its dither starts from that state. Being
    // declared after `module`, it is also destroyed before it.
    host::PluginInstance plugin(module->instantiate());
    for (int index = 0; index < 6; ++index) {
        // A parameter without a value is not set at all, so the plug-in's own default stays.
        if (settings.parameters[index]) {
            plugin.setParameter(index, *settings.parameters[index]);
        }
    }
    const Audio input = readAudio(inputPath);
    plugin.start(static_cast<float>(input.info.samplerate), settings.blockSize);
    // Decoded as double and narrowed here: the same floats libsndfile hands
    // out for its supported formats.
    Stereo out = settings.doublePrecision ? drive<double>(plugin, input, settings)
                                          : drive<float>(plugin, input, settings);
    plugin.close();
    out.singlePrecision = !settings.doublePrecision;
    return out;
}

namespace {

template <typename Sample> void writeInterleaved(SNDFILE* file, const Stereo& stereo) {
    std::vector<Sample> interleaved;
    for (size_t i = 0; i < stereo.left.size(); ++i) {
        // For float this narrowing loses nothing, since the values were floats before drive
        // widened them.
        interleaved.push_back(static_cast<Sample>(stereo.left[i]));
        interleaved.push_back(static_cast<Sample>(stereo.right[i]));
    }
    const auto frames = static_cast<sf_count_t>(stereo.left.size());
    if constexpr (std::is_same_v<Sample, float>) {
        sf_writef_float(file, interleaved.data(), frames);
    } else {
        sf_writef_double(file, interleaved.data(), frames);
    }
}

// Each sample rounded to the nearest step of `bits`, ties to even, and
// saturated, at libsndfile's 32-bit integer scale.
void writeRounded(SNDFILE* file, const Stereo& stereo, int bits) {
    const double steps = std::ldexp(1.0, bits - 1);
    std::vector<int32_t> interleaved;
    for (size_t i = 0; i < stereo.left.size(); ++i) {
        for (const double value : {stereo.left[i], stereo.right[i]}) {
            // For 16 bits, steps is 32768: 1.0 is held at 32767, and 2.5 steps round to 2 in the
            // default rounding mode. The level then moves to the top of the 32-bit integer, times
            // 65536, multiplied in 64 bits so that negative levels are well defined too.
            const double level = std::clamp(std::nearbyint(value * steps), -steps, steps - 1.0);
            interleaved.push_back(
                static_cast<int32_t>(static_cast<int64_t>(level) * (int64_t{1} << (32 - bits))));
        }
    }
    sf_writef_int(file, interleaved.data(), static_cast<sf_count_t>(stereo.left.size()));
}

} // namespace

Audio storedAs(const Stereo& stereo, int format, int sampleRate, const std::string& scratchPath) {
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(scratchPath.c_str(), SFM_WRITE, &info);
    if (!file) {
        ADD_FAILURE() << scratchPath << ": " << sf_strerror(nullptr);
        return {};
    }
    // This has to come before the first samples are written.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (const int bits = render::integerBits(format)) {
        writeRounded(file, stereo, bits);
    } else if (stereo.singlePrecision) {
        writeInterleaved<float>(file, stereo);
    } else {
        writeInterleaved<double>(file, stereo);
    }
    // Closing completes the header and flushes the data, which the read below depends on.
    sf_close(file);
    return readAudio(scratchPath);
}

int64_t audibleLength(const Stereo& stereo) {
    // About 0.0000316 of full scale. The scan runs backwards and either channel is enough: a last
    // loud frame at index 99 gives 100, and none gives 0.
    const double threshold = std::pow(10.0, -90.0 / 20.0);
    for (size_t n = stereo.left.size(); n > 0; --n) {
        if (std::fabs(stereo.left[n - 1]) >= threshold ||
            std::fabs(stereo.right[n - 1]) >= threshold) {
            return static_cast<int64_t>(n);
        }
    }
    return 0;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces what the file held; the stream closes on return, so the bytes can be read straight
// after.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace quenvale::render_test
