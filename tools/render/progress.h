#pragma once

// The progress bar on stderr: percent done, elapsed time and speed as a
// multiple of realtime. Drawn only when asked to (stderr is a terminal and
// --quiet is off), and at most ten times a second.

#include <chrono>
#include <cstdint>

namespace quenvale::render {

class Progress {
public:
    // `expectedFrames` is the render's length when known in advance
    // (without an open-ended tail), or 0.
    Progress(bool shown, double sampleRate, int64_t expectedFrames);

    // `openTail`: the render is in a tail of unknown length.
    void update(int64_t framesDone, bool openTail);

    // Draws the final state and ends the line.
    void finish();

private:
    void draw();

    bool shown;
    double sampleRate;
    int64_t expectedFrames;
    int64_t framesDone = 0;
    bool openTail = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

} // namespace quenvale::render
