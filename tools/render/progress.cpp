/*
 * Keeps a single status line on stderr up to date while frames are rendered. Each update stores
 * the position and redraws only when the interval has passed, and finish draws once more
 * regardless of the interval before ending the line.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quenvale::render {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

// The fraction must lie between 0 and 1, or one of the two counts would turn negative. A value of
// 0.5 gives 12 of each character.
std::string bar(double fraction) {
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string text = "[";
    text.append(static_cast<size_t>(filled), '#');
    text.append(static_cast<size_t>(kBarWidth - filled), '-');
    text += ']';
    return text;
}

} // namespace

Progress::Progress(bool shown, double sampleRate, int64_t expectedFrames)
    : shown(shown), sampleRate(sampleRate), expectedFrames(expectedFrames),
      started(std::chrono::steady_clock::now()), lastDrawn(started) {}

void Progress::update(int64_t done, bool inOpenTail) {
    framesDone = done;
    openTail = inOpenTail;
    if (!shown) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn >= kRedrawInterval) {
        lastDrawn = now;
        draw();
    }
}

void Progress::finish() {
    if (!shown) {
        return;
    }
    // Taking the frames done as the expected total makes the last drawing show 100%, even after a
    // tail of unknown length.
    openTail = false;
    expectedFrames = framesDone;
    draw();
    std::fputc('\n', stderr);
}

void Progress::draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double audioSeconds = static_cast<double>(framesDone) / sampleRate;
    std::string where;
    // Without a known total there is no percentage, so a full bar and the seconds of audio are
    // shown.
    if (openTail || expectedFrames <= 0) {
        where = bar(1.0) + "  " + std::to_string(static_cast<int>(audioSeconds)) + " s";
        if (openTail) {
            where += " (tail)";
        }
    } else {
        const double fraction =
            std::min(1.0, static_cast<double>(framesDone) / static_cast<double>(expectedFrames));
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
        where = bar(fraction) + " " + percent;
    }
    // 75.5 seconds are shown as 1:15.5.
    const int minutes = static_cast<int>(elapsed) / 60;
    const double seconds = elapsed - minutes * 60.0;
    const double speed = elapsed > 0.0 ? audioSeconds / elapsed : 0.0;
    // The carriage return overwrites the previous line, and the escape sequence erases what a
    // longer one left behind.
    std::fprintf(stderr, "\r%s  %d:%04.1f elapsed  %.1fx realtime\033[K", where.c_str(), minutes,
                 seconds, speed);
    std::fflush(stderr);
}

} // namespace quenvale::render
