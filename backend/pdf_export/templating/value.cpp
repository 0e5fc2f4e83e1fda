// Values during evaluation, their printed text and truth, and the UTF-8 helpers of the text filters.
#include "backend/pdf_export/templating/internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <clocale>

namespace tavrin::pdf::templating::detail {

// Turns template values into printed text, truth, type names and numbers, and supplies the byte
// and character work behind text operations. append_text writes text unescaped, and append_escaped
// is the separate step that makes text fit for HTML, so whoever prints a value has to choose
// between them. Case changes run as a pipeline: decode_utf8 to code points, map each one,
// encode_utf8 back. The one piece of shared state is the character-type locale, created on first
// use and then kept.
void append_escaped(std::string& out, std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* rep = nullptr;
        switch (s[i]) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = "&#34;"; break;
            case '\'': rep = "&#39;"; break;
            // This continue belongs to the for loop, so an ordinary character skips the flush
            // below and just extends the pending run.
            default: continue;
        }
        // Copies the unescaped run before the special character in one go. For a<b, the hit at i =
        // 1 appends "a" and "&lt;" and sets start to 2; the append after the loop adds "b".
        out.append(s.data() + start, i - start);
        out.append(rep);
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
}

// ---------------------------------------------------------------------------------------------
// Values during evaluation: undefined, a reference into data that outlives the evaluation, or an
// owned temporary. A reference never points at an owned member of a V, so moving a V is safe.

// Python-like text of a value, as printed.
void append_text(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::string: out += v.get_ref<const std::string&>(); break;
        case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: {
            double d = v.get<double>();
            // NaN and infinity are handled before dump(), which would write both as null.
            if (std::isnan(d)) out += "nan";
            else if (std::isinf(d)) out += d > 0 ? "inf" : "-inf";
            else out += v.dump();
            break;
        }
        case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
        case Value::value_t::null:
        case Value::value_t::discarded: break;
        case Value::value_t::binary: {
            // The bytes go out whatever the subtype; the markup subtype is not checked here.
            const auto& b = v.get_binary();
            out.append(b.begin(), b.end());
            break;
        }
        // Arrays and objects print as compact JSON, with quotes around the strings inside them,
        // such as [1,"a"].
        default: out += v.dump(); break;
    }
}

// Undefined and null both give an empty string, so a caller that must tell them apart has to test
// the value itself.
std::string text_of(const V& v) {
    std::string s;
    if (!v.is_undefined()) append_text(s, v.get());
    return s;
}

bool v_is_markup(const V& v) { return !v.is_undefined() && is_markup(v.get()); }

// Emptiness and zero decide, not the printed text: the string "0" is true, while 0, 0.0 and [] are
// false. NaN counts as true because it differs from 0.0.
bool truthy(const V& v) {
    if (v.is_undefined()) return false;
    const Value& j = v.get();
    switch (j.type()) {
        case Value::value_t::null: return false;
        case Value::value_t::boolean: return j.get<bool>();
        case Value::value_t::number_integer: return j.get<std::int64_t>() != 0;
        case Value::value_t::number_unsigned: return j.get<std::uint64_t>() != 0;
        case Value::value_t::number_float: return j.get<double>() != 0.0;
        case Value::value_t::string: return !j.get_ref<const std::string&>().empty();
        case Value::value_t::array:
        case Value::value_t::object: return !j.empty();
        case Value::value_t::binary: return !j.get_binary().empty();
        default: return false;
    }
}

const char* type_name(const V& v) {
    if (v.is_undefined()) return "undefined";
    const Value& j = v.get();
    // Must come before the switch, where markup would be just another binary and end up as
    // "value".
    if (is_markup(j)) return "markup";
    switch (j.type()) {
        case Value::value_t::null: return "none";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "int";
        case Value::value_t::number_float: return "float";
        case Value::value_t::string: return "string";
        case Value::value_t::array: return "list";
        case Value::value_t::object: return "map";
        default: return "value";
    }
}

// True for signed and unsigned integers but not for booleans, which is_num does accept.
bool is_int(const Value& j) { return j.is_number_integer(); }
bool is_num(const Value& j) { return j.is_number() || j.is_boolean(); }
// Expects a value that passed is_num; get<double>() throws on a string or a container. Booleans
// count as 1 and 0, so true + 1 can be computed as 2.
double num(const Value& j) { return j.is_boolean() ? (j.get<bool>() ? 1.0 : 0.0) : j.get<double>(); }
std::int64_t inum(const Value& j) {
    return j.is_boolean() ? (j.get<bool>() ? 1 : 0) : j.get<std::int64_t>();
}

