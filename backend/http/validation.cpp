/*
 * Turns outside text and JSON into typed values. A body text goes through parse_json_text, which
 * measures the nesting before it parses. Single values go through coerce, which hands strings to
 * parse_int, parse_float and parse_bool and records a failure in the caller's ValidationError. The
 * text parsers themselves only answer with an empty optional. PatternValidator stands apart and
 * holds a string to a regular expression.
 */
#include "backend/http/validation.hpp"
#include "backend/core/json_exact.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>

#include "backend/core/text.hpp"

namespace tavrin::http {
using core::to_lower;
using core::trim;

// One pass without recursion that counts the brackets open outside strings. Whether they match is
// left to the parser. With max_depth 2, "[[[" gives true at the third bracket.
bool json_nesting_exceeds(std::string_view text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets behind it still count as text.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 condition keeps a stray closing bracket from wrapping the unsigned
            // counter.
            --depth;
        }
    }
    return false;
}

std::optional<json> parse_json_text(std::string_view text) {
    if (json_nesting_exceeds(text)) return std::nullopt;
    try {
        return core::parse_json_exact(text);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Underscores are dropped and outer blanks trimmed, so " 1_000 " gives 1000, while "_" alone
// leaves no digits and gives nothing.
std::optional<long long> parse_int(const std::string& text) {
    auto t = trim(text);
    std::string digits;
    for (char c : t)
        if (c != '_') digits.push_back(c);
    if (digits.empty()) return std::nullopt;
    const char* b = digits.data();
    // from_chars accepts a minus but no plus.
    if (*b == '+') ++b;
    long long v = 0;
    auto [p, ec] = std::from_chars(b, digits.data() + digits.size(), v);
    // The whole text must be used up: "12a" stops early and a number beyond 64 bits sets ec, and
    // both give nothing.
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_float(const std::string& text) {
    auto t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" is refused here.
    if (end != t.c_str() + t.size()) return std::nullopt;
    auto l = to_lower(t);
    // strtod also reads hexadecimal, which would let "0x10" through as 16.
    if (l.find("0x") != std::string::npos) return std::nullopt;
    return v;
}

std::optional<bool> parse_bool(const std::string& text) {
    auto l = to_lower(trim(text));
    if (l == "1" || l == "true" || l == "t" || l == "yes" || l == "y" || l == "on") return true;
    if (l == "0" || l == "false" || l == "f" || l == "no" || l == "n" || l == "off") return false;
    return std::nullopt;
}

// Must stay in step with coerce: true is right only where coerce returns v itself, otherwise a
// caller that moves the value skips a conversion.
bool coerces_as_is(const json& v, db::Kind kind) {
    using db::Kind;
    switch (kind) {
        case Kind::Text:
        case Kind::DateTime: return v.is_string();
        // An unsigned number needs coerce, which checks its range and stores it again as signed.
        case Kind::Int: return v.is_number_integer() && !v.is_number_unsigned();
        case Kind::Bool: return v.is_boolean();
        case Kind::JsonArray: return v.is_array();
        case Kind::JsonObject: return v.is_object();
        case Kind::Json: return true;
        case Kind::Float: return false;
    }
    return false;
}

// Either returns a value and leaves errors alone, or adds exactly one entry and returns nothing. A
// JSON null passes only as Kind::Json, so a caller that allows null elsewhere has to handle it
// first.
std::optional<json> coerce(const json& v, db::Kind kind, const json& loc, ValidationError& errors) {
    using db::Kind;
    switch (kind) {
        case Kind::Text:
            if (v.is_string()) return v;
            errors.add("string_type", loc, "Input should be a valid string", v);
            return std::nullopt;
        case Kind::DateTime:
            // Only the JSON type is checked; the text is not parsed as a date here.
            if (v.is_string()) return v;
            errors.add("datetime_type", loc, "Input should be a valid datetime", v);
            return std::nullopt;
        case Kind::Int:
            if (v.is_boolean()) return json(v.get<bool>() ? 1 : 0);
            // Comes before the is_number_integer test, which is true for unsigned numbers too and
            // would let 9223372036854775808 pass unconverted.
            if (v.is_number_unsigned()) {
                if (v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return json(v.get<int64_t>());
                errors.add("int_parsing_size", loc, "Input should be a whole number within the 64-bit range", v);
                return std::nullopt;
            }
            if (v.is_number_integer()) return v;
            if (v.is_number_float()) {
                double d = v.get<double>();
                // 2^63 itself is already out of range; a cast of anything outside is undefined.
                constexpr double kLimit = 9223372036854775808.0;
                if (std::isfinite(d) && d == std::floor(d) && (d >= kLimit || d < -kLimit)) {
                    errors.add("int_parsing_size", loc, "Input should be a whole number within the 64-bit range", v);
                    return std::nullopt;
                }
                // Only whole numbers inside the range get this far, so the cast is defined: 3.0
                // becomes 3, while 3.5 goes on to int_from_float.
                if (std::isfinite(d) && d == std::floor(d)) return json(static_cast<long long>(d));
                errors.add("int_from_float", loc, "Input should be a valid integer, got a number with a fractional part", v);
                return std::nullopt;
            }
            if (v.is_string()) {
                if (auto i = parse_int(v.get<std::string>())) return json(*i);
                errors.add("int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", v);
                return std::nullopt;
            }
            errors.add("int_type", loc, "Input should be a valid integer", v);
            return std::nullopt;
        case Kind::Float:
            if (v.is_boolean()) return json(v.get<bool>() ? 1.0 : 0.0);
            if (v.is_number()) return json(v.get<double>());
            if (v.is_string()) {
                if (auto d = parse_float(v.get<std::string>())) return json(*d);
                errors.add("float_parsing", loc, "Input should be a valid number, unable to parse string as a number", v);
                return std::nullopt;
            }
            errors.add("float_type", loc, "Input should be a valid number", v);
            return std::nullopt;
        case Kind::Bool:
            if (v.is_boolean()) return v;
            // Of the numbers only 0 and 1 have a truth value, also when written as 1.0; a 2 is an
            // error.
            if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
                double d = v.get<double>();
                if (d == 0) return json(false);
                if (d == 1) return json(true);
                errors.add("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", v);
                return std::nullopt;
            }
            if (v.is_string()) {
                if (auto b = parse_bool(v.get<std::string>())) return json(*b);
                errors.add("bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", v);
                return std::nullopt;
            }
            errors.add("bool_type", loc, "Input should be a valid boolean", v);
            return std::nullopt;
        case Kind::JsonArray:
            if (v.is_array()) return v;
            errors.add("list_type", loc, "Input should be a valid list", v);
            return std::nullopt;
        case Kind::JsonObject:
            if (v.is_object()) return v;
            errors.add("dict_type", loc, "Input should be a valid dictionary", v);
            return std::nullopt;
        case Kind::Json:
            return v;
    }
    return v;
}

struct PatternValidator::Compiled {
    std::regex re;
};

// Relies on pattern being declared before compiled_: p has been moved from, so the expression is
// compiled from the member. An invalid pattern throws std::regex_error.
PatternValidator::PatternValidator(std::string p)
    : pattern(std::move(p)), compiled_(std::make_unique<Compiled>(Compiled{std::regex(pattern)})) {}

// Defined here because deleting compiled_ needs the complete Compiled type.
PatternValidator::~PatternValidator() = default;

// regex_match demands that the whole string fits, so a pattern needs no anchors.
bool PatternValidator::matches(const std::string& v) const { return std::regex_match(v, compiled_->re); }

}  // namespace tavrin::http
