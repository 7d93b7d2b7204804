#pragma once
// The one rule by which every number typed into the editor is read, and the
// decimal-to-hex conversion behind the new hex fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cams {

// Leading spaces; optional sign; decimal digits (signed 32-bit range) or a
// hex number after "$", "x", "X", "0x" or "0X" (at most eight significant
// digits, taken as a 32-bit pattern, "-" negates it). Nothing may follow.
[[nodiscard]] std::optional<std::int32_t> readInteger(std::string_view text);

// As readInteger, but a text that is no integer throws std::runtime_error
// with a Russian message that quotes the text.
[[nodiscard]] std::int32_t readIntegerOrThrow(std::string_view text);

// Hex digits of the value as an unsigned 32-bit pattern, uppercase, padded
// to at least four digits: 266 -> "010A", 70000 -> "11170", -1 -> "FFFFFFFF".
[[nodiscard]] std::string hexText(std::int32_t value);

// readIntegerOrThrow then hexText.
[[nodiscard]] std::string decimalToHex(std::string_view text);

// The key filter of the new decimal fields: backspace, digits and the
// decimal separator pass; every other character is dropped. A zero
// separator (settings that give none) counts as the full stop.
[[nodiscard]] bool keyPasses(char32_t ch, char32_t decimalSeparator);

} // namespace cams
