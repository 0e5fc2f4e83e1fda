#pragma once
// Small text helpers that every layer uses: trimming, ASCII case, Base64, random hexadecimal
// names and the "2-4" ranges that parameter fields may hold.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::core {

// Without leading and trailing ASCII white space (blank, \t, \n, \r, \f, \v).
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);

// ASCII letters in lower case; other bytes (UTF-8 sequences too) unchanged.
std::string to_lower(std::string_view text);

// Bytes of the UTF-8 character that starts at text[i]; 0 when none does (a stray byte, a cut
// sequence, an overlong form, a surrogate, a value beyond U+10FFFF).
std::size_t utf8_char_length(std::string_view text, std::size_t i);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; white space is skipped. Nothing for any other input.
std::optional<std::string> base64_decode(std::string_view text);

// Bytes from the operating system's CSPRNG (through OpenSSL); throws when it fails.
std::string random_bytes(std::size_t count);
// Lower-case hexadecimal form of bytes.
std::string to_hex(std::string_view bytes);
// `digits` lower-case hexadecimal digits from the CSPRNG.
std::string random_hex(std::size_t digits);

// Two decimal numbers joined by a hyphen or an en dash, blanks allowed around each part:
// "2-4", "1,5 – 2,5" (a comma is the decimal point). Nothing when the text is anything else.
struct NumberRange {
    double low = 0.0;
    double high = 0.0;
    double midpoint() const { return (low + high) / 2.0; }
};
std::optional<NumberRange> parse_range(std::string_view text);

}  // namespace tavrin::core
