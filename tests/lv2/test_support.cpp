/*
 * Runs shell commands and captures their output, quotes arguments for them, generates a repeatable
 * test signal and compares sample buffers bit by bit. Callers build a command line from quoted()
 * pieces, pass it to runCommand() and check the exit code before they use the output. The signal
 * is planar, while the comparison takes interleaved buffers, so a caller has to interleave in
 * between.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace quenvale::test {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t count = 0;
    // Reads to the end of the output before pclose, so a command that prints more than the pipe
    // holds is not left blocked.
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), count);
    }
    const int status = pclose(pipe);
    // The code is -1 if the shell was ended by a signal, and it also stays -1 if popen failed.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::string& value) {
    std::string result = "'";
    for (const char c : value) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

std::vector<float> noiseBurst(int frames) {
    std::vector<float> signal(2 * static_cast<size_t>(frames), 0.0f);
    uint32_t state = 12345;
    for (int frame = 0; frame < frames / 3; ++frame) {
        for (int channel = 0; channel < 2; ++channel) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits, 0 to 16777215, are mapped to the range from -1 up to, but not
            // including, 1.
            const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
            signal[static_cast<size_t>(channel) * static_cast<size_t>(frames) +
                   static_cast<size_t>(frame)] =
                static_cast<float>(0.5 * noise * std::exp(-7.5 * frame / frames));
        }
    }
    return signal;
}

void expectIdenticalSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                            int channels) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // Comparing bytes tells 0.0 from -0.0 and accepts NaNs with equal bits, unlike ==.
        if (std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0) {
            FAIL() << "first difference at frame " << i / channels << ", channel " << i % channels
                   << ": " << actual[i] << " instead of " << expected[i];
        }
    }
}

} // namespace quenvale::test