// Text that a string-like value stands for (strings and markup).
bool stringish(const V& v) {
    return !v.is_undefined() && (v.get().is_string() || is_markup(v.get()));
}

// ---------------------------------------------------------------------------------------------
// Unicode helpers for upper/lower/length (UTF-8 in and out).

locale_t utf8_locale() {
    // Initialised once, even with several threads, and never freed. Both spellings of the name are
    // tried because systems differ in which they know. If neither exists the result is null, which
    // callers must check before using it. The process-wide locale stays untouched.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> cps;
    cps.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
        // sequence. A sequence cut off by the end of the text is treated the same way, so the
        // reads below stay inside s.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {  // invalid byte: keep it as a Latin-1 code point
            cps.push_back(c);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte, then shifts in six bits per following byte. For
        // C3 A9: 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        cps.push_back(cp);
        i += n;
    }
    return cps;
}

// The reverse of decode_utf8 for well-formed text: 0xE9 becomes C3 A9. A stray byte E9 that was
// decoded as a code point also comes out as these two bytes, not as the original one.
void encode_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// ASCII is mapped by arithmetic and needs no locale. Other characters come back unchanged when no
// UTF-8 locale is available. The mapping is one code point to one, so a text never gains
// characters.
char32_t to_upper(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    locale_t l = utf8_locale();
    return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}
char32_t to_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t l = utf8_locale();
    return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}

std::string change_case(std::string_view s, CaseMode mode) {
    std::string out;
    out.reserve(s.size());
    bool word_start = true;
    bool first = true;
    for (char32_t c : decode_utf8(s)) {
        char32_t r = c;
        switch (mode) {
            case CaseMode::Upper: r = to_upper(c); break;
            case CaseMode::Lower: r = to_lower(c); break;
            case CaseMode::Capitalize: r = first ? to_upper(c) : to_lower(c); break;
            case CaseMode::Title: {
                r = word_start ? to_upper(c) : to_lower(c);
                break;
            }
        }
        // Tests the original character, not the mapped one. Anything but a letter or digit makes
        // the next character a word start, so Title turns "o'neil 2nd" into "O'Neil 2nd": the
        // apostrophe starts a word, the digit does not.
        bool alnum = c > 0x7f ? (utf8_locale() && iswalnum_l(static_cast<wint_t>(c), utf8_locale()))
                              : std::isalnum(static_cast<unsigned char>(c)) != 0;
        word_start = !alnum;
        first = false;
        encode_utf8(out, r);
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// chars is a set, not a prefix or suffix: stripping "xy" from "xyxaby" leaves "ab". An empty set
// means whitespace. The result points into the caller's text and must not outlive it.
std::string_view strip_view(std::string_view s, std::string_view chars) {
    auto strip_it = [&](char c) { return chars.empty() ? is_space(c) : chars.find(c) != std::string_view::npos; };
    while (!s.empty() && strip_it(s.front())) s.remove_prefix(1);
    while (!s.empty() && strip_it(s.back())) s.remove_suffix(1);
    return s;
}

// A negative count replaces every match, and 0 replaces none.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to, long long count) {
    std::string out;
    if (from.empty()) {  // Python inserts `to` between every character
        // Works on code points so that nothing is inserted inside a multi-byte character. "ab"
        // with "-" gives "-a-b-"; with a count of 2 the limit is used up before the end, giving
        // "-a-b".
        std::vector<char32_t> cps = decode_utf8(s);
        long long done = 0;
        for (char32_t c : cps) {
            if (count < 0 || done < count) {
                out.append(to);
                ++done;
            }
            encode_utf8(out, c);
        }
        if (count < 0 || done < count) out.append(to);
        return out;
    }
    std::size_t pos = 0;
    long long done = 0;
    while (count < 0 || done < count) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // Continues behind the match in the source, so inserted text is never searched again and
        // replacing "a" by "aa" ends. Matches do not overlap: "aaa" with "aa" replaced by "b"
        // gives "ba".
        pos = hit + from.size();
        ++done;
    }
    // Adds what follows the last match, or the whole text if there was none. After a match at the
    // very end pos equals s.size(), which substr accepts and answers with an empty view.
    out.append(s.substr(pos));
    return out;
}

}  // namespace tavrin::pdf::templating::detail
