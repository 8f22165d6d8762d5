/*
 * Carries the six parameters between the stored array, the engine's struct, display text and the
 * state blob, all tied together by one index order, so moving an entry in one place alone would
 * mislabel values or misread saved states.
 */
#include "clap/product.h"

#include "engine/block_values.h"
#include "plugin/chunk_floats.h"
#include "vst2/text.h"

namespace quenvale::clap_product {

namespace {

constexpr std::array<const char*, kParameterCount> kParameterNames = {
    "Regen", "Derez", "Filter", "EarlyRF", "Positin", "Dry/Wet",
};

} // namespace

const char* productName() {
    return "Quenvale";
}

const char* vendorName() {
    return "morvantic";
}

const char* versionText() {
    return "1.0.0";
}

const char* parameterName(uint32_t index) {
    // Not range-checked: the index must be below kParameterCount.
    return kParameterNames[index];
}

float parameterDefault(uint32_t /*index*/) {
    return 0.5f;
}

void displayText(float value, char (&text)[kDisplayLength + 1]) {
    vst2::float2string(value, text, kDisplayLength);
}

ReverbParameters engineParameters(const ParameterValues& values) {
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

StateBlob saveState(const ParameterValues& values) {
    StateBlob blob{};
    for (size_t index = 0; index < kParameterCount; ++index) {
        // Each float takes four bytes at its index, so value 2 fills bytes 8 to 11.
        storeLittleEndian(values[index], &blob[index * sizeof(float)]);
    }
    return blob;
}

std::optional<ParameterValues> loadState(const unsigned char* bytes, size_t size) {
    // Only a short blob is refused; bytes past the first 24 are ignored.
    if (size < kStateSize) {
        return std::nullopt;
    }
    ParameterValues values{};
    for (size_t index = 0; index < kParameterCount; ++index) {
        values[index] = limitToUnitRange(loadLittleEndian(bytes + index * sizeof(float)));
    }
    return values;
}

} // namespace quenvale::clap_product
