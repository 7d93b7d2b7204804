#include "numbertext.h"

#include <iterator>
#include <stdexcept>

namespace cams {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Parsed by hand: the C library's conversions follow the user's locale, which
// the application takes from the environment.

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the hex prefix at the start of `rest`, or 0 when there is none.
std::size_t hexPrefixLength(std::string_view rest) {
    if (rest.empty())
        return 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        return 1;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        return 2;
    return 0;
}

std::optional<std::uint32_t> readHexPattern(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        if (significant > 0 || d != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

std::optional<std::int32_t> readDecimal(std::string_view digits, bool negative) {
    if (digits.empty())
        return std::nullopt;
    // Accumulate the magnitude in 64 bits; a 32-bit result needs at most
    // 2147483648, so stop as soon as the magnitude passes it.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kLimit)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > kLimit - 1)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<std::int32_t> readInteger(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::string_view rest = text.substr(pos);
    if (const std::size_t prefix = hexPrefixLength(rest); prefix > 0) {
        const std::optional<std::uint32_t> pattern = readHexPattern(rest.substr(prefix));
        if (!pattern)
            return std::nullopt;
        // Negation wraps: "-$80000000" stays the pattern 80000000.
        const std::uint32_t bits = negative ? 0u - *pattern : *pattern;
        return static_cast<std::int32_t>(bits);
    }
    return readDecimal(rest, negative);
}

std::int32_t readIntegerOrThrow(std::string_view text) {
    if (const std::optional<std::int32_t> value = readInteger(text))
        return *value;
    throw std::runtime_error(quotedText(text) + " не является целым числом");
}

bool hasIntegerForm(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    std::string_view rest = text.substr(pos);
    const std::size_t prefix = hexPrefixLength(rest);
    rest.remove_prefix(prefix);
    if (rest.empty())
        return false;
    for (char c : rest)
        if (prefix > 0 ? hexDigitValue(c) < 0 : !isDecimalDigit(c))
            return false;
    return true;
}

std::string hexText(std::int32_t value) {
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    std::string reversed;
    do {
        reversed.push_back(kDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    while (reversed.size() < 4)
        reversed.push_back('0');
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string decimalToHex(std::string_view text) { return hexText(readIntegerOrThrow(text)); }

std::string hexForm(std::uint8_t low, std::uint8_t high) {
    return {kDigits[high >> 4], kDigits[high & 0x0F], kDigits[low >> 4], kDigits[low & 0x0F]};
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

std::optional<std::uint16_t> parseSlotHex(std::string_view text) {
    if (text.size() != 4)
        return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::string shortenedText(std::string_view text) {
    constexpr std::size_t kMaxShown = 64;
    if (text.size() <= kMaxShown)
        return std::string(text);
    std::size_t cut = kMaxShown;
    // Do not split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "…";
}

std::string quotedText(std::string_view text) { return "\"" + shortenedText(text) + "\""; }

bool keyPasses(char32_t ch, char32_t decimalSeparator) {
    // Settings that give no separator leave the full stop as the separator.
    const char32_t separator = decimalSeparator != 0 ? decimalSeparator : U'.';
    return ch == 8 || (ch >= U'0' && ch <= U'9') || ch == separator;
}

} // namespace cams
