#pragma once

// Helpers of the LV2 tests: running the system's real LV2 hosts and tools as
// a user would from a shell, and comparing their audio.

#include <string>
#include <vector>

namespace quenvale::test {

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output only; standard error goes to the test log
};

CommandResult runCommand(const std::string& command);

// Quotes a value for the shell.
std::string quoted(const std::string& value);

// Planar stereo, left then right, `frames` long: a noise burst, different on
// the two channels, that decays over the first third, then silence, so that
// the reverberation tail is part of every render.
std::vector<float> noiseBurst(int frames);

// Fails the test at the first sample that differs in its bits, naming its
// frame and channel; `channels` is the interleaving of both buffers.
void expectIdenticalSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                            int channels);

} // namespace quenvale::test
