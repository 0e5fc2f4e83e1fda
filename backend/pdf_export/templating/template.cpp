// The template engine: a lexer that splits the source into text and tags, a recursive-descent
// parser for the tags and expressions, and a tree-walking renderer. Evaluation passes values by
// reference into the caller's context wherever it can, so rendering a large record copies
// nothing but the strings it prints.
#include "backend/pdf_export/templating/template.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <fstream>
#include <functional>
#include <locale.h>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace tavrin::pdf::templating {

// ---------------------------------------------------------------------------------------------
// Public helpers

Value markup(std::string_view html) {
    return Value::binary(std::vector<std::uint8_t>(html.begin(), html.end()), kMarkupSubtype);
}

bool is_markup(const Value& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kMarkupSubtype;
}

std::string markup_text(const Value& v) {
    const auto& b = v.get_binary();
    return std::string(b.begin(), b.end());
}

namespace {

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
            default: continue;
        }
        out.append(s.data() + start, i - start);
        out.append(rep);
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    append_escaped(out, text);
    return out;
}

TemplateError::TemplateError(std::string template_name, int line, const std::string& message)
    : std::runtime_error(line > 0 ? fmt::format("{}, line {}: {}", template_name, line, message)
                                  : fmt::format("{}: {}", template_name, message)),
      template_name_(std::move(template_name)),
      line_(line),
      detail_(message) {}

namespace {

// ---------------------------------------------------------------------------------------------
// Values during evaluation: undefined, a reference into data that outlives the evaluation, or an
// owned temporary. A reference never points at an owned member of a V, so moving a V is safe.

class V {
public:
    V() : undefined_(true) {}
    static V undefined() { return V(); }
    static V ref(const Value& v) {
        V r;
        r.undefined_ = false;
        r.ref_ = &v;
        return r;
    }
    static V own(Value v) {
        V r;
        r.undefined_ = false;
        r.own_ = std::move(v);
        return r;
    }
    bool is_undefined() const { return undefined_; }
    const Value& get() const { return ref_ ? *ref_ : own_; }
    bool is_ref() const { return ref_ != nullptr; }
    Value take() const { return get(); }

private:
    bool undefined_ = true;
    const Value* ref_ = nullptr;
    Value own_;
};

const Value kNull;

// Python-like text of a value, as printed.
void append_text(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::string: out += v.get_ref<const std::string&>(); break;
        case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: {
            double d = v.get<double>();
            if (std::isnan(d)) out += "nan";
            else if (std::isinf(d)) out += d > 0 ? "inf" : "-inf";
            else out += v.dump();
            break;
        }
        case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
        case Value::value_t::null:
        case Value::value_t::discarded: break;
        case Value::value_t::binary: {
            const auto& b = v.get_binary();
            out.append(b.begin(), b.end());
            break;
        }
        default: out += v.dump(); break;
    }
}

std::string text_of(const V& v) {
    std::string s;
    if (!v.is_undefined()) append_text(s, v.get());
    return s;
}

bool v_is_markup(const V& v) { return !v.is_undefined() && is_markup(v.get()); }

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

bool is_int(const Value& j) { return j.is_number_integer(); }
bool is_num(const Value& j) { return j.is_number() || j.is_boolean(); }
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
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {  // invalid byte: keep it as a Latin-1 code point
            cps.push_back(c);
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        cps.push_back(cp);
        i += n;
    }
    return cps;
}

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

enum class CaseMode { Upper, Lower, Capitalize, Title };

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
        bool alnum = c > 0x7f ? (utf8_locale() && iswalnum_l(static_cast<wint_t>(c), utf8_locale()))
                              : std::isalnum(static_cast<unsigned char>(c)) != 0;
        word_start = !alnum;
        first = false;
        encode_utf8(out, r);
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view strip_view(std::string_view s, std::string_view chars = {}) {
    auto strip_it = [&](char c) { return chars.empty() ? is_space(c) : chars.find(c) != std::string_view::npos; };
    while (!s.empty() && strip_it(s.front())) s.remove_prefix(1);
    while (!s.empty() && strip_it(s.back())) s.remove_suffix(1);
    return s;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to, long long count = -1) {
    std::string out;
    if (from.empty()) {  // Python inserts `to` between every character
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
        pos = hit + from.size();
        ++done;
    }
    out.append(s.substr(pos));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Abstract syntax tree

struct Expr;
using ExprP = std::unique_ptr<Expr>;

enum class BinOp { Eq, Ne, Lt, Gt, Le, Ge, In, NotIn, Add, Sub, Mul, Div, FloorDiv, Mod, Concat };

struct CallArgs {
    std::vector<V> pos;
    std::vector<std::pair<std::string, V>> kw;
};

struct EvalCtx;
using FilterFn = V (*)(const V& in, CallArgs& args, int line, EvalCtx& ctx);
using TestFn = bool (*)(const V& in, CallArgs& args, int line, EvalCtx& ctx);

struct Expr {
    enum Kind { Literal, Var, Attr, Item, Call, Filter, Test, Not, Neg, Pos, And, Or, Bin, Cond, List, Dict };
    Kind kind;
    int line;
    Value literal;            // Literal
    std::string name;         // Var, Attr, Call (method), Filter, Test
    BinOp op = BinOp::Eq;     // Bin
    bool negate = false;      // Test ("is not")
    FilterFn filter = nullptr;
    TestFn test = nullptr;
    std::vector<ExprP> kids;  // operands; for Call/Filter/Test kids[0] is the subject
    std::vector<std::pair<std::string, ExprP>> kwargs;
    Expr(Kind k, int l) : kind(k), line(l) {}
};

struct Node;
using Body = std::vector<Node>;

struct Node {
    enum Kind { Text, Output, If, For, Set };
    Kind kind;
    int line;
    std::string text;                              // Text
    ExprP expr;                                    // Output, Set (value), For (iterable)
    std::vector<std::pair<ExprP, Body>> branches;  // If
    Body else_body;                                // If, For
    Body body;                                     // For
    std::vector<std::string> targets;              // For (1 or 2 names), Set (1 name)
    Node(Kind k, int l) : kind(k), line(l) {}
};

// ---------------------------------------------------------------------------------------------
// Lexer: text and tags

struct Chunk {
    enum Kind { Text, Var, Block } kind;
    std::string_view content;
    int line;  // line where the chunk (or the tag's content) starts
};

int count_lines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::vector<Chunk> split_chunks(const std::string& tname, std::string_view src) {
    std::vector<Chunk> chunks;
    int line = 1;
    std::size_t pos = 0;
    bool strip_next_text = false;

    auto add_text = [&](std::string_view text, int at_line, bool strip_right_end) {
        if (strip_next_text) {
            while (!text.empty() && is_space(text.front())) {
                if (text.front() == '\n') ++at_line;
                text.remove_prefix(1);
            }
            strip_next_text = false;
        }
        if (strip_right_end)
            while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
        if (!text.empty()) chunks.push_back({Chunk::Text, text, at_line});
    };

    while (pos < src.size()) {
        std::size_t open = src.find('{', pos);
        while (open != std::string_view::npos && open + 1 < src.size() && src[open + 1] != '{' &&
               src[open + 1] != '%' && src[open + 1] != '#')
            open = src.find('{', open + 1);
        if (open == std::string_view::npos || open + 1 >= src.size()) {
            add_text(src.substr(pos), line, false);
            break;
        }
        char kind = src[open + 1];
        bool strip_left = open + 2 < src.size() && src[open + 2] == '-';
        std::string_view text = src.substr(pos, open - pos);
        int text_line = line;
        line += count_lines(text);
        int tag_line = line;
        std::size_t body_start = open + 2 + (strip_left ? 1 : 0);
        const char* close_str = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
        std::size_t close = src.find(close_str, body_start);
        if (close == std::string_view::npos)
            throw TemplateError(tname, tag_line,
                                kind == '#' ? "unclosed comment" : fmt::format("missing '{}'", close_str));
        bool strip_right = close > body_start && src[close - 1] == '-';
        std::string_view content = src.substr(body_start, close - body_start - (strip_right ? 1 : 0));

        // {% raw %}...{% endraw %} passes its content through untouched.
        if (kind == '%' && strip_view(content) == "raw") {
            add_text(text, text_line, strip_left);
            std::size_t search = close + 2;
            std::size_t end_tag = std::string_view::npos, end_close = 0;
            bool end_strip_left = false, end_strip_right = false;
            while (true) {
                std::size_t t = src.find("{%", search);
                if (t == std::string_view::npos) break;
                std::size_t c = src.find("%}", t + 2);
                if (c == std::string_view::npos) break;
                std::size_t cs = t + 2;
                bool sl = cs < c && src[cs] == '-';
                bool sr = c > cs && src[c - 1] == '-';
                std::string_view inner = src.substr(cs + (sl ? 1 : 0), c - cs - (sl ? 1 : 0) - (sr ? 1 : 0));
                if (strip_view(inner) == "endraw") {
                    end_tag = t;
                    end_close = c;
                    end_strip_left = sl;
                    end_strip_right = sr;
                    break;
                }
                search = c + 2;
            }
            if (end_tag == std::string_view::npos) throw TemplateError(tname, tag_line, "missing {% endraw %}");
            strip_next_text = strip_right;
            std::string_view raw = src.substr(close + 2, end_tag - close - 2);
            add_text(raw, tag_line + count_lines(src.substr(open, close + 2 - open)), end_strip_left);
            line = tag_line + count_lines(src.substr(open, end_close + 2 - open));
            strip_next_text = end_strip_right;
            pos = end_close + 2;
            continue;
        }

        add_text(text, text_line, strip_left);
        if (kind != '#') chunks.push_back({kind == '{' ? Chunk::Var : Chunk::Block, content, tag_line});
        line += count_lines(src.substr(open, close + 2 - open));
        strip_next_text = strip_right;
        pos = close + 2;
    }
    return chunks;
}

// ---------------------------------------------------------------------------------------------
// Expression tokens

struct Tok {
    enum Kind { Name, Str, Int, Float, Op, End } kind;
    std::string text;  // name, decoded string, operator
    Value num;
    int line;
};

std::vector<Tok> tokenize(const std::string& tname, std::string_view s, int line) {
    std::vector<Tok> toks;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            toks.push_back({Tok::Name, std::string(s.substr(i, j - i)), {}, line});
            i = j;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            bool is_float = false;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
                is_float = true;
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    is_float = true;
                    j = k;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                }
            }
            std::string digits;
            for (char d : s.substr(i, j - i))
                if (d != '_') digits += d;
            Tok t{is_float ? Tok::Float : Tok::Int, digits, {}, line};
            if (is_float) {
                t.num = std::strtod(digits.c_str(), nullptr);
            } else {
                errno = 0;
                long long v = std::strtoll(digits.c_str(), nullptr, 10);
                if (errno == ERANGE) throw TemplateError(tname, line, "integer literal too large");
                t.num = v;
            }
            toks.push_back(std::move(t));
            i = j;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::string out;
            std::size_t j = i + 1;
            int start_line = line;
            while (true) {
                if (j >= s.size()) throw TemplateError(tname, start_line, "unterminated string literal");
                char d = s[j];
                if (d == c) break;
                if (d == '\n') ++line;
                if (d == '\\' && j + 1 < s.size()) {
                    char e = s[++j];
                    switch (e) {
                        case 'n': out += '\n'; break;
                        case 't': out += '\t'; break;
                        case 'r': out += '\r'; break;
                        case '\\': out += '\\'; break;
                        case '\'': out += '\''; break;
                        case '"': out += '"'; break;
                        default: out += '\\'; out += e; break;
                    }
                    ++j;
                    continue;
                }
                out += d;
                ++j;
            }
            toks.push_back({Tok::Str, std::move(out), {}, start_line});
            i = j + 1;
            continue;
        }
        static const char* const ops[] = {"==", "!=", "<=", ">=", "//", "**", "<", ">", "=", "+", "-", "*",
                                          "/", "%", "~", "|", ".", ",", ":", "(", ")", "[", "]", "{", "}"};
        bool matched = false;
        for (const char* op : ops) {
            std::size_t n = std::strlen(op);
            if (s.compare(i, n, op) == 0) {
                toks.push_back({Tok::Op, op, {}, line});
                i += n;
                matched = true;
                break;
            }
        }
        if (!matched) throw TemplateError(tname, line, fmt::format("unexpected character '{}'", c));
    }
    toks.push_back({Tok::End, "", {}, line});
    return toks;
}

