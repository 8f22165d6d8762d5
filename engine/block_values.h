#pragma once

#include "engine/delay_lengths.h"
#include "engine/reverb_parameters.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace quenvale {

// One decimation clock's settings for a block. In integer mode a tick resets
// the phase to 0; in fractional mode it keeps the excess over 1.
struct ClockSettings {
    bool integerMode = true;
    double step = 1.0;
    double interpScale = 0.5;
};

// Everything the per-sample loop needs, derived once at the start of a block
// from the knobs and the host sample rate and never stored between blocks.
struct BlockValues {
    double rateScale = 1.0;
    double regenCoefficient = 0.0;
    ClockSettings derez;
    ClockSettings filter;
    double earlyRF = 0.5;
    double dryWet = 0.5;
    double dryGain = 0.5;
    PositionWindow positionWindow{};
};

// The sample rate a block runs at. A host that reports a rate that is not a
// positive finite number keeps the last usable one (44.1 kHz before any).
class UsableSampleRate {
public:
    double operator()(float hostRate) {
        if (hostRate > 0.0f && std::isfinite(hostRate)) {
            last = hostRate;
        }
        return last;
    }

private:
    float last = 44100.0f;
};

// Limits a knob to 0..1; a NaN becomes 0.
float limitToUnitRange(float value);

BlockValues computeBlockValues(const ReverbParameters& parameters, double sampleRate);

} // namespace quenvale
