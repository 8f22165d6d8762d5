#pragma once

#include <bit>
#include <type_traits>

namespace quenvale {

// std::bit_cast where the C++ library has it, and the compiler's built-in
// that it is made of where the library is older than the compiler (libc++
// 13, as some WebAssembly toolchains ship it). Both are constexpr and
// reinterpret the bits exactly.
template <typename To, typename From> constexpr To bitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bitCast: the two types differ in size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>,
                  "bitCast: both types must be trivially copyable");
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}

} // namespace quenvale
