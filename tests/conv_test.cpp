// Decimal text to integer: the values it reads and the texts it refuses.
#include "conv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace {

// Leading zeros are skipped: 2147483647 is the largest int32_t, and it is still read with ten
// zeros in front, so the length of the text alone never counts as overflow.
TEST(ToInt32, ReadsDecimalDigits) {
    const struct {
        std::string_view text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"000", 0},
        {"7", 7},
        {"010", 10},
        {"2147483647", 2147483647},
        {"00000000002147483647", 2147483647},
    };
    // SCOPED_TRACE adds the text being read to any failure this iteration reports.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(toInt32(c.text), c.value);
    }
}

// 2147483648 is one past the int32_t maximum. With a multibyte character after an overflowing run,
// overflow is reported first; with one in front, the character is named. Signs are refused like
// any other character, and an empty text fails at end of input.
TEST(ToInt32, RefusesTextItCannotRead) {
    const std::string_view overflow = "Overflow in integral conversion";
    const struct {
        std::string_view text;
        std::string_view kind;
        std::string_view message;
    } cases[] = {
        {"2147483648", "ConvOverflowException", overflow},
        {"99999999999", "ConvOverflowException", overflow},
        {"00000000002147483648", "ConvOverflowException", overflow},
        // Read from the left: the overflow comes before the bad character.
        {"99999999999\xEF\xBC\x92", "ConvOverflowException", overflow},
        {"\xEF\xBC\x92", "ConvException", "Unexpected '\xEF\xBC\x92' when converting from type string to type int"},
        {"1\xEF\xBC\x92", "ConvException", "Unexpected '\xEF\xBC\x92' when converting from type string to type int"},
        {"\xEF\xBC\x92" "99999999999", "ConvException",
         "Unexpected '\xEF\xBC\x92' when converting from type string to type int"},
        // Digits of other scripts, two and four bytes long, are named whole.
        {"\xD9\xA3", "ConvException", "Unexpected '\xD9\xA3' when converting from type string to type int"},
        {"\xF0\x9D\x9F\x8F", "ConvException",
         "Unexpected '\xF0\x9D\x9F\x8F' when converting from type string to type int"},
        {"-1", "ConvException", "Unexpected '-' when converting from type string to type int"},
        {"+1", "ConvException", "Unexpected '+' when converting from type string to type int"},
        {"", "ConvException", "Unexpected end of input when converting from type string to type int"},
    };
    // Each case gives expectFailure the kind, the message and source/conv.cpp as the file the
    // failure should name.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        expectFailure([&] { toInt32(c.text); }, {c.kind, std::string(c.message), "source/conv.cpp"});
    }
}

}  // namespace
