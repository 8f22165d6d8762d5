/*
 * Checks that copyText cuts at its limit, terminates the result and reads no more of the source
 * than the limit allows.
 */
#include "vst2/interface/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

constexpr char kUntouched = '#';

TEST(CopyText, CutsToTheLimitAndTerminates) {
    std::array<char, 8> buffer;
    buffer.fill(kUntouched);
    vst2::copyText(buffer.data(), "abcdefghij", 4);
    EXPECT_EQ(std::string(buffer.data()), "abcd");
    // Four characters and the terminator fill indexes 0 to 4, so 5 is the first that must stay as
    // filled.
    EXPECT_EQ(buffer[5], kUntouched);

    vst2::copyText(buffer.data(), "xy", 4);
    EXPECT_EQ(std::string(buffer.data()), "xy");
}

TEST(CopyText, ReadsNoFurtherThanTheLimit) {
    // An unterminated source: only the first `maxLength` bytes may be read.
    const std::array<char, 3> source = {'a', 'b', 'c'};
    std::array<char, 4> buffer{};
    vst2::copyText(buffer.data(), source.data(), source.size());
    EXPECT_EQ(std::string(buffer.data()), "abc");
}

} // namespace
