#pragma once
// The template engine's parts (values and UTF-8, lexer, filters, parser, renderer) share these
// types and helpers. Private to backend/pdf_export/templating; template.hpp is the public header.
#include <cstdint>
#include <deque>
#include <functional>
#include <locale.h>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/pdf_export/templating/template.hpp"

namespace tavrin::pdf::templating::detail {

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

inline const Value kNull;

enum class CaseMode { Upper, Lower, Capitalize, Title };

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
    enum Kind { Text, Output, If, For, Set, Include };
    Kind kind;
    int line;
    std::string text;                              // Text
    ExprP expr;                                    // Output, Set (value), For (iterable), Include (name)
    std::vector<std::pair<ExprP, Body>> branches;  // If
    Body else_body;                                // If, For
    Body body;                                     // For
    std::vector<std::string> targets;              // For (1 or 2 names), Set (1 name)
    Node(Kind k, int l) : kind(k), line(l) {}
};


struct Chunk {
    enum Kind { Text, Var, Block } kind;
    std::string_view content;
    int line;  // line where the chunk (or the tag's content) starts
};

struct Tok {
    enum Kind { Name, Str, Int, Float, Op, End } kind;
    std::string text;  // name, decoded string, operator
    Value num;
    int line;
};

struct EvalCtx {
    const std::string& tname;
};

// ---- values, text and UTF-8 (value.cpp) ----
void append_escaped(std::string& out, std::string_view s);
void append_text(std::string& out, const Value& v);
std::string text_of(const V& v);
bool v_is_markup(const V& v);
bool truthy(const V& v);
const char* type_name(const V& v);
bool is_int(const Value& j);
bool is_num(const Value& j);
double num(const Value& j);
std::int64_t inum(const Value& j);
bool stringish(const V& v);
locale_t utf8_locale();
std::vector<char32_t> decode_utf8(std::string_view s);
void encode_utf8(std::string& out, char32_t cp);
char32_t to_upper(char32_t c);
char32_t to_lower(char32_t c);
std::string change_case(std::string_view s, CaseMode mode);
bool is_space(char c);
std::string_view strip_view(std::string_view s, std::string_view chars = {});
std::string replace_all(std::string_view s, std::string_view from, std::string_view to, long long count = -1);

// ---- lexer (lexer.cpp) ----
int count_lines(std::string_view s);
std::vector<Chunk> split_chunks(const std::string& tname, std::string_view src);
std::vector<Tok> tokenize(const std::string& tname, std::string_view s, int line);

// ---- filters and tests (filters.cpp) ----
[[noreturn]] void fail(EvalCtx& ctx, int line, const std::string& msg);
const V* arg(CallArgs& a, std::size_t index, const char* kw);
V text_result(const V& in, std::string s);
bool parse_number(std::string_view s, bool integer_only, Value& out);
const std::unordered_map<std::string, FilterFn>& filters();
const std::unordered_map<std::string, TestFn>& tests();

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

// ---- parser (parser.cpp) ----
// The template's body from the lexer's chunks.
Body parse_body(const std::string& tname, std::vector<Chunk> chunks);

// ---- renderer (renderer.cpp) ----
V lookup_attr(const V& base, std::string_view name);
V lookup_item(const V& base, const V& key);
// Renders a parsed body with the context's members as variables, appending to out; includes are
// found through the loader.
void render_body(const std::string& tname, const Value& context, const Body& body, std::string& out,
                 const Template::Loader& loader);
// The parsed body of a template (for includes).
const Body& template_body(const Template& t);

}  // namespace tavrin::pdf::templating::detail