// ---------------------------------------------------------------------------------------------
// Filters and tests (defined after the evaluator's helpers they need)

struct EvalCtx {
    const std::string& tname;
};

[[noreturn]] void fail(EvalCtx& ctx, int line, const std::string& msg) { throw TemplateError(ctx.tname, line, msg); }

const V* arg(CallArgs& a, std::size_t index, const char* kw) {
    for (auto& [k, v] : a.kw)
        if (k == kw) return &v;
    return index < a.pos.size() ? &a.pos[index] : nullptr;
}

// Keeps markup-ness of the input for text filters: Jinja's Markup methods return Markup.
V text_result(const V& in, std::string s) { return V::own(v_is_markup(in) ? markup(s) : Value(std::move(s))); }

// Elements of an iterable as values (array elements, map keys, characters of a text).
template <typename F>
void for_each_item(const V& in, int line, EvalCtx& ctx, F&& f) {
    if (in.is_undefined() || in.get().is_null()) return;
    const Value& j = in.get();
    if (j.is_array()) {
        for (const auto& e : j) f(V::ref(e));  // refs stay valid while `in` lives
    } else if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) f(V::own(it.key()));
    } else if (j.is_string()) {
        std::string one;
        for (char32_t c : decode_utf8(j.get_ref<const std::string&>())) {
            one.clear();
            encode_utf8(one, c);
            f(V::own(one));
        }
    } else {
        fail(ctx, line, fmt::format("{} is not iterable", type_name(in)));
    }
}

V lookup_attr(const V& base, std::string_view name);

V f_default(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* d = arg(a, 0, "default_value");
    const V* b = arg(a, 1, "boolean");
    bool use = in.is_undefined() || (b && truthy(*b) && !truthy(in));
    if (!use) return in;
    return d ? *d : V::own(Value(""));
}

V f_join(const V& in, CallArgs& a, int line, EvalCtx& ctx) {
    const V* sep = arg(a, 0, "d");
    const V* attr = arg(a, 1, "attribute");
    std::vector<V> items;
    for_each_item(in, line, ctx, [&](V item) {
        if (attr) {
            std::string path = text_of(*attr);
            std::size_t p = 0;
            while (true) {
                std::size_t dot = path.find('.', p);
                item = lookup_attr(item, std::string_view(path).substr(p, dot == std::string::npos ? std::string::npos : dot - p));
                if (dot == std::string::npos) break;
                p = dot + 1;
            }
        }
        items.push_back(std::move(item));
    });
    bool any_markup = sep && v_is_markup(*sep);
    for (const auto& it : items) any_markup = any_markup || v_is_markup(it);
    std::string out;
    std::string sep_text = sep ? text_of(*sep) : std::string();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) {
            if (any_markup && !(sep && v_is_markup(*sep))) append_escaped(out, sep_text);
            else out += sep_text;
        }
        if (any_markup && !v_is_markup(items[i])) append_escaped(out, text_of(items[i]));
        else out += text_of(items[i]);
    }
    return V::own(any_markup ? markup(out) : Value(std::move(out)));
}

V f_length(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (in.is_undefined() || in.get().is_null()) return V::own(0);
    const Value& j = in.get();
    if (j.is_string()) return V::own(static_cast<std::int64_t>(decode_utf8(j.get_ref<const std::string&>()).size()));
    if (is_markup(j)) return V::own(static_cast<std::int64_t>(decode_utf8(markup_text(j)).size()));
    if (j.is_array() || j.is_object()) return V::own(static_cast<std::int64_t>(j.size()));
    fail(ctx, line, fmt::format("{} has no length", type_name(in)));
}

V f_upper(const V& in, CallArgs&, int, EvalCtx&) { return text_result(in, change_case(text_of(in), CaseMode::Upper)); }
V f_lower(const V& in, CallArgs&, int, EvalCtx&) { return text_result(in, change_case(text_of(in), CaseMode::Lower)); }
V f_capitalize(const V& in, CallArgs&, int, EvalCtx&) {
    return text_result(in, change_case(text_of(in), CaseMode::Capitalize));
}
V f_title(const V& in, CallArgs&, int, EvalCtx&) { return text_result(in, change_case(text_of(in), CaseMode::Title)); }

