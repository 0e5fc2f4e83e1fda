#include "backend/core/json_exact.hpp"

#include <cstdint>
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

// Builds the value as the library's own DOM parser does (an object keeps a repeated key at its
// first place with its last value), but gathers an object's members in a vector of its own and
// moves them into the object once it is complete: the library's object is a vector of pairs
// with a constant key, and every time it grows it copies (not moves) each value already in it,
// whole arrays of list items included.
class ExactDom {
public:
    explicit ExactDom(json& root) : root_(root) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t& text) {
        bool in_list_item = frames_.size() >= 2 && frames_.back().object && !frames_[frames_.size() - 2].object;
        if (in_list_item && integer_literal(text)) {
            json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kExactInteger);
            return put(json(std::move(digits)));
        }
        return put(json(v));
    }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json(std::move(v))); }

    bool start_object(std::size_t) {
        frames_.emplace_back();
        frames_.back().object = true;
        return true;
    }
    bool key(json::string_t& k) {
        auto& members = frames_.back().members;
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == k) {
                frames_.back().current = i;
                return true;
            }
        }
        frames_.back().current = members.size();
        members.emplace_back(std::move(k), json());
        return true;
    }
    bool end_object() {
        json value(json::value_t::object);
        auto& target = static_cast<json::object_t::Container&>(value.get_ref<json::object_t&>());
        auto& members = frames_.back().members;
        target.reserve(members.size());
        for (auto& [k, v] : members) target.emplace_back(std::move(k), std::move(v));
        frames_.pop_back();
        return put(std::move(value));
    }
    bool start_array(std::size_t) {
        frames_.emplace_back();
        return true;
    }
    bool end_array() {
        json value(json::value_t::array);
        value.get_ref<json::array_t&>() = std::move(frames_.back().items);
        frames_.pop_back();
        return put(std::move(value));
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        throw ex;
    }

private:
    struct Frame {
        bool object = false;
        std::vector<std::pair<std::string, json>> members;
        size_t current = 0;  // the member whose value comes next
        json::array_t items;
    };

    bool put(json&& v) {
        if (frames_.empty()) {
            root_ = std::move(v);
        } else if (auto& f = frames_.back(); f.object) {
            f.members[f.current].second = std::move(v);
        } else {
            f.items.push_back(std::move(v));
        }
        return true;
    }

    json& root_;
    std::vector<Frame> frames_;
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
    ExactDom dom(root);
    json::sax_parse(text, &dom);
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
