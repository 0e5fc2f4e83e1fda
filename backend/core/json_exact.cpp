#include "backend/core/json_exact.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// A reader for the texts requests usually carry, building what ExactDom builds from the
// library's parser. It gives up (false) on anything it does not read plainly — any fault, a
// repeated key, an escape for a surrogate, deep nesting, a number it would have to round in its
// own way — and the library's parser then reads the text, answering its own errors.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : t_(text) {}

    bool read(json& out) {
        skip_space();
        if (!value(out, false, 0)) return false;
        skip_space();
        return i_ == t_.size();
    }

private:
    static constexpr int kMaxDepth = 64;

    bool at_end() const { return i_ >= t_.size(); }
    void skip_space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
    }

    // item_member: the value is a member of an object that is an item of a list.
    bool value(json& out, bool item_member, int depth) {
        if (at_end()) return false;
        switch (t_[i_]) {
            case '{': return object(out, false, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': return literal("true", out, json(true));
            case 'f': return literal("false", out, json(false));
            case 'n': return literal("null", out, json(nullptr));
            default: return number(out, item_member);
        }
    }

    bool literal(std::string_view word, json& out, json v) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        out = std::move(v);
        return true;
    }

    bool object(json& out, bool list_item, int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        const size_t first = members_.size();
        skip_space();
        if (!at_end() && t_[i_] == '}') {
            ++i_;
        } else {
            while (true) {
                skip_space();
                if (at_end() || t_[i_] != '"') return false;
                std::string key;
                if (!string(key)) return false;
                for (size_t m = first; m < members_.size(); ++m)
                    if (members_[m].first == key) return false;
                skip_space();
                if (at_end() || t_[i_] != ':') return false;
                ++i_;
                skip_space();
                members_.emplace_back(std::move(key), json());
                // The member may be the last of members_ only until its value has been read.
                json v;
                if (!value(v, list_item, depth)) return false;
                members_.back().second = std::move(v);
                skip_space();
                if (at_end()) return false;
                char c = t_[i_++];
                if (c == '}') break;
                if (c != ',') return false;
            }
        }
        out = json(json::value_t::object);
        auto& target = static_cast<json::object_t::Container&>(out.get_ref<json::object_t&>());
        target.reserve(members_.size() - first);
        for (size_t m = first; m < members_.size(); ++m)
            target.emplace_back(std::move(members_[m].first), std::move(members_[m].second));
        members_.resize(first);
        return true;
    }

    bool array(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        json::array_t items;
        skip_space();
        if (!at_end() && t_[i_] == ']') {
            ++i_;
        } else {
            while (true) {
                skip_space();
                json v;
                if (!at_end() && t_[i_] == '{') {
                    if (!object(v, true, depth + 1)) return false;
                } else if (!value(v, false, depth)) {
                    return false;
                }
                items.push_back(std::move(v));
                skip_space();
                if (at_end()) return false;
                char c = t_[i_++];
                if (c == ']') break;
                if (c != ',') return false;
            }
        }
        out = json(json::value_t::array);
        out.get_ref<json::array_t&>() = std::move(items);
        return true;
    }

    static bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

    // The length of the UTF-8 sequence at i (the library's rules: no overlong forms, no
    // surrogates, nothing beyond U+10FFFF), 0 when it is none.
    size_t utf8_length(size_t i) const {
        auto at = [&](size_t k) { return i + k < t_.size() ? static_cast<unsigned char>(t_[i + k]) : 0; };
        unsigned char c = at(0);
        if (c >= 0xC2 && c <= 0xDF) return continuation(at(1)) ? 2 : 0;
        if (c == 0xE0) return at(1) >= 0xA0 && at(1) <= 0xBF && continuation(at(2)) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            return continuation(at(1)) && continuation(at(2)) ? 3 : 0;
        if (c == 0xED) return at(1) >= 0x80 && at(1) <= 0x9F && continuation(at(2)) ? 3 : 0;
        if (c == 0xF0) return at(1) >= 0x90 && at(1) <= 0xBF && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3)
            return continuation(at(1)) && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
        if (c == 0xF4) return at(1) >= 0x80 && at(1) <= 0x8F && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
        return 0;
    }

    bool string(std::string& out) {
        ++i_;
        while (true) {
            size_t run = i_;
            while (i_ < t_.size()) {
                auto c = static_cast<unsigned char>(t_[i_]);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++i_;
            }
            out.append(t_.data() + run, i_ - run);
            if (at_end()) return false;
            auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                size_t len = utf8_length(i_);
                if (len == 0) return false;
                out.append(t_.data() + i_, len);
                i_ += len;
                continue;
            }
            // A backslash.
            if (i_ + 1 >= t_.size()) return false;
            char e = t_[i_ + 1];
            i_ += 2;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    if (i_ + 4 > t_.size()) return false;
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        char h = t_[i_ + k];
                        unsigned d = h >= '0' && h <= '9'   ? h - '0'
                                     : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                     : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                            : 16;
                        if (d == 16) return false;
                        code = code * 16 + d;
                    }
                    i_ += 4;
                    if (code >= 0xD800 && code <= 0xDFFF) return false;  // pairs: left to the library
                    if (code < 0x80) {
                        out.push_back(static_cast<char>(code));
                    } else if (code < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    break;
                }
                default: return false;
            }
        }
    }

    bool number(json& out, bool item_member) {
        size_t start = i_;
        bool negative = t_[i_] == '-';
        if (negative) ++i_;
        size_t digits = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        if (i_ == digits || (t_[digits] == '0' && i_ - digits > 1)) return false;
        bool integer = true;
        if (i_ < t_.size() && t_[i_] == '.') {
            integer = false;
            size_t f = ++i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            if (i_ == f) return false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            integer = false;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            size_t e = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            if (i_ == e) return false;
        }
        const char* b = t_.data() + start;
        const char* end = t_.data() + i_;
        if (integer) {
            if (negative) {
                int64_t v = 0;
                auto r = std::from_chars(b, end, v);
                if (r.ec == std::errc() && r.ptr == end) {
                    out = v;
                    return true;
                }
            } else {
                uint64_t v = 0;
                auto r = std::from_chars(b, end, v);
                if (r.ec == std::errc() && r.ptr == end) {
                    out = v;
                    return true;
                }
            }
        }
        // As the library reads a number it holds as a double (strtod of the token); one beyond
        // a double's range is its error.
        std::string token(b, end);
        char* stop = nullptr;
        double d = std::strtod(token.c_str(), &stop);
        if (stop != token.c_str() + token.size() || !std::isfinite(d)) return false;
        // An integer beyond 64 bits is kept as its digits in a list item.
        if (integer && item_member) out = json::binary_t(std::vector<std::uint8_t>(b, end), kExactInteger);
        else out = d;
        return true;
    }

    std::string_view t_;
    size_t i_ = 0;
    std::vector<std::pair<std::string, json>> members_;  // of the objects being read, innermost last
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
    if (QuickReader(text).read(root)) return root;
    root = json();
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
