#pragma once

#include <array>

namespace quenvale {

// The instruction sets the engine's batched stages are built for. Every
// variant computes every value with the same IEEE operations in the same
// order, so all of them give the same output bits; they differ in speed only.
enum class SimdVariant {
    sse2, // every x86-64 processor
    avx2, // AVX2 and FMA (every processor with the one has had the other)
};

inline constexpr std::array<SimdVariant, 2> kSimdVariants = {SimdVariant::sse2, SimdVariant::avx2};

const char* simdVariantName(SimdVariant variant);

// Whether this processor (and its operating system) can run the variant.
bool simdVariantSupported(SimdVariant variant);

// The fastest variant this processor runs.
SimdVariant bestSimdVariant();

} // namespace quenvale