V f_trim(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* chars = arg(a, 0, "chars");
    std::string s = text_of(in);
    std::string c = chars ? text_of(*chars) : std::string();
    return text_result(in, std::string(strip_view(s, c)));
}

V f_replace(const V& in, CallArgs& a, int line, EvalCtx& ctx) {
    const V* from = arg(a, 0, "old");
    const V* to = arg(a, 1, "new");
    const V* count = arg(a, 2, "count");
    if (!from || !to) fail(ctx, line, "replace needs two arguments");
    long long n = -1;
    if (count && !count->is_undefined() && is_num(count->get())) n = inum(count->get());
    std::string s = text_of(in);
    std::string f = text_of(*from), t = text_of(*to);
    if (v_is_markup(in) && !v_is_markup(*to)) t = escape_html(t);  // Markup.replace escapes its argument
    return text_result(in, replace_all(s, f, t, n));
}

V f_round(const V& in, CallArgs& a, int line, EvalCtx& ctx) {
    const V* prec = arg(a, 0, "precision");
    const V* method = arg(a, 1, "method");
    if (in.is_undefined() || !is_num(in.get())) fail(ctx, line, fmt::format("cannot round {}", type_name(in)));
    int p = prec && !prec->is_undefined() && is_num(prec->get()) ? static_cast<int>(inum(prec->get())) : 0;
    std::string m = method ? text_of(*method) : "common";
    double x = num(in.get());
    double scale = std::pow(10.0, p);
    double y;
    if (m == "common") y = std::round(x * scale) / scale;
    else if (m == "floor") y = std::floor(x * scale) / scale;
    else if (m == "ceil") y = std::ceil(x * scale) / scale;
    else fail(ctx, line, "round method must be 'common', 'ceil' or 'floor'");
    return V::own(y);
}

bool parse_number(std::string_view s, bool integer_only, Value& out) {
    std::string t(strip_view(s));
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    if (integer_only) {
        long long v = std::strtoll(t.c_str(), &end, 10);
        if (*end == 0 && errno == 0) {
            out = v;
            return true;
        }
        return false;
    }
    double d = std::strtod(t.c_str(), &end);
    if (*end == 0 && errno == 0) {
        out = d;
        return true;
    }
    return false;
}

V f_int(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* d = arg(a, 0, "default");
    V fallback = d ? *d : V::own(0);
    if (in.is_undefined()) return fallback;
    const Value& j = in.get();
    if (j.is_boolean()) return V::own(j.get<bool>() ? 1 : 0);
    if (j.is_number_integer()) return in;
    if (j.is_number_float()) {
        double x = j.get<double>();
        if (!std::isfinite(x)) return fallback;
        return V::own(static_cast<std::int64_t>(std::trunc(x)));
    }
    if (j.is_string()) {
        Value out;
        if (parse_number(j.get_ref<const std::string&>(), true, out)) return V::own(out);
        if (parse_number(j.get_ref<const std::string&>(), false, out) && std::isfinite(out.get<double>()))
            return V::own(static_cast<std::int64_t>(std::trunc(out.get<double>())));
    }
    return fallback;
}

V f_float(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* d = arg(a, 0, "default");
    V fallback = d ? *d : V::own(0.0);
    if (in.is_undefined()) return fallback;
    const Value& j = in.get();
    if (is_num(j)) return V::own(num(j));
    if (j.is_string()) {
        Value out;
        if (parse_number(j.get_ref<const std::string&>(), false, out)) return V::own(out);
    }
    return fallback;
}

V f_string(const V& in, CallArgs&, int, EvalCtx&) {
    if (v_is_markup(in)) return in;
    return V::own(text_of(in));
}

V f_first(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    V result;
    bool done = false;
    for_each_item(in, line, ctx, [&](V item) {
        if (!done) {
            result = item.is_ref() ? item : V::own(item.take());
            done = true;
        }
    });
    return result;
}

V f_last(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (!in.is_undefined() && in.get().is_array()) return in.get().empty() ? V() : V::ref(in.get().back());
    V result;
    for_each_item(in, line, ctx, [&](V item) { result = std::move(item); });
    return result;
}

V f_abs(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (in.is_undefined() || !is_num(in.get())) fail(ctx, line, fmt::format("bad operand for abs: {}", type_name(in)));
    const Value& j = in.get();
    if (is_int(j)) return V::own(std::llabs(inum(j)));
    return V::own(std::fabs(num(j)));
}

V f_list(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    Value arr = Value::array();
    for_each_item(in, line, ctx, [&](V item) { arr.push_back(item.take()); });
    return V::own(std::move(arr));
}

V f_safe(const V& in, CallArgs&, int, EvalCtx&) {
    if (v_is_markup(in)) return in;
    return V::own(markup(text_of(in)));
}

V f_escape(const V& in, CallArgs&, int, EvalCtx&) {
    if (v_is_markup(in)) return in;
    return V::own(markup(escape_html(text_of(in))));
}

