#include "impulse_response.h"

#include <algorithm>

namespace quenvale::render {

template <typename Sample>
int32_t ImpulseSource::next(Sample* left, Sample* right, int32_t frames) {
    if (given == 0) {
        // The impulse comes alone, as the single frame of an impulse file
        // does, so the blocks are those of rendering such a file.
        left[0] = Sample(1);
        right[0] = Sample(1);
        given = 1;
        return 1;
    }
    const bool decayed = output && output->finished();
    if (!output || decayed || given >= longest) {
        return 0;
    }
    const auto count = static_cast<int32_t>(std::min<int64_t>(frames, longest - given));
    std::fill_n(left, count, Sample(0));
    std::fill_n(right, count, Sample(0));
    given += count;
    return count;
}

int32_t ImpulseSource::read(float* left, float* right, int32_t frames) {
    return next(left, right, frames);
}

int32_t ImpulseSource::read(double* left, double* right, int32_t frames) {
    return next(left, right, frames);
}

bool ImpulseSource::cutOff() const {
    return output && given >= longest && !output->finished();
}

} // namespace quenvale::render
