/*
 * Splits DXF text into pairs of a group code line and a value line, and converts values to numbers
 * on request. The tokenizer moves a position through the text line by line and hands out views, so
 * nothing is copied until a caller needs it. One tag can be pushed back, which lets a caller stop
 * at a tag that belongs to the next reader. Conversions report malformed text through an empty
 * optional and leave the reaction to the caller.
 */
#include "dxf/model/tags.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

namespace dxf {

// Codes outside the numeric ranges fall through to String, for example 330 handles and 1000
// extended-data text.
ValueType value_type(int code) {
    if ((code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239) ||
        (code >= 460 && code <= 469) || (code >= 1010 && code <= 1059))
        return ValueType::Double;
    if (code >= 290 && code <= 299) return ValueType::Bool;
    if ((code >= 60 && code <= 99) || (code >= 160 && code <= 179) || (code >= 270 && code <= 289) ||
        (code >= 370 && code <= 389) || (code >= 400 && code <= 409) || (code >= 420 && code <= 429) ||
        (code >= 440 && code <= 459) || (code >= 1060 && code <= 1071))
        return ValueType::Int;
    return ValueType::String;
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

std::optional<double> parse_double(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (text.front() == '+') text.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed, so "1.5x" fails. The isfinite test is needed because
    // from_chars also reads "inf" and "nan".
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && p == text.data() + text.size()) return v;
    // Some writers put integers as "1.0"; accept whole decimals.
    if (auto d = parse_double(text); d && std::floor(*d) == *d && std::fabs(*d) < 9.0e18)
        return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

TagTokenizer::TagTokenizer(std::string_view text, bool recover) : text_(text), recover_(recover) {
    // Skip a UTF-8 byte order mark, which would otherwise make the first group code unreadable.
    if (text_.size() >= 3 && static_cast<unsigned char>(text_[0]) == 0xEF &&
        static_cast<unsigned char>(text_[1]) == 0xBB && static_cast<unsigned char>(text_[2]) == 0xBF)
        pos_ = 3;
}

bool TagTokenizer::read_line(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t nl = text_.find('\n', pos_);
    std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    ++line_no_;
    return true;
}

// There is one slot: a second push_back before next() replaces the first tag.
void TagTokenizer::push_back(const Tag& tag) { pushed_ = tag; }

bool TagTokenizer::next(Tag& out) {
    if (pushed_) {
        out = *pushed_;
        pushed_.reset();
        return true;
    }
    for (;;) {
        std::string_view code_line;
        if (!read_line(code_line)) return false;
        std::string_view code_text = trim(code_line);
        if (code_text.empty()) {
            // Blank lines where a group code belongs (trailing blank lines, hand-edited files):
            // skipping them keeps the pairs aligned.
            continue;
        }
        int code = 0;
        auto [p, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), code);
        if (ec != std::errc() || p != code_text.data() + code_text.size() || code < 0 || code > 1071) {
            if (!recover_)
                throw StructureError(fmt::format("Invalid group code \"{}\" in line {}",
                                                 std::string(code_text.substr(0, 40)), line_no_));
            // Only the bad line is dropped, not a pair. After "junk", "8", "0" the 8 is tried as a
            // code next, which restores the pairing.
            ++skipped_;
            continue;  // resynchronise on the next line
        }
        std::size_t code_line_no = line_no_;
        std::string_view value;
        if (!read_line(value)) {
            if (!recover_)
                throw StructureError(fmt::format("Premature end of file after group code {} in line {}",
                                                 code, code_line_no));
            return false;
        }
        // The comment's value line is already consumed here, so the pairs stay aligned.
        if (code == 999) continue;
        out.code = code;
        out.value = value;
        out.line = code_line_no;
        ++tags_read_;
        return true;
    }
}

}  // namespace dxf
