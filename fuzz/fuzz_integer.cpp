// The integer reading rule against a reference written straight from its
// wording, plus the hex text that the new hex fields get from a value.

#include "check.h"
#include "numbertext.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using fuzzcheck::show;

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit; the reference tests for that before it adds up
// any digits.
int hexValue(char c) {
    if (isDecimal(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Text of zeros alone gives an empty view, which the callers add up to 0. Their length limits
// therefore count significant digits only: "00000000005" has eleven digits but passes as 5.
std::string_view withoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// Blanks, an optional sign, then one of the six forms below and nothing
// after. The magnitude is built in 128 bits from the significant digits
// only, so no length of input can overflow it.
std::optional<std::int32_t> reference(std::string_view text) {
    std::size_t pos = 0;
    // Only the space character counts as a blank here; a tab stays in the text and is refused
    // later as a non-digit.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    // Nothing is skipped after the sign, so "- 5" and "+-5" fail the digit check.
    const std::string_view rest = text.substr(pos);

    static constexpr std::array<std::string_view, 6> kForms{"", "$", "x", "X", "0x", "0X"};
    // The longest prefix that fits is the one meant: "0x1" is hex, never "0".
    std::string_view prefix;
    // The empty form fits any text, so plain decimal is the fallback. substr clamps to the text's
    // length, so a text shorter than a form simply doesn't match.
    for (std::string_view form : kForms)
        if (rest.substr(0, form.size()) == form && form.size() >= prefix.size())
            prefix = form;
    const std::string_view digits = rest.substr(prefix.size());
    // A sign or prefix alone is no number: "0x" leaves no digits, while "0" has no prefix and
    // stays a digit.
    if (digits.empty())
        return std::nullopt;

    if (prefix.empty()) {
        for (char c : digits)
            if (!isDecimal(c))
                return std::nullopt;
        const std::string_view significant = withoutLeadingZeros(digits);
        // The 32-bit limits have ten digits, so eleven significant ones are always out of range.
        if (significant.size() > 10)
            return std::nullopt;
        __int128 magnitude = 0;
        for (char c : significant)
            magnitude = magnitude * 10 + (c - '0');
        const __int128 value = negative ? -magnitude : magnitude;
        // The sign is applied before this test because the range is lopsided: "-2147483648" is
        // accepted, "2147483648" is not.
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }

    for (char c : digits)
        if (hexValue(c) < 0)
            return std::nullopt;
    const std::string_view significant = withoutLeadingZeros(digits);
    // Eight hex digits fill 32 bits; unlike decimal, all patterns up to FFFFFFFF are accepted.
    if (significant.size() > 8)
        return std::nullopt;
    unsigned long long pattern = 0;
    for (char c : significant)
        pattern = pattern * 16 + static_cast<unsigned>(hexValue(c));
    // Two's complement negation: "-$1" becomes 0xFFFFFFFF, which is -1. "-$0" becomes 0x100000000,
    // which the mask below brings back to 0.
    if (negative)
        pattern = 0x100000000ull - pattern;
    const auto bits = static_cast<std::uint32_t>(pattern & 0xFFFFFFFFull);
    std::int32_t value;
    // Copies the bits unchanged, so "$FFFFFFFF" reads as -1 and "$80000000" as INT32_MIN.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string referenceHex(std::int32_t value) {
    char buffer[16];
    // Four digits are a minimum, not a limit: 5 gives "0005", 65536 gives "10000" and -1 gives
    // "FFFFFFFF".
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<std::uint32_t>(value));
    return buffer;
}

void checkHexText(std::int32_t value) {
    const std::string hex = cams::hexText(value);
    FUZZ_CHECK(hex == referenceHex(value),
               "hexText(" + std::to_string(value) + ") = " + hex + ", expected " +
                   referenceHex(value));
    // The prefix is needed for the way back: 16 has the hex text "0010", which would read as
    // decimal ten without one.
    for (const char *prefix : {"$", "0x", "X"}) {
        const std::optional<std::int32_t> back = cams::readInteger(prefix + hex);
        FUZZ_CHECK(back == value, "readInteger(\"" + std::string(prefix) + hex +
                                      "\") = " + show(back) + ", expected " +
                                      std::to_string(value));
    }
    const std::string decimal = std::to_string(value);
    FUZZ_CHECK(cams::readInteger(decimal) == value, "decimal round trip of " + decimal);
    FUZZ_CHECK(cams::decimalToHex(decimal) == hex, "decimalToHex(\"" + decimal + "\")");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::optional<std::int32_t> got = cams::readInteger(text);
    const std::optional<std::int32_t> expected = reference(text);
    FUZZ_CHECK(got == expected, "readInteger(" + show(text) + ") = " + show(got) +
                                    ", expected " + show(expected));

    // The throwing form agrees with the plain one.
    try {
        // A failed check aborts instead of throwing, so the handler below sees only what
        // readIntegerOrThrow throws. If `got` is empty, a normal return fails the comparison.
        const std::int32_t value = cams::readIntegerOrThrow(text);
        FUZZ_CHECK(got == value, "readIntegerOrThrow(" + show(text) + ") = " +
                                     std::to_string(value) + ", readInteger " + show(got));
    } catch (const std::runtime_error &e) {
        FUZZ_CHECK(!got, "readIntegerOrThrow(" + show(text) + ") threw: " + e.what());
        FUZZ_CHECK(std::strlen(e.what()) > 0, "empty message for " + show(text));
    }

    // Blanks may precede a number but never follow it.
    FUZZ_CHECK(cams::readInteger(" " + std::string(text)) == got,
               "leading blank changed the result for " + show(text));
    // This holds for refused and empty texts too, since a blank alone has no digits.
    FUZZ_CHECK(!cams::readInteger(std::string(text) + " "),
               "trailing blank accepted for " + show(text));

    if (got)
        checkHexText(*got);
    // The first four bytes also serve as a raw value, so the hex text is tested even when the
    // input doesn't read as a number. memcpy is used because the input need not be aligned for an
    // int32.
    if (size >= 4) {
        std::int32_t raw;
        std::memcpy(&raw, data, sizeof raw);
        checkHexText(raw);
    }
    return 0;
}