// printf-style formatting as Jinja's "%.1f"|format(x): %s %d %i %f %e %g %x %%, with flags,
// width and precision.
V f_format(const V& in, CallArgs& a, int line, EvalCtx& ctx) {
    std::string fmt_text = text_of(in);
    std::string out;
    std::size_t argi = 0;
    for (std::size_t i = 0; i < fmt_text.size(); ++i) {
        char c = fmt_text[i];
        if (c != '%') {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        while (j < fmt_text.size() && std::strchr("-+ #0", fmt_text[j])) ++j;
        while (j < fmt_text.size() && std::isdigit(static_cast<unsigned char>(fmt_text[j]))) ++j;
        if (j < fmt_text.size() && fmt_text[j] == '.') {
            ++j;
            while (j < fmt_text.size() && std::isdigit(static_cast<unsigned char>(fmt_text[j]))) ++j;
        }
        if (j >= fmt_text.size()) fail(ctx, line, "incomplete format");
        char conv = fmt_text[j];
        std::string spec = fmt_text.substr(i, j - i);
        i = j;
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (argi >= a.pos.size()) fail(ctx, line, "not enough arguments for format string");
        const V& v = a.pos[argi++];
        char buf[512];
        if (conv == 's') {
            std::string s = text_of(v);
            std::snprintf(buf, sizeof buf, (spec + "s").c_str(), s.c_str());
            out += (s.size() >= sizeof buf) ? s : std::string(buf);
        } else if (conv == 'd' || conv == 'i' || conv == 'x' || conv == 'X') {
            if (v.is_undefined() || !is_num(v.get())) fail(ctx, line, fmt::format("%{} format: a number is required, not {}", conv, type_name(v)));
            long long n = is_int(v.get()) ? inum(v.get()) : static_cast<long long>(std::trunc(num(v.get())));
            std::snprintf(buf, sizeof buf, (spec + "ll" + (conv == 'i' ? 'd' : conv)).c_str(), n);
            out += buf;
        } else if (conv == 'f' || conv == 'F' || conv == 'e' || conv == 'E' || conv == 'g' || conv == 'G') {
            if (v.is_undefined() || !is_num(v.get())) fail(ctx, line, fmt::format("%{} format: a number is required, not {}", conv, type_name(v)));
            std::snprintf(buf, sizeof buf, (spec + conv).c_str(), num(v.get()));
            out += buf;
        } else {
            fail(ctx, line, fmt::format("unsupported format character '{}'", conv));
        }
    }
    if (v_is_markup(in)) return V::own(markup(out));
    return V::own(std::move(out));
}

// A form field as printed: true/false as the given yes/no words, a blank (undefined, null, a
// text of white space only) as the given empty text, a list as its non-blank items joined by
// ", "; anything else unchanged.
V f_cell(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* yes = arg(a, 0, "yes");
    const V* no = arg(a, 1, "no");
    const V* empty = arg(a, 2, "empty");
    auto blank = [](const Value& j) {
        return j.is_null() || (j.is_string() && strip_view(j.get_ref<const std::string&>()).empty());
    };
    auto word = [&](const Value& j) -> std::string {
        if (j.is_boolean()) return text_of(j.get<bool>() ? (yes ? *yes : V::own(Value("true"))) : (no ? *no : V::own(Value("false"))));
        return text_of(V::ref(j));
    };
    if (in.is_undefined() || blank(in.get())) return empty ? *empty : V::own(Value(""));
    const Value& j = in.get();
    if (j.is_boolean()) return V::own(Value(word(j)));
    if (j.is_array()) {
        std::string out;
        for (const auto& e : j) {
            if (blank(e)) continue;
            if (!out.empty()) out += ", ";
            out += word(e);
        }
        if (out.empty()) return empty ? *empty : V::own(Value(""));
        return V::own(Value(std::move(out)));
    }
    return in;
}

const std::unordered_map<std::string, FilterFn>& filters() {
    static const std::unordered_map<std::string, FilterFn> table = {
        {"default", f_default}, {"d", f_default},       {"join", f_join},   {"length", f_length},
        {"count", f_length},    {"upper", f_upper},     {"lower", f_lower}, {"capitalize", f_capitalize},
        {"title", f_title},     {"trim", f_trim},       {"replace", f_replace}, {"round", f_round},
        {"int", f_int},         {"float", f_float},     {"string", f_string}, {"first", f_first},
        {"last", f_last},       {"abs", f_abs},         {"list", f_list},   {"safe", f_safe},
        {"e", f_escape},        {"escape", f_escape},   {"format", f_format}, {"cell", f_cell},
    };
    return table;
}

bool t_defined(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined(); }
bool t_undefined(const V& in, CallArgs&, int, EvalCtx&) { return in.is_undefined(); }
bool t_none(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined() && in.get().is_null(); }
bool t_number(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined() && in.get().is_number(); }
bool t_string(const V& in, CallArgs&, int, EvalCtx&) { return stringish(in); }
bool t_mapping(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined() && in.get().is_object(); }
bool t_sequence(const V& in, CallArgs&, int, EvalCtx&) {
    return !in.is_undefined() && (in.get().is_array() || in.get().is_object() || in.get().is_string());
}
bool t_odd(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (in.is_undefined() || !is_int(in.get())) fail(ctx, line, "odd needs an integer");
    return inum(in.get()) % 2 != 0;
}
bool t_even(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (in.is_undefined() || !is_int(in.get())) fail(ctx, line, "even needs an integer");
    return inum(in.get()) % 2 == 0;
}

const std::unordered_map<std::string, TestFn>& tests() {
    static const std::unordered_map<std::string, TestFn> table = {
        {"defined", t_defined}, {"undefined", t_undefined}, {"none", t_none},   {"number", t_number},
        {"string", t_string},   {"mapping", t_mapping},     {"sequence", t_sequence}, {"iterable", t_sequence},
        {"odd", t_odd},         {"even", t_even},
    };
    return table;
}

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
public:
    Parser(const std::string& tname, std::vector<Tok> toks) : tname_(tname), toks_(std::move(toks)) {}

    ExprP parse_expression() { return parse_cond(); }

    const Tok& peek(std::size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
    bool at_end() const { return peek().kind == Tok::End; }
    bool is_op(const char* op, std::size_t ahead = 0) const {
        return peek(ahead).kind == Tok::Op && peek(ahead).text == op;
    }
    bool is_name(const char* n, std::size_t ahead = 0) const {
        return peek(ahead).kind == Tok::Name && peek(ahead).text == n;
    }
    const Tok& next() {
        const Tok& t = peek();
        if (pos_ < toks_.size() - 1) ++pos_;
        return t;
    }
    [[noreturn]] void error(const std::string& msg) const { throw TemplateError(tname_, peek().line, msg); }
    [[noreturn]] void unexpected() const {
        const Tok& t = peek();
        if (t.kind == Tok::End) error("unexpected end of expression");
        error(fmt::format("unexpected '{}'", t.kind == Tok::Str ? "string" : t.text));
    }
    void expect_op(const char* op) {
        if (!is_op(op)) {
            if (at_end()) error(fmt::format("expected '{}'", op));
            error(fmt::format("expected '{}', got '{}'", op, peek().text));
        }
        next();
    }
    std::string expect_name() {
        if (peek().kind != Tok::Name) {
            if (at_end()) error("expected a name");
            error(fmt::format("expected a name, got '{}'", peek().text));
        }
        return next().text;
    }
    void expect_end() {
        if (!at_end()) unexpected();
    }

private:
    ExprP make(Expr::Kind k, int line) { return std::make_unique<Expr>(k, line); }

    ExprP parse_cond() {
        ExprP e = parse_or();
        while (is_name("if")) {
            int line = next().line;
            ExprP cond = parse_or();
            ExprP other;
            if (is_name("else")) {
                next();
                other = parse_cond();
            }
            ExprP n = make(Expr::Cond, line);
            n->kids.push_back(std::move(cond));
            n->kids.push_back(std::move(e));
            n->kids.push_back(std::move(other));  // may be null: undefined
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_or() {
        ExprP e = parse_and();
        while (is_name("or")) {
            ExprP n = make(Expr::Or, next().line);
            n->kids.push_back(std::move(e));
            n->kids.push_back(parse_and());
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_and() {
        ExprP e = parse_not();
        while (is_name("and")) {
            ExprP n = make(Expr::And, next().line);
            n->kids.push_back(std::move(e));
            n->kids.push_back(parse_not());
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_not() {
        if (is_name("not")) {
            ExprP n = make(Expr::Not, next().line);
            n->kids.push_back(parse_not());
            return n;
        }
        return parse_compare();
    }
    ExprP parse_compare() {
        ExprP e = parse_concat();
        while (true) {
            BinOp op;
            int line = peek().line;
            if (is_op("==")) op = BinOp::Eq;
            else if (is_op("!=")) op = BinOp::Ne;
            else if (is_op("<")) op = BinOp::Lt;
            else if (is_op(">")) op = BinOp::Gt;
            else if (is_op("<=")) op = BinOp::Le;
            else if (is_op(">=")) op = BinOp::Ge;
            else if (is_name("in")) op = BinOp::In;
            else if (is_name("not") && is_name("in", 1)) {
                next();
                op = BinOp::NotIn;
            } else break;
            next();
            ExprP n = make(Expr::Bin, line);
            n->op = op;
            n->kids.push_back(std::move(e));
            n->kids.push_back(parse_concat());
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_concat() {
        ExprP e = parse_add();
        while (is_op("~")) {
            ExprP n = make(Expr::Bin, next().line);
            n->op = BinOp::Concat;
            n->kids.push_back(std::move(e));
            n->kids.push_back(parse_add());
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_add() {
        ExprP e = parse_mul();
        while (is_op("+") || is_op("-")) {
            BinOp op = peek().text == "+" ? BinOp::Add : BinOp::Sub;
            ExprP n = make(Expr::Bin, next().line);
            n->op = op;
            n->kids.push_back(std::move(e));
            n->kids.push_back(parse_mul());
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_mul() {
        ExprP e = parse_unary();
        while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
            const std::string& t = peek().text;
            BinOp op = t == "*" ? BinOp::Mul : t == "/" ? BinOp::Div : t == "//" ? BinOp::FloorDiv : BinOp::Mod;
            ExprP n = make(Expr::Bin, next().line);
            n->op = op;
            n->kids.push_back(std::move(e));
            n->kids.push_back(parse_unary());
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_unary() {
        if (is_op("-") || is_op("+")) {
            bool neg = peek().text == "-";
            ExprP n = make(neg ? Expr::Neg : Expr::Pos, next().line);
            n->kids.push_back(parse_unary());
            return n;
        }
        ExprP e = parse_postfix(parse_primary());
        e = parse_filters(std::move(e));
        while (is_name("is")) {
            int line = next().line;
            bool negate = false;
            if (is_name("not")) {
                next();
                negate = true;
            }
            std::string name = expect_name();
            auto it = tests().find(name);
            if (it == tests().end()) throw TemplateError(tname_, line, fmt::format("unknown test '{}'", name));
            ExprP n = make(Expr::Test, line);
            n->name = name;
            n->negate = negate;
            n->test = it->second;
            n->kids.push_back(std::move(e));
            if (is_op("(")) parse_call_args(*n);
            e = std::move(n);
        }
        return e;
    }
    ExprP parse_filters(ExprP e) {
        while (is_op("|")) {
            int line = next().line;
            std::string name = expect_name();
            auto it = filters().find(name);
            if (it == filters().end()) throw TemplateError(tname_, line, fmt::format("unknown filter '{}'", name));
            ExprP n = make(Expr::Filter, line);
            n->name = name;
            n->filter = it->second;
            n->kids.push_back(std::move(e));
            if (is_op("(")) parse_call_args(*n);
            e = std::move(n);
        }
        return e;
    }
    void parse_call_args(Expr& call) {
        expect_op("(");
        while (!is_op(")")) {
            if (peek().kind == Tok::Name && is_op("=", 1)) {
                std::string k = next().text;
                next();
                call.kwargs.emplace_back(std::move(k), parse_expression());
            } else {
                if (!call.kwargs.empty()) error("positional argument after keyword argument");
                call.kids.push_back(parse_expression());
            }
            if (!is_op(",")) break;
            next();
        }
        expect_op(")");
    }
    ExprP parse_primary() {
        const Tok& t = peek();
        switch (t.kind) {
            case Tok::Name: {
                next();
                if (t.text == "true" || t.text == "True") return literal(Value(true), t.line);
                if (t.text == "false" || t.text == "False") return literal(Value(false), t.line);
                if (t.text == "none" || t.text == "None") return literal(Value(nullptr), t.line);
                ExprP n = make(Expr::Var, t.line);
                n->name = t.text;
                return n;
            }
            case Tok::Str: {
                std::string s = next().text;
                while (peek().kind == Tok::Str) s += next().text;  // adjacent literals join
                return literal(Value(std::move(s)), t.line);
            }
            case Tok::Int:
            case Tok::Float: return literal(next().num, t.line);
            case Tok::Op:
                if (t.text == "(") {
                    int line = next().line;
                    if (is_op(")")) {
                        next();
                        return make(Expr::List, line);
                    }
                    ExprP first = parse_expression();
                    if (is_op(")")) {
                        next();
                        return first;
                    }
                    ExprP list = make(Expr::List, line);
                    list->kids.push_back(std::move(first));
                    while (is_op(",")) {
                        next();
                        if (is_op(")")) break;
                        list->kids.push_back(parse_expression());
                    }
                    expect_op(")");
                    return list;
                }
                if (t.text == "[") {
                    ExprP list = make(Expr::List, next().line);
                    while (!is_op("]")) {
                        list->kids.push_back(parse_expression());
                        if (!is_op(",")) break;
                        next();
                    }
                    expect_op("]");
                    return list;
                }
                if (t.text == "{") {  // {key: value, ...}; kids alternate key, value
                    ExprP dict = make(Expr::Dict, next().line);
                    while (!is_op("}")) {
                        dict->kids.push_back(parse_expression());
                        expect_op(":");
                        dict->kids.push_back(parse_expression());
                        if (!is_op(",")) break;
                        next();
                    }
                    expect_op("}");
                    return dict;
                }
                unexpected();
            case Tok::End: unexpected();
        }
        unexpected();
    }
    ExprP literal(Value v, int line) {
        ExprP n = make(Expr::Literal, line);
        n->literal = std::move(v);
        return n;
    }
    ExprP parse_postfix(ExprP e) {
        while (true) {
            if (is_op(".")) {
                int line = next().line;
                const Tok& t = peek();
                ExprP n;
                if (t.kind == Tok::Name) {
                    n = make(Expr::Attr, line);
                    n->name = next().text;
                } else if (t.kind == Tok::Int) {  // foo.0 is foo[0]
                    n = make(Expr::Item, line);
                    ExprP idx = literal(next().num, line);
                    n->kids.push_back(std::move(e));
                    n->kids.push_back(std::move(idx));
                    e = std::move(n);
                    continue;
                } else {
                    error("expected a name after '.'");
                }
                n->kids.push_back(std::move(e));
                e = std::move(n);
            } else if (is_op("[")) {
                ExprP n = make(Expr::Item, next().line);
                n->kids.push_back(std::move(e));
                n->kids.push_back(parse_expression());
                expect_op("]");
                e = std::move(n);
            } else if (is_op("(")) {
                if (e->kind != Expr::Attr) error("only methods can be called");
                ExprP n = make(Expr::Call, peek().line);
                n->name = e->name;
                n->kids.push_back(std::move(e->kids[0]));
                parse_call_args(*n);
                e = std::move(n);
            } else {
                return e;
            }
        }
    }

    const std::string& tname_;
    std::vector<Tok> toks_;
    std::size_t pos_ = 0;
};

class BlockParser {
public:
    BlockParser(const std::string& tname, std::vector<Chunk> chunks) : tname_(tname), chunks_(std::move(chunks)) {}

    Body parse_template() {
        std::string end;
        Body body = parse_body({}, end);
        return body;
    }

private:
    // Parses nodes until a block tag whose keyword is in `stops`; returns that keyword in `stop`
    // and leaves the tag's parser in `stop_parser_`.
    Body parse_body(const std::vector<std::string>& stops, std::string& stop) {
        Body body;
        while (pos_ < chunks_.size()) {
            const Chunk& c = chunks_[pos_++];
            if (c.kind == Chunk::Text) {
                Node n(Node::Text, c.line);
                n.text = std::string(c.content);
                body.push_back(std::move(n));
                continue;
            }
            Parser p(tname_, tokenize(tname_, c.content, c.line));
            if (c.kind == Chunk::Var) {
                if (p.at_end()) throw TemplateError(tname_, c.line, "empty expression");
                Node n(Node::Output, c.line);
                n.expr = p.parse_expression();
                p.expect_end();
                body.push_back(std::move(n));
                continue;
            }
            if (p.at_end()) throw TemplateError(tname_, c.line, "empty block tag");
            int line = p.peek().line;
            std::string kw = p.expect_name();
            if (std::find(stops.begin(), stops.end(), kw) != stops.end()) {
                stop = kw;
                stop_parser_ = std::make_unique<Parser>(std::move(p));
                stop_line_ = line;
                return body;
            }
            if (kw == "if") body.push_back(parse_if(p, line));
            else if (kw == "for") body.push_back(parse_for(p, line));
            else if (kw == "set") body.push_back(parse_set(p, line));
            else if (kw == "endif" || kw == "endfor" || kw == "elif" || kw == "else" || kw == "endraw")
                throw TemplateError(tname_, line, fmt::format("unexpected '{}'", kw));
            else throw TemplateError(tname_, line, fmt::format("unknown tag '{}'", kw));
        }
        if (!stops.empty()) {
            throw TemplateError(tname_, open_line_.empty() ? 0 : open_line_.back(),
                                fmt::format("'{}' is never closed (expected '{}')", open_kw_.back(), stops.back()));
        }
        return body;
    }

    Node parse_if(Parser& p, int line) {
        Node n(Node::If, line);
        ExprP cond = p.parse_expression();
        p.expect_end();
        open_kw_.push_back("if");
        open_line_.push_back(line);
        while (true) {
            std::string stop;
            Body b = parse_body({"elif", "else", "endif"}, stop);
            n.branches.emplace_back(std::move(cond), std::move(b));
            Parser& sp = *stop_parser_;
            if (stop == "elif") {
                cond = sp.parse_expression();
                sp.expect_end();
                continue;
            }
            sp.expect_end();
            if (stop == "else") {
                std::string stop2;
                n.else_body = parse_body({"endif"}, stop2);
                stop_parser_->expect_end();
            }
            break;
        }
        open_kw_.pop_back();
        open_line_.pop_back();
        return n;
    }

    Node parse_for(Parser& p, int line) {
        Node n(Node::For, line);
        n.targets.push_back(p.expect_name());
        if (p.is_op(",")) {
            p.next();
            n.targets.push_back(p.expect_name());
        }
        if (!p.is_name("in")) p.error("expected 'in' in for loop");
        p.next();
        n.expr = p.parse_expression();
        p.expect_end();
        open_kw_.push_back("for");
        open_line_.push_back(line);
        std::string stop;
        n.body = parse_body({"else", "endfor"}, stop);
        stop_parser_->expect_end();
        if (stop == "else") {
            std::string stop2;
            n.else_body = parse_body({"endfor"}, stop2);
            stop_parser_->expect_end();
        }
        open_kw_.pop_back();
        open_line_.pop_back();
        return n;
    }

    Node parse_set(Parser& p, int line) {
        Node n(Node::Set, line);
        n.targets.push_back(p.expect_name());
        if (n.targets[0] == "loop") p.error("cannot assign to 'loop'");
        p.expect_op("=");
        n.expr = p.parse_expression();
        p.expect_end();
        return n;
    }

    const std::string& tname_;
    std::vector<Chunk> chunks_;
    std::size_t pos_ = 0;
    std::unique_ptr<Parser> stop_parser_;
    int stop_line_ = 0;
    std::vector<std::string> open_kw_;
    std::vector<int> open_line_;
};

// ---------------------------------------------------------------------------------------------
// Evaluation

V lookup_attr(const V& base, std::string_view name) {
    if (base.is_undefined()) return V();
    const Value& j = base.get();
    if (!j.is_object()) return V();
    auto it = j.find(name);
    if (it == j.end()) return V();
    return base.is_ref() ? V::ref(*it) : V::own(*it);
}

V lookup_item(const V& base, const V& key) {
    if (base.is_undefined() || key.is_undefined()) return V();
    const Value& j = base.get();
    const Value& k = key.get();
    if (j.is_object()) {
        if (!k.is_string()) {
            if (k.is_number_integer()) return lookup_attr(base, std::to_string(k.get<std::int64_t>()));
            return V();
        }
        return lookup_attr(base, k.get_ref<const std::string&>());
    }
    if ((j.is_array() || j.is_string()) && k.is_number_integer()) {
        std::int64_t i = k.get<std::int64_t>();
        if (j.is_string()) {
            std::vector<char32_t> cps = decode_utf8(j.get_ref<const std::string&>());
            std::int64_t n = static_cast<std::int64_t>(cps.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) return V();
            std::string s;
            encode_utf8(s, cps[static_cast<std::size_t>(i)]);
            return V::own(s);
        }
        std::int64_t n = static_cast<std::int64_t>(j.size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) return V();
        const Value& e = j[static_cast<std::size_t>(i)];
        return base.is_ref() ? V::ref(e) : V::own(e);
    }
    return V();
}

struct LoopState {
    std::size_t index0;
    std::size_t length;
};

struct Frame {
    std::deque<std::pair<std::string, V>> vars;  // deque: slots never move while refs exist
};

class Renderer {
public:
    Renderer(const std::string& tname, const Value& context) : tname_(tname), context_(context), ectx_{tname} {
        frames_.emplace_back();
    }

    void render(const Body& body, std::string& out) {
        for (const Node& n : body) render_node(n, out);
    }

private:
    void render_node(const Node& n, std::string& out) {
        try {
            switch (n.kind) {
                case Node::Text: out += n.text; break;
                case Node::Output: {
                    V v = eval(*n.expr);
                    if (v.is_undefined()) break;
                    const Value& j = v.get();
                    if (j.is_string()) append_escaped(out, j.get_ref<const std::string&>());
                    else if (is_markup(j)) {
                        const auto& b = j.get_binary();
                        out.append(b.begin(), b.end());
                    } else {
                        std::string s;
                        append_text(s, j);
                        append_escaped(out, s);
                    }
                    break;
                }
                case Node::If: {
                    for (const auto& [cond, body] : n.branches) {
                        if (truthy(eval(*cond))) {
                            render(body, out);
                            return;
                        }
                    }
                    render(n.else_body, out);
                    break;
                }
                case Node::For: render_for(n, out); break;
                case Node::Set: set_var(n.targets[0], eval(*n.expr)); break;
            }
        } catch (const TemplateError&) {
            throw;
        } catch (const std::exception& e) {
            throw TemplateError(tname_, n.line, e.what());
        }
    }

    void set_var(const std::string& name, V v) {
        // Owned copy: a set variable must not point into a temporary of the expression.
        V stored = v.is_undefined() ? V() : V::own(v.take());
        auto& vars = frames_.back().vars;
        for (auto& slot : vars)
            if (slot.first == name) {
                slot.second = std::move(stored);
                return;
            }
        vars.emplace_back(name, std::move(stored));
    }

    void render_for(const Node& n, std::string& out) {
        // `for k, v in m.items()` walks the map directly instead of building pairs.
        const Expr& it = *n.expr;
        bool items_call = it.kind == Expr::Call && it.name == "items" && it.kids.size() == 1 && it.kwargs.empty();
        V seq = eval(items_call ? *it.kids[0] : it);  // lives for the whole loop: items refer into it
        if (items_call && (seq.is_undefined() || !seq.get().is_object())) {
            if (!seq.is_undefined() && !seq.get().is_null())
                fail(ectx_, it.line, fmt::format("{} has no method 'items'", type_name(seq)));
            render(n.else_body, out);
            return;
        }
        std::size_t length = 0;
        std::vector<V> chars;  // characters of a text being iterated
        if (!seq.is_undefined()) {
            const Value& j = seq.get();
            if (j.is_array() || j.is_object()) length = j.size();
            else if (j.is_string()) {
                for_each_item(seq, it.line, ectx_, [&](V c) { chars.push_back(std::move(c)); });
                length = chars.size();
            } else if (!j.is_null()) {
                fail(ectx_, it.line, fmt::format("{} is not iterable", type_name(seq)));
            }
        }
        if (length == 0) {
            render(n.else_body, out);
            return;
        }
        if (n.targets.size() == 2 && !items_call && !(seq.get().is_array())) {
            fail(ectx_, n.line, "cannot unpack the items of this loop into two names");
        }
        frames_.emplace_back();
        loops_.push_back({0, length});
        auto& vars = frames_.back().vars;
        vars.emplace_back(n.targets[0], V());
        if (n.targets.size() == 2) vars.emplace_back(n.targets[1], V());
        auto bind = [&](V first, V second) {
            // The loop body may `set` the loop variables; reset the slots every round.
            auto& vs = frames_.back().vars;
            vs.resize(n.targets.size(), {std::string(), V()});
            vs[0] = {n.targets[0], std::move(first)};
            if (n.targets.size() == 2) vs[1] = {n.targets[1], std::move(second)};
        };
        try {
            const Value& j = seq.get();
            std::size_t i = 0;
            if (j.is_object()) {
                for (auto e = j.begin(); e != j.end(); ++e, ++i) {
                    loops_.back().index0 = i;
                    V val = seq.is_ref() ? V::ref(e.value()) : V::own(e.value());
                    if (!items_call) bind(V::own(e.key()), V());
                    else if (n.targets.size() == 2) bind(V::own(e.key()), std::move(val));
                    else bind(V::own(Value::array({e.key(), e.value()})), V());  // one name: the pair
                    render(n.body, out);
                }
            } else if (j.is_array()) {
                for (const auto& e : j) {
                    loops_.back().index0 = i++;
                    V val = seq.is_ref() ? V::ref(e) : V::own(e);
                    if (n.targets.size() == 2) {
                        // `for a, b in pairs`: each element must be a list of two
                        if (!e.is_array() || e.size() != 2)
                            fail(ectx_, n.line, "cannot unpack a loop element into two names");
                        bind(V::own(e[0]), V::own(e[1]));
                    } else {
                        bind(std::move(val), V());
                    }
                    render(n.body, out);
                }
            } else {
                for (auto& c : chars) {
                    loops_.back().index0 = i++;
                    bind(std::move(c), V());
                    render(n.body, out);
                }
            }
        } catch (...) {
            loops_.pop_back();
            frames_.pop_back();
            throw;
        }
        loops_.pop_back();
        frames_.pop_back();
    }

    V lookup_var(const std::string& name) {
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            for (auto s = f->vars.rbegin(); s != f->vars.rend(); ++s)
                if (s->first == name) return s->second.is_undefined() ? V() : V::ref(s->second.get());
        if (name == "loop" && !loops_.empty()) {
            const LoopState& l = loops_.back();
            Value o = Value::object();
            o["index"] = l.index0 + 1;
            o["index0"] = l.index0;
            o["revindex"] = l.length - l.index0;
            o["revindex0"] = l.length - l.index0 - 1;
            o["first"] = l.index0 == 0;
            o["last"] = l.index0 + 1 == l.length;
            o["length"] = l.length;
            return V::own(std::move(o));
        }
        if (context_.is_object()) {
            auto it = context_.find(name);
            if (it != context_.end()) return V::ref(*it);
        }
        return V();
    }

    V loop_attr(const std::string& attr, int line) {
        const LoopState& l = loops_.back();
        auto n = [](std::size_t x) { return V::own(Value(static_cast<std::int64_t>(x))); };
        if (attr == "index") return n(l.index0 + 1);
        if (attr == "index0") return n(l.index0);
        if (attr == "revindex") return n(l.length - l.index0);
        if (attr == "revindex0") return n(l.length - l.index0 - 1);
        if (attr == "first") return V::own(l.index0 == 0);
        if (attr == "last") return V::own(l.index0 + 1 == l.length);
        if (attr == "length") return n(l.length);
        return V();
    }

    bool is_loop_var(const Expr& e) const {
        if (e.kind != Expr::Var || e.name != "loop" || loops_.empty()) return false;
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            for (const auto& s : f->vars)
                if (s.first == "loop") return false;
        return true;
    }

    CallArgs eval_args(const Expr& e, std::size_t first) {
        CallArgs a;
        for (std::size_t i = first; i < e.kids.size(); ++i) a.pos.push_back(eval(*e.kids[i]));
        for (const auto& [k, x] : e.kwargs) a.kw.emplace_back(k, eval(*x));
        return a;
    }

    V eval(const Expr& e) {
        switch (e.kind) {
            case Expr::Literal: return V::ref(e.literal);
            case Expr::Var: return lookup_var(e.name);
            case Expr::Attr:
                if (is_loop_var(*e.kids[0])) return loop_attr(e.name, e.line);
                return lookup_attr(eval(*e.kids[0]), e.name);
            case Expr::Item: {
                V base = eval(*e.kids[0]);
                V key = eval(*e.kids[1]);
                if (!base.is_ref() && !base.is_undefined()) {
                    V r = lookup_item(base, key);
                    return r.is_undefined() ? r : V::own(r.take());
                }
                return lookup_item(base, key);
            }
            case Expr::Call: return eval_call(e);
            case Expr::Filter: {
                V in = eval(*e.kids[0]);
                CallArgs a = eval_args(e, 1);
                V r = e.filter(in, a, e.line, ectx_);
                // A result that refers into `in` or an argument must not outlive them.
                if (r.is_ref() && !in.is_ref()) return V::own(r.take());
                if (r.is_ref()) {
                    for (const auto& p : a.pos)
                        if (!p.is_ref()) return V::own(r.take());
                    for (const auto& p : a.kw)
                        if (!p.second.is_ref()) return V::own(r.take());
                }
                return r;
            }
            case Expr::Test: {
                V in = eval(*e.kids[0]);
                CallArgs a = eval_args(e, 1);
                bool r = e.test(in, a, e.line, ectx_);
                return V::own(e.negate ? !r : r);
            }
            case Expr::Not: return V::own(!truthy(eval(*e.kids[0])));
            case Expr::Neg:
            case Expr::Pos: {
                V x = eval(*e.kids[0]);
                if (x.is_undefined() || !is_num(x.get()))
                    fail(ectx_, e.line, fmt::format("bad operand for unary {}: {}", e.kind == Expr::Neg ? '-' : '+', type_name(x)));
                if (e.kind == Expr::Pos) return V::own(x.take());
                if (is_int(x.get()) || x.get().is_boolean()) return V::own(-inum(x.get()));
                return V::own(-num(x.get()));
            }
            case Expr::And: {
                V l = eval(*e.kids[0]);
                if (!truthy(l)) return l;
                return eval(*e.kids[1]);
            }
            case Expr::Or: {
                V l = eval(*e.kids[0]);
                if (truthy(l)) return l;
                return eval(*e.kids[1]);
            }
            case Expr::Cond: {
                if (truthy(eval(*e.kids[0]))) return eval(*e.kids[1]);
                return e.kids[2] ? eval(*e.kids[2]) : V();
            }
            case Expr::List: {
                Value arr = Value::array();
                for (const auto& k : e.kids) {
                    V v = eval(*k);
                    arr.push_back(v.is_undefined() ? Value() : v.take());
                }
                return V::own(std::move(arr));
            }
            case Expr::Dict: {
                Value obj = Value::object();
                for (std::size_t i = 0; i + 1 < e.kids.size(); i += 2) {
                    V k = eval(*e.kids[i]);
                    if (!stringish(k)) fail(ectx_, e.line, fmt::format("map keys must be strings, not {}", type_name(k)));
                    V v = eval(*e.kids[i + 1]);
                    obj[text_of(k)] = v.is_undefined() ? Value() : v.take();
                }
                return V::own(std::move(obj));
            }
            case Expr::Bin: return eval_bin(e);
        }
        return V();
    }

    bool equal(const V& a, const V& b) {
        if (a.is_undefined() || b.is_undefined()) return a.is_undefined() && b.is_undefined();
        const Value& x = a.get();
        const Value& y = b.get();
        bool xm = is_markup(x), ym = is_markup(y);
        if (xm || ym) {
            if ((xm || x.is_string()) && (ym || y.is_string())) return text_of(a) == text_of(b);
            return false;
        }
        if (x.is_boolean() && y.is_number()) return num(x) == num(y);
        if (y.is_boolean() && x.is_number()) return num(x) == num(y);
        return x == y;
    }

    int compare(const V& a, const V& b, int line) {
        if (!a.is_undefined() && !b.is_undefined()) {
            const Value& x = a.get();
            const Value& y = b.get();
            if (is_num(x) && is_num(y)) {
                if (is_int(x) && is_int(y)) {
                    auto p = inum(x), q = inum(y);
                    return p < q ? -1 : p > q ? 1 : 0;
                }
                double p = num(x), q = num(y);
                return p < q ? -1 : p > q ? 1 : 0;
            }
            if (stringish(a) && stringish(b)) {
                int c = text_of(a).compare(text_of(b));
                return c < 0 ? -1 : c > 0 ? 1 : 0;
            }
        }
        fail(ectx_, line, fmt::format("cannot compare {} with {}", type_name(a), type_name(b)));
    }

    bool contains(const V& container, const V& item, int line) {
        if (container.is_undefined() || container.get().is_null()) return false;
        const Value& c = container.get();
        if (c.is_string() || is_markup(c)) {
            if (!stringish(item)) fail(ectx_, line, fmt::format("'in <string>' needs a string on the left, not {}", type_name(item)));
            return text_of(container).find(text_of(item)) != std::string::npos;
        }
        if (c.is_array()) {
            for (const auto& e : c)
                if (equal(V::ref(e), item)) return true;
            return false;
        }
        if (c.is_object()) {
            if (!stringish(item)) return false;
            return c.contains(text_of(item));
        }
        fail(ectx_, line, fmt::format("'in' needs a list, map or string on the right, not {}", type_name(container)));
    }

    V arith(BinOp op, const V& a, const V& b, int line) {
        const char* sym = op == BinOp::Add ? "+" : op == BinOp::Sub ? "-" : op == BinOp::Mul ? "*"
                        : op == BinOp::Div ? "/" : op == BinOp::FloorDiv ? "//" : "%";
        auto bad = [&]() -> V {
            fail(ectx_, line, fmt::format("unsupported operand types for {}: {} and {}", sym, type_name(a), type_name(b)));
        };
        if (a.is_undefined() || b.is_undefined()) return bad();
        const Value& x = a.get();
        const Value& y = b.get();
        if (op == BinOp::Add) {
            if (stringish(a) && stringish(b)) {
                if (v_is_markup(a) || v_is_markup(b)) {
                    std::string s = v_is_markup(a) ? text_of(a) : escape_html(text_of(a));
                    s += v_is_markup(b) ? text_of(b) : escape_html(text_of(b));
                    return V::own(markup(s));
                }
                return V::own(x.get_ref<const std::string&>() + y.get_ref<const std::string&>());
            }
            if (x.is_array() && y.is_array()) {
                Value r = x;
                for (const auto& e : y) r.push_back(e);
                return V::own(std::move(r));
            }
        }
        if (!is_num(x) || !is_num(y)) return bad();
        bool ints = (is_int(x) || x.is_boolean()) && (is_int(y) || y.is_boolean());
        switch (op) {
            case BinOp::Add: return ints ? V::own(inum(x) + inum(y)) : V::own(num(x) + num(y));
            case BinOp::Sub: return ints ? V::own(inum(x) - inum(y)) : V::own(num(x) - num(y));
            case BinOp::Mul: return ints ? V::own(inum(x) * inum(y)) : V::own(num(x) * num(y));
            case BinOp::Div:
                if (num(y) == 0.0) fail(ectx_, line, "division by zero");
                return V::own(num(x) / num(y));
            case BinOp::FloorDiv:
                if (num(y) == 0.0) fail(ectx_, line, "division by zero");
                if (ints) {
                    auto p = inum(x), q = inum(y);
                    auto r = p / q;
                    if ((p % q != 0) && ((p < 0) != (q < 0))) --r;
                    return V::own(r);
                }
                return V::own(std::floor(num(x) / num(y)));
            case BinOp::Mod:
                if (num(y) == 0.0) fail(ectx_, line, "modulo by zero");
                if (ints) {
                    auto p = inum(x), q = inum(y);
                    auto r = p % q;
                    if (r != 0 && ((r < 0) != (q < 0))) r += q;
                    return V::own(r);
                } else {
                    double q = num(y);
                    double r = std::fmod(num(x), q);
                    if (r != 0 && ((r < 0) != (q < 0))) r += q;
                    return V::own(r);
                }
            default: return bad();
        }
    }

    V eval_bin(const Expr& e) {
        V a = eval(*e.kids[0]);
        V b = eval(*e.kids[1]);
        switch (e.op) {
            case BinOp::Eq: return V::own(equal(a, b));
            case BinOp::Ne: return V::own(!equal(a, b));
            case BinOp::Lt: return V::own(compare(a, b, e.line) < 0);
            case BinOp::Gt: return V::own(compare(a, b, e.line) > 0);
            case BinOp::Le: return V::own(compare(a, b, e.line) <= 0);
            case BinOp::Ge: return V::own(compare(a, b, e.line) >= 0);
            case BinOp::In: return V::own(contains(b, a, e.line));
            case BinOp::NotIn: return V::own(!contains(b, a, e.line));
            case BinOp::Concat: {
                if (v_is_markup(a) || v_is_markup(b)) {
                    std::string s = v_is_markup(a) ? text_of(a) : escape_html(text_of(a));
                    s += v_is_markup(b) ? text_of(b) : escape_html(text_of(b));
                    return V::own(markup(s));
                }
                std::string s = text_of(a);
                if (!b.is_undefined()) append_text(s, b.get());
                return V::own(std::move(s));
            }
            default: return arith(e.op, a, b, e.line);
        }
    }

    V eval_call(const Expr& e) {
        V base = eval(*e.kids[0]);
        CallArgs a = eval_args(e, 1);
        const std::string& m = e.name;
        if (base.is_undefined()) return V();  // calling into undefined stays undefined
        const Value& j = base.get();
        auto wrap = [&](const Value& child) { return base.is_ref() ? V::ref(child) : V::own(child); };
        if (j.is_object()) {
            if (m == "items") {
                Value arr = Value::array();
                for (auto it = j.begin(); it != j.end(); ++it) arr.push_back(Value::array({it.key(), it.value()}));
                return V::own(std::move(arr));
            }
            if (m == "keys") {
                Value arr = Value::array();
                for (auto it = j.begin(); it != j.end(); ++it) arr.push_back(it.key());
                return V::own(std::move(arr));
            }
            if (m == "values") {
                Value arr = Value::array();
                for (auto it = j.begin(); it != j.end(); ++it) arr.push_back(it.value());
                return V::own(std::move(arr));
            }
            if (m == "get") {
                if (a.pos.empty()) fail(ectx_, e.line, "get() needs a key");
                std::string key = text_of(a.pos[0]);
                auto it = j.find(key);
                if (it != j.end()) return wrap(*it);
                if (a.pos.size() > 1) return a.pos[1].is_ref() || a.pos[1].is_undefined() ? a.pos[1] : V::own(a.pos[1].take());
                return V::own(nullptr);
            }
        }
        if (stringish(base)) {
            std::string s = text_of(base);
            if (m == "strip") return text_result(base, std::string(strip_view(s, a.pos.empty() ? "" : text_of(a.pos[0]))));
            if (m == "upper") return text_result(base, change_case(s, CaseMode::Upper));
            if (m == "lower") return text_result(base, change_case(s, CaseMode::Lower));
            if (m == "startswith") {
                if (a.pos.empty()) fail(ectx_, e.line, "startswith() needs an argument");
                std::string p = text_of(a.pos[0]);
                return V::own(s.compare(0, p.size(), p) == 0 && s.size() >= p.size());
            }
            if (m == "endswith") {
                if (a.pos.empty()) fail(ectx_, e.line, "endswith() needs an argument");
                std::string p = text_of(a.pos[0]);
                return V::own(s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
            }
            if (m == "replace") {
                if (a.pos.size() < 2) fail(ectx_, e.line, "replace() needs two arguments");
                return text_result(base, replace_all(s, text_of(a.pos[0]), text_of(a.pos[1])));
            }
            if (m == "split") {
                Value arr = Value::array();
                if (a.pos.empty() || a.pos[0].is_undefined() || a.pos[0].get().is_null()) {
                    std::size_t i = 0;
                    while (i < s.size()) {
                        while (i < s.size() && is_space(s[i])) ++i;
                        std::size_t k = i;
                        while (k < s.size() && !is_space(s[k])) ++k;
                        if (k > i) arr.push_back(s.substr(i, k - i));
                        i = k;
                    }
                } else {
                    std::string sep = text_of(a.pos[0]);
                    if (sep.empty()) fail(ectx_, e.line, "split() separator is empty");
                    std::size_t p = 0;
                    while (true) {
                        std::size_t hit = s.find(sep, p);
                        arr.push_back(s.substr(p, hit == std::string::npos ? std::string::npos : hit - p));
                        if (hit == std::string::npos) break;
                        p = hit + sep.size();
                    }
                }
                return V::own(std::move(arr));
            }
        }
        if (j.is_null()) return V();
        fail(ectx_, e.line, fmt::format("{} has no method '{}'", type_name(base), m));
    }

    const std::string& tname_;
    const Value& context_;
    EvalCtx ectx_;
    std::deque<Frame> frames_;
    std::vector<LoopState> loops_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Template

struct Template::Impl {
    Body body;
    std::size_t size_hint = 0;
};

Template::Template(std::string name, std::string_view source) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    // Like Jinja, a single newline at the very end of the file is not output.
    if (!source.empty() && source.back() == '\n') {
        source.remove_suffix(1);
        if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
    }
    BlockParser bp(name_, split_chunks(name_, source));
    impl_->body = bp.parse_template();
    impl_->size_hint = source.size() + source.size() / 2;
}

Template::~Template() = default;

std::string Template::render(const Value& context) const {
    if (!context.is_object() && !context.is_null())
        throw TemplateError(name_, 0, "the template context must be a map");
    std::string out;
    out.reserve(impl_->size_hint);
    Renderer r(name_, context);
    r.render(impl_->body, out);
    return out;
}

std::string render_string(std::string_view source, const Value& context, const std::string& name) {
    return Template(name, source).render(context);
}

// ---------------------------------------------------------------------------------------------
// Environment

Environment::Environment(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::shared_ptr<const Template> Environment::get_template(const std::string& name) {
    namespace fs = std::filesystem;
    // Templates are named by plain file names only: nothing may reach outside the directory.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        throw TemplateError(name, 0, "not a template name");
    fs::path path = directory_ / name;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) throw TemplateError(name, 0, "template not found");
    auto mtime = fs::last_write_time(path, ec);
    if (ec) throw TemplateError(name, 0, "template not found");
    auto size = fs::file_size(path, ec);
    if (ec) throw TemplateError(name, 0, "template not found");
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(name);
        if (it != cache_.end() && it->second.mtime == mtime && it->second.size == size) return it->second.tmpl;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TemplateError(name, 0, "template cannot be read");
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string source = buf.str();
    // Parse outside the lock; two threads reloading at once both parse, the last one wins.
    auto tmpl = std::make_shared<const Template>(name, source);
    std::lock_guard lock(mutex_);
    cache_[name] = Entry{mtime, static_cast<std::uintmax_t>(source.size()), tmpl};
    return tmpl;
}

std::string Environment::render(const std::string& name, const Value& context) {
    return get_template(name)->render(context);
}

}  // namespace tavrin::pdf::templating
