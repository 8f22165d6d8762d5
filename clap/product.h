#pragma once

// What the CLAP plug-in takes from the description of the product: identity,
// the parameters (names, defaults, display texts) and the state blob, the
// same bytes in every format.

#include "engine/reverb_parameters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quenvale::clap_product {

inline constexpr uint32_t kParameterCount = 6;
inline constexpr size_t kStateSize = kParameterCount * sizeof(float);
inline constexpr size_t kDisplayLength = 8;
// How long the reverb goes on after its input has stopped, for a host that
// ends a bounce or stops processing when the tail is over: the longest the
// renderer follows a tail by itself.
inline constexpr double kTailSeconds = 60.0;

using ParameterValues = std::array<float, kParameterCount>;
using StateBlob = std::array<unsigned char, kStateSize>;

const char* productName();
const char* vendorName();
const char* versionText();

const char* parameterName(uint32_t index);
float parameterDefault(uint32_t index);

// The VST 2.4 plug-in's display text of a stored value: kDisplayLength
// characters and a terminating zero.
void displayText(float value, char (&text)[kDisplayLength + 1]);

ReverbParameters engineParameters(const ParameterValues& values);

StateBlob saveState(const ParameterValues& values);
// Null for a blob too short to hold the values; values outside 0..1 load
// limited to 0..1.
std::optional<ParameterValues> loadState(const unsigned char* bytes, size_t size);

} // namespace quenvale::clap_product
