#pragma once
// Every text form of a number the editor shows or reads: the one rule by
// which typed numbers are read, the hex and decimal forms of slot values,
// the four-digit hex text Write accepts, and the key filter of the decimal
// fields. Standard library only.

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

// True when `text` is written as readInteger reads numbers, however many
// digits it has: readInteger refuses such a text only because the number
// does not fit in 32 bits, so a message can say "out of range" rather than
// "not a number".
[[nodiscard]] bool hasIntegerForm(std::string_view text);

// Hex digits of the value as an unsigned 32-bit pattern, uppercase, padded
// to at least four digits: 266 -> "010A", 70000 -> "11170", -1 -> "FFFFFFFF".
[[nodiscard]] std::string hexText(std::int32_t value);

// readIntegerOrThrow then hexText.
[[nodiscard]] std::string decimalToHex(std::string_view text);

// A slot value as shown: four uppercase hex digits, high byte first
// (0x0A, 0x01) -> "010A"; plain decimal (0x0A, 0x01) -> "266".
[[nodiscard]] std::string hexForm(std::uint8_t low, std::uint8_t high);
[[nodiscard]] std::string decimalForm(std::uint8_t low, std::uint8_t high);

// The text of a new hex field as Write stores it: exactly four hexadecimal
// digits, either case. nullopt for anything else.
[[nodiscard]] std::optional<std::uint16_t> parseSlotHex(std::string_view text);

// `text` cut to 64 bytes (never inside a UTF-8 sequence) with "…" when
// longer, so that a message quoting a pasted page stays readable.
[[nodiscard]] std::string shortenedText(std::string_view text);
// shortenedText in double quotes.
[[nodiscard]] std::string quotedText(std::string_view text);

// The key filter of the new decimal fields: backspace, digits and the
// decimal separator pass; every other character is dropped. A zero
// separator (settings that give none) counts as the full stop.
[[nodiscard]] bool keyPasses(char32_t ch, char32_t decimalSeparator);

} // namespace cams
