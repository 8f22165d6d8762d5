#include "tail.h"

namespace quenvale::render {

namespace {

int64_t framesIn(double seconds, double sampleRate) {
    return static_cast<int64_t>(std::llround(seconds * sampleRate));
}

} // namespace

TailRule tailRuleFor(std::optional<double> tailSeconds, double sampleRate) {
    TailRule rule;
    if (tailSeconds) {
        rule.fixedFrames = framesIn(*tailSeconds, sampleRate);
    }
    rule.longestFrames = framesIn(kLongestAutomaticTailSeconds, sampleRate);
    rule.silenceToEndFrames = framesIn(kSilenceToEndSeconds, sampleRate);
    return rule;
}

} // namespace quenvale::render
