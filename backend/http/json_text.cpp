#include "backend/http/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include <sqlite3.h>

#include "backend/core/text.hpp"
#include "backend/http/response.hpp"

namespace tavrin::http {

namespace {

// Printable ASCII other than the quote and the backslash: written as it is.
bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Where the run of plain ASCII starting at `from` ends, eight bytes at a time.
size_t plain_ascii_end(std::string_view s, size_t from) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    size_t i = from;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
        if ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) break;
    }
    while (i < s.size() && plain_ascii(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Checks that a text is in the plain form (see JsonText::plain) and notes whether it holds any
// white space outside its strings.
class PlainScan {
public:
    PlainScan(std::string_view text, const JsonText::ItemMemberFn& item_member)
        : t_(text), item_member_(item_member) {}

    bool run() {
        skip_space();
        if (!value(0, false)) return false;
        skip_space();
        return at_end();
    }
    bool spaced() const { return spaced_; }

private:
    // Deeper texts go to the parser (which answers nesting far beyond this).
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxKeys = 32;

    bool at_end() const { return i_ >= t_.size(); }
    char peek() const { return t_[i_]; }

    void skip_space() {
        size_t from = i_;
        while (!at_end() && is_space(peek())) ++i_;
        if (i_ != from) spaced_ = true;
    }

    // depth: of the list or object holding the value; list_item: the value is an item of the
    // outermost list.
    bool value(int depth, bool list_item) {
        if (at_end()) return false;
        switch (peek()) {
            case '{': return object(depth + 1, list_item);
            case '[': return array(depth + 1);
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // Up to 18 digits always read back as the same integer; "-0" reads as 0 and a fraction or
    // exponent as a double, which the serializer writes in its own way.
    bool number() {
        bool negative = peek() == '-';
        if (negative) ++i_;
        size_t digits_at = i_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
        size_t digits = i_ - digits_at;
        if (digits == 0 || digits > 18) return false;
        if (t_[digits_at] == '0' && (digits > 1 || negative)) return false;
        return at_end() || (peek() != '.' && peek() != 'e' && peek() != 'E');
    }

    // content: the text between the quotes.
    bool string(std::string_view* content) {
        size_t start = ++i_;
        while (true) {
            i_ = plain_ascii_end(t_, i_);
            if (at_end()) return false;
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') break;
            if (c < 0x80) return false;
            size_t len = core::utf8_char_length(t_, i_);
            if (len == 0) return false;
            i_ += len;
        }
        if (content) *content = t_.substr(start, i_ - start);
        ++i_;
        return true;
    }

    // The next character, after any white space, closes the container or goes on to the next item.
    int next_item(char close) {
        skip_space();
        if (at_end()) return -1;
        char c = t_[i_++];
        return c == close ? 0 : c == ',' ? 1 : -1;
    }

    // Past an opening bracket: the container is empty.
    bool closes_at_once(char close) {
        skip_space();
        if (at_end() || peek() != close) return false;
        ++i_;
        return true;
    }

    bool array(int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        if (closes_at_once(']')) return true;
        while (true) {
            skip_space();
            if (!value(depth, depth == 1)) return false;
            int next = next_item(']');
            if (next <= 0) return next == 0;
        }
    }

    // A key given twice keeps its first place and its last value when parsed: left to the parser.
    bool object(int depth, bool list_item) {
        if (depth > kMaxDepth) return false;
        ++i_;
        if (closes_at_once('}')) return true;
        std::string_view keys[kMaxKeys];
        int n = 0;
        while (true) {
            skip_space();
            if (at_end() || peek() != '"' || n == kMaxKeys) return false;
            std::string_view key;
            if (!string(&key)) return false;
            for (int k = 0; k < n; ++k)
                if (keys[k] == key) return false;
            keys[n++] = key;
            skip_space();
            if (at_end() || peek() != ':') return false;
            ++i_;
            skip_space();
            size_t value_at = i_;
            if (!value(depth, false)) return false;
            if (list_item && item_member_ && t_[value_at] != '{' && t_[value_at] != '[')
                item_member_(key, t_.substr(value_at, i_ - value_at));
            int next = next_item('}');
            if (next <= 0) return next == 0;
        }
    }

    std::string_view t_;
    const JsonText::ItemMemberFn& item_member_;
    size_t i_ = 0;
    bool spaced_ = false;
};

}  // namespace

void JsonText::string(std::string_view text) {
    size_t i = plain_ascii_end(text, 0);
    if (i == text.size()) {
        out_.push_back('"');
        out_.append(text);
        out_.push_back('"');
        return;
    }
    // UTF-8 passes as it is, with quotes and backslashes escaped; control characters and broken
    // UTF-8 go through the serializer of every answer.
    bool plain = true;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c >= 0x20 && c < 0x80 ? 1 : c >= 0x80 ? core::utf8_char_length(text, i) : 0;
        if (len == 0) {
            out_.append(dump_json(nlohmann::ordered_json(std::string(text))));
            return;
        }
        plain = plain && c != '"' && c != '\\';
        i += len;
    }
    out_.push_back('"');
    if (plain) {
        out_.append(text);
    } else {
        for (char c : text) {
            if (c == '"' || c == '\\') out_.push_back('\\');
            out_.push_back(c);
        }
    }
    out_.push_back('"');
}

void JsonText::value(const nlohmann::ordered_json& v) {
    if (v.is_string()) string(v.get_ref<const std::string&>());
    else out_.append(dump_json(v));
}

void JsonText::column(const db::RowView& row, int column) {
    switch (row.type(column)) {
        case SQLITE_NULL: out_.append("null"); break;
        case SQLITE_INTEGER: {
            char digits[24];
            auto end = std::to_chars(digits, digits + sizeof digits, row.integer(column)).ptr;
            out_.append(digits, end);
            break;
        }
        case SQLITE_TEXT: string(row.text(column)); break;
        default: value(row.value(column));
    }
}

void JsonText::key(std::string_view name, bool first) {
    if (!first) out_.push_back(',');
    string(name);
    out_.push_back(':');
}

bool JsonText::written_as_parsed(std::string_view text) {
    static const ItemMemberFn none;
    PlainScan scan(text, none);
    return scan.run() && !scan.spaced();
}

bool JsonText::plain(std::string_view text, const ItemMemberFn& item_member) {
    PlainScan scan(text, item_member);
    if (!scan.run()) return false;
    if (!scan.spaced()) {
        out_.append(text);
        return true;
    }
    // White space outside the strings goes; strings hold no escapes, so a quote always opens or
    // closes one.
    bool in_string = false;
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            in_string = !in_string;
        } else if (!in_string && is_space(text[i])) {
            out_.append(text.substr(run, i - run));
            run = i + 1;
        }
    }
    out_.append(text.substr(run));
    return true;
}

}  // namespace tavrin::http
