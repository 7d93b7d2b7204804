#include "record.h"

#include <iterator>

namespace cams {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

bool recordMatches(std::span<const std::uint8_t> bytes, std::int32_t id) {
    if (id < 0 || id > 0xFFFF || bytes.size() < kMarkerLength)
        return false;
    return bytes[0] == (id & 0xFF) && bytes[1] == (id >> 8) && bytes[2] == kSignature[0] &&
           bytes[3] == kSignature[1] && bytes[4] == kSignature[2];
}

std::string hexForm(std::uint8_t low, std::uint8_t high) {
    return {kHexDigits[high >> 4], kHexDigits[high & 0x0F], kHexDigits[low >> 4],
            kHexDigits[low & 0x0F]};
}

std::string decimalForm(std::uint8_t low, std::uint8_t high) {
    // Built by hand: the application sets the C locale from the environment,
    // and a slot value must never pick up grouping or other digits.
    unsigned value = high * 256u + low;
    char digits[5];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

} // namespace cams
