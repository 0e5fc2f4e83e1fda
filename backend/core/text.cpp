/*
 * Holds byte-level text helpers that do not depend on the C locale: trimming, case, UTF-8 checks,
 * Base64, hexadecimal and number ranges. The parsers report bad input as an empty optional or a
 * length of 0, while a failing random source throws. The range parser passes one index through its
 * helpers, each of which moves it past what it has consumed.
 */
#include "backend/core/text.hpp"

#include <array>
#include <charconv>
#include <stdexcept>

#include <openssl/rand.h>

namespace tavrin::core {
namespace {

// Spelled out because std::isspace follows the locale and is undefined for negative char values,
// which UTF-8 bytes can be.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Digits, optionally a "." or "," and more digits.
std::optional<double> read_number(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return std::nullopt;
    // A separator counts only when a digit follows. In "2.-4" the index stays on the point, so
    // parse_range finds no dash there and rejects the text.
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && is_digit(s[i + 1])) {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    std::string text(s.substr(start, i - start));
    // from_chars accepts only a point as decimal separator, so "1,5" is turned into "1.5" first.
    for (auto& c : text)
        if (c == ',') c = '.';
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Digits alone can still fail here, when the value is outside the range of a double.
    if (ec != std::errc()) return std::nullopt;
    return v;
}

void skip_blanks(std::string_view s, std::size_t& i) {
    while (i < s.size() && is_blank(s[i])) ++i;
}

}  // namespace

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The lead byte gives the length and the top bits of the code point; each continuation byte adds
// six more. For E2 82 AC the length is 3 and the value grows from 0x2 to 0x82 to 0x20AC, so the
// result is 3.
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    if (len == 1) return 1;
    unsigned cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc >> 6) != 0x2) return 0;
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Smallest code point that needs each length, indexed by length. C0 80 decodes to 0, which is
    // below 0x80, so it is refused as overlong.
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::string base64_encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char so that a byte from 0x80 up is not sign-extended into the
    // neighbouring bits of v.
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(kBase64[(v >> 6) & 63]);
        out.push_back(kBase64[v & 63]);
    }
    // One or two bytes remain. "M" (0x4D) gives the indices 19 and 16, hence "TQ==", while two
    // bytes fill three characters and need a single "=".
    if (i < in.size()) {
        unsigned v = byte(i) << 16;
        if (i + 1 < in.size()) v |= byte(i + 1) << 8;
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = i;
        return t;
    }();
    std::string out;
    out.reserve(in.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    std::size_t symbols = 0;  // alphabet characters and padding, white space not counted
    std::size_t padding = 0;
    for (char ch : in) {
        if (is_blank(ch)) continue;
        ++symbols;
        if (ch == '=') {
            ++padding;
            continue;
        }
        int v = table[static_cast<unsigned char>(ch)];
        if (v < 0 || padding > 0) return std::nullopt;  // not Base64, or data after the padding
        // Old bits shift out at the top of acc; this does no harm, as only the lowest bits not yet
        // written are read.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    if (symbols % 4 != 0 || padding > 2) return std::nullopt;
    // Padding must match the bits left over: "TWE=" carries 18 bits, two bytes and 2 spare, and
    // "TQ==" carries 12, one byte and 4 spare.
    if ((padding == 1 && bits != 2) || (padding == 2 && bits != 4)) return std::nullopt;
    return out;
}

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("random source unavailable");
    return out;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        auto v = static_cast<unsigned char>(b);
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 15]);
    }
    return out;
}

std::string random_hex(std::size_t digits) {
    // Rounds up to whole bytes and cuts the surplus: 5 digits take 3 bytes, which give 6 digits,
    // and the last is dropped.
    auto hex = to_hex(random_bytes((digits + 1) / 2));
    hex.resize(digits);
    return hex;
}

std::optional<NumberRange> parse_range(std::string_view value) {
    std::size_t i = 0;
    skip_blanks(value, i);
    auto lo = read_number(value, i);
    if (!lo) return std::nullopt;
    skip_blanks(value, i);
    if (i < value.size() && value[i] == '-') {
        ++i;
    } else if (value.substr(i, 3) == "\xE2\x80\x93") {  // en dash
        i += 3;
    } else {
        return std::nullopt;
    }
    skip_blanks(value, i);
    auto hi = read_number(value, i);
    if (!hi) return std::nullopt;
    skip_blanks(value, i);
    // Text left after the second number, as in "2-4 mm", makes the whole value invalid.
    if (i != value.size()) return std::nullopt;
    return NumberRange{*lo, *hi};
}

}  // namespace tavrin::core
