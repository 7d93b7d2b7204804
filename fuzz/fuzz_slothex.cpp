// The text a new hex field must hold for Write (exactly four hex digits,
// either case) against a reference, and the round trips with the forms that
// Load and the value editor produce.

#include "check.h"
#include "numbertext.h"
#include "record.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using fuzzcheck::show;

// Built without the parser's own digit helper, so a mistake there shows up as a mismatch. The
// length test comes first and bounds the result: four digits reach at most FFFF, so the final
// narrowing loses nothing. "1aF0" goes 1, 26, 431, 6896.
std::optional<std::uint16_t> reference(std::string_view text) {
    if (text.size() != 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The input has no terminating zero and may hold zero bytes, so its length travels with it.
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::optional<std::uint16_t> got = cams::parseSlotHex(text);
    const std::optional<std::uint16_t> expected = reference(text);
    FUZZ_CHECK(got == expected, "parseSlotHex(" + show(text) + ") = " + show(got) +
                                    ", expected " + show(expected));

    // The parser check above has already run for every size, the empty text included; the round
    // trips need two bytes.
    if (size < 2)
        return 0;
    // The forms of a slot value read back to it.
    const std::uint8_t low = data[0];
    const std::uint8_t high = data[1];
    // Low byte first: bytes 34 12 (hex) give 0x1234, which is 4660.
    const std::uint16_t value = static_cast<std::uint16_t>(high * 256 + low);
    char four[8];
    std::snprintf(four, sizeof four, "%04X", value);

    const std::string hexForm = cams::hexForm(low, high);
    FUZZ_CHECK(hexForm == four, "hexForm = " + hexForm + ", expected " + four);
    const std::string decimalForm = cams::decimalForm(low, high);
    FUZZ_CHECK(decimalForm == std::to_string(value), "decimalForm = " + decimalForm);

    // The lower-case form reaches the a-f branch, since hexForm and hexText write capitals only.
    // hexText pads to four digits and needs no fifth up to FFFF, so the exact length test passes.
    for (const std::string &form : {hexForm, lower(hexForm), cams::hexText(value)})
        FUZZ_CHECK(cams::parseSlotHex(form) == value,
                   "parseSlotHex(\"" + form + "\") = " + show(cams::parseSlotHex(form)) +
                       ", expected " + std::to_string(value));
    FUZZ_CHECK(cams::readInteger(decimalForm) == value, "readInteger(\"" + decimalForm + "\")");
    // Value 10 goes "10" to "000A", with hexText's padding matching hexForm.
    FUZZ_CHECK(cams::decimalToHex(decimalForm) == hexForm,
               "decimalToHex(\"" + decimalForm + "\") = " + cams::decimalToHex(decimalForm));
    return 0;
}
