// Decimal text to a signed 32-bit integer.
#include "conv.hpp"

#include <cstddef>
#include <limits>
#include <string>

#include "errors.hpp"

namespace {

// Length of the UTF-8 character that starts with this byte, 1 for a byte that
// starts none.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

}  // namespace

std::int32_t toInt32(std::string_view text) {
    if (text.empty()) {
        throw ConvException("Unexpected end of input when converting from type string to type int");
    }
    std::int64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            const auto length = utf8Length(static_cast<unsigned char>(c));
            throw ConvException("Unexpected '" + std::string(text.substr(i, length)) +
                                "' when converting from type string to type int");
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            throw ConvOverflowException("Overflow in integral conversion");
        }
    }
    return static_cast<std::int32_t>(value);
}
