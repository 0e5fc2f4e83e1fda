#include "backend/core/json_exact.hpp"

#include <cstring>
#include <vector>

namespace tavrin::core {

namespace {

using json = nlohmann::ordered_json;
constexpr std::uint8_t kExactInteger = 0x7a;

// An integer literal: an optional minus and digits only (the library hands over every number it
// could not hold as a 64-bit integer as a double, with the text it read).
bool integer_literal(const std::string& s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

class ExactSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<json>;
    explicit ExactSax(json& root) : Base(root, true) {}

    bool start_object(std::size_t n) {
        open_.push_back('o');
        return Base::start_object(n);
    }
    bool end_object() {
        open_.pop_back();
        return Base::end_object();
    }
    bool start_array(std::size_t n) {
        open_.push_back('a');
        return Base::start_array(n);
    }
    bool end_array() {
        open_.pop_back();
        return Base::end_array();
    }
    bool number_float(double val, const std::string& text) {
        bool in_list_item = open_.size() >= 2 && open_.back() == 'o' && open_[open_.size() - 2] == 'a';
        if (in_list_item && integer_literal(text)) {
            json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kExactInteger);
            return Base::binary(digits);
        }
        return Base::number_float(val, text);
    }

private:
    std::vector<char> open_;
};

void write(const json& v, std::string& out) {
    if (auto digits = exact_integer_text(v)) {
        out += *digits;
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
            out += ':';
            write(it.value(), out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            write(e, out);
        }
        out += ']';
    } else {
        out += v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

}  // namespace

json parse_json_exact(std::string_view text) {
    json root;
    ExactSax sax(root);
    json::sax_parse(text, &sax);
    return root;
}

std::optional<std::string> exact_integer_text(const json& v) {
    if (!v.is_binary()) return std::nullopt;
    const auto& b = v.get_binary();
    if (!b.has_subtype() || b.subtype() != kExactInteger) return std::nullopt;
    return std::string(b.begin(), b.end());
}

std::string dump_json_exact(const json& v, int indent) {
    std::string text = v.dump(indent, ' ', false, json::error_handler_t::replace);
    // The library writes a binary value as {"bytes":[...],"subtype":122}: only a text with that
    // tail can hold an exact integer (or a user's object of that shape, which the walk writes as
    // it is), so everything else keeps the library's fast writer.
    const char* kTail = indent < 0 ? "],\"subtype\":122}" : "\"subtype\": 122";
    const size_t tail = std::strlen(kTail);
    if (!memmem(text.data(), text.size(), kTail, tail)) return text;
    std::string out;
    out.reserve(text.size());
    write(v, out);
    return out;
}

}  // namespace tavrin::core
