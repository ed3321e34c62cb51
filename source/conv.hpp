// Decimal text to integer.
#pragma once

#include <cstdint>
#include <string_view>

// Reads text of the digits "0" to "9" as a signed 32-bit value, leading zeros
// allowed. Reading from the left, it fails with ConvOverflowException as soon
// as the value would pass 2147483647, and with ConvException at the first
// character that is not one of "0" to "9" (the whole UTF-8 character is named).
std::int32_t toInt32(std::string_view text);
