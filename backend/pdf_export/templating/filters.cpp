// The filters and tests of the template language.
#include "backend/pdf_export/templating/internal.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin::pdf::templating::detail {

// Turns a filter's or test's error into a TemplateError carrying the template name from the
// context and the line of the expression. It never returns, so a caller needs no return value
// after it.
[[noreturn]] void fail(EvalCtx& ctx, int line, const std::string& msg) { throw TemplateError(ctx.tname, line, msg); }

// A keyword argument wins over a positional one: with round(2, precision=1) the precision is 1.
// The pointer leads into the call's own argument lists, so it must not outlive them or a change to
// them, and it is null when the argument was given in neither form.
const V* arg(CallArgs& a, std::size_t index, const char* kw) {
    for (auto& [k, v] : a.kw)
        if (k == kw) return &v;
    return index < a.pos.size() ? &a.pos[index] : nullptr;
}

// Keeps markup-ness of the input for text filters: Jinja's Markup methods return Markup.
V text_result(const V& in, std::string s) { return V::own(v_is_markup(in) ? markup(s) : Value(std::move(s))); }

V f_default(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* d = arg(a, 0, "default_value");
    const V* b = arg(a, 1, "boolean");
    // An undefined input takes the default in every case. A defined one takes it only when the
    // boolean argument is truthy and the value itself is not, so a stored null is kept unless the
    // template asks for more.
    bool use = in.is_undefined() || (b && truthy(*b) && !truthy(in));
    if (!use) return in;
    return d ? *d : V::own(Value(""));
}

V f_join(const V& in, CallArgs& a, int line, EvalCtx& ctx) {
    const V* sep = arg(a, 0, "d");
    const V* attr = arg(a, 1, "attribute");
    // The items are collected before anything is written because escaping depends on all of them:
    // a single markup item late in the list changes how the earlier ones are printed.
    std::vector<V> items;
    for_each_item(in, line, ctx, [&](V item) {
        if (attr) {
            std::string path = text_of(*attr);
            std::size_t p = 0;
            // A dotted attribute is walked one name at a time: "address.city" looks up address on
            // the item, then city on what that gave. Items keep their own value when no attribute
            // is asked for.
            while (true) {
                std::size_t dot = path.find('.', p);
                item = lookup_attr(item, std::string_view(path).substr(p, dot == std::string::npos ? std::string::npos : dot - p));
                if (dot == std::string::npos) break;
                p = dot + 1;
            }
        }
        items.push_back(std::move(item));
    });
    // One markup item or a markup separator makes the whole result markup, and then each plain
    // part has to be escaped on the way in. Joining the markup <b>x</b> and the plain text a&b
    // with ", " gives <b>x</b>, a&amp;b. With no markup involved, nothing is escaped and the
    // result is plain text.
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
    // Text is measured in code points, not bytes: a precomposed "é" takes two bytes in UTF-8 but
    // has length 1.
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
    // The stripped view points into s, so it is copied into a string of its own while s still
    // exists. Without chars the empty set is passed, which is also strip_view's own default.
    return text_result(in, std::string(strip_view(s, c)));
}

V f_replace(const V& in, CallArgs& a, int line, EvalCtx& ctx) {
    const V* from = arg(a, 0, "old");
    const V* to = arg(a, 1, "new");
    const V* count = arg(a, 2, "count");
    if (!from || !to) fail(ctx, line, "replace needs two arguments");
    // -1 is replace_all's default count and stays in force when the count is missing, undefined or
    // not a number.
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
    // A missing or non-numeric precision means 0. A negative one rounds to the left of the decimal
    // point: 1234 with -2 is scaled to 12.34, rounded to 12 and scaled back to 1200.
    int p = prec && !prec->is_undefined() && is_num(prec->get()) ? static_cast<int>(inum(prec->get())) : 0;
    std::string m = method ? text_of(*method) : "common";
    double x = num(in.get());
    double scale = std::pow(10.0, p);
    double y;
    // The value is scaled up, rounded and scaled back: 2.345 with precision 1 becomes 23.45, then
    // 23, then 2.3. std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The
    // result is a floating-point number even when the input was an integer.
    if (m == "common") y = std::round(x * scale) / scale;
    else if (m == "floor") y = std::floor(x * scale) / scale;
    else if (m == "ceil") y = std::ceil(x * scale) / scale;
    else fail(ctx, line, "round method must be 'common', 'ceil' or 'floor'");
    return V::own(y);
}

// Accepts a text only when all of it, apart from the stripped ends, is a number: "12" passes and
// "12mm" does not. On failure out is left as it was, so the caller can try again in the other
// mode.
bool parse_number(std::string_view s, bool integer_only, Value& out) {
    std::string t(strip_view(s));
    // Empty text has to be refused here: strtoll and strtod would convert nothing and leave end on
    // the terminator, which the checks below would take for a valid 0.
    if (t.empty()) return false;
    char* end = nullptr;
    // The conversion functions set errno on overflow but do not clear it, so an old value would
    // make a good number fail.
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
    // Integers go back untouched; a detour through double would lose digits above 2^53.
    if (j.is_number_integer()) return in;
    if (j.is_number_float()) {
        double x = j.get<double>();
        // Infinity and NaN have no integer value, so they give the fallback.
        if (!std::isfinite(x)) return fallback;
        return V::own(static_cast<std::int64_t>(std::trunc(x)));
    }
    if (j.is_string()) {
        Value out;
        // Text is tried as an integer first, which keeps all digits of a large one, and only then
        // as a decimal cut towards zero: "42" gives 42 and "-3.7" gives -3. The finite check is
        // needed because strtod also reads "inf" and "nan".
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
        // The whole text must be a number, so "3.5 kg" gives the fallback. A default passed by the
        // template is returned with the type it came with.
        if (parse_number(j.get_ref<const std::string&>(), false, out)) return V::own(out);
    }
    return fallback;
}

V f_string(const V& in, CallArgs&, int, EvalCtx&) {
    // Markup is returned as it is; going through text_of would make a plain string of it, which
    // later filters would escape.
    if (v_is_markup(in)) return in;
    return V::own(text_of(in));
}

V f_first(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    V result;
    bool done = false;
    for_each_item(in, line, ctx, [&](V item) {
        if (!done) {
            // for_each_item cannot be stopped early, so the flag makes it ignore the items after
            // the first. A reference to an array element is kept as a reference and stays tied to
            // the array, while map keys and characters are owned values and are copied out. An
            // empty input leaves the result undefined.
            result = item.is_ref() ? item : V::own(item.take());
            done = true;
        }
    });
    return result;
}

V f_last(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    // An array gives its last element by reference without a walk. The empty case is tested first
    // because back() on an empty array is undefined behaviour.
    if (!in.is_undefined() && in.get().is_array()) return in.get().empty() ? V() : V::ref(in.get().back());
    V result;
    for_each_item(in, line, ctx, [&](V item) { result = std::move(item); });
    return result;
}

V f_abs(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (in.is_undefined() || !is_num(in.get())) fail(ctx, line, fmt::format("bad operand for abs: {}", type_name(in)));
    const Value& j = in.get();
    // Integers keep their type, so -5 gives 5 and not 5.0.
    if (is_int(j)) return V::own(std::llabs(inum(j)));
    return V::own(std::fabs(num(j)));
}

V f_list(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    Value arr = Value::array();
    // Each item is copied, so the new list does not depend on the input's lifetime. A map gives
    // its keys and a text its characters: "abc" becomes ["a", "b", "c"].
    for_each_item(in, line, ctx, [&](V item) { arr.push_back(item.take()); });
    return V::own(std::move(arr));
}

V f_safe(const V& in, CallArgs&, int, EvalCtx&) {
    if (v_is_markup(in)) return in;
    // Marks the text as markup without changing it, so the template takes over responsibility for
    // its content; escape below gives the same kind of value but converts the text first.
    return V::own(markup(text_of(in)));
}

V f_escape(const V& in, CallArgs&, int, EvalCtx&) {
    // Escaping twice does no harm: the first pass yields markup, which is returned here, so &amp;
    // does not turn into &amp;amp;.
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
        // j moves over flags, width and precision and stops on the conversion letter: for "%-8.2f"
        // it stops on f, and spec becomes "%-8.2". The letter is added again below, together with
        // a length modifier where the C type needs one.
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
        // A doubled percent sign prints one and uses up no argument, which is why it is handled
        // before the argument is fetched.
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (argi >= a.pos.size()) fail(ctx, line, "not enough arguments for format string");
        // Arguments are used strictly from left to right and only from the positional ones;
        // surplus arguments are ignored.
        const V& v = a.pos[argi++];
        char buf[512];
        if (conv == 's') {
            std::string s = text_of(v);
            std::snprintf(buf, sizeof buf, (spec + "s").c_str(), s.c_str());
            out += (s.size() >= sizeof buf) ? s : std::string(buf);
        } else if (conv == 'd' || conv == 'i' || conv == 'x' || conv == 'X') {
            if (v.is_undefined() || !is_num(v.get())) fail(ctx, line, fmt::format("%{} format: a number is required, not {}", conv, type_name(v)));
            // A fractional value is cut towards zero, so 3.9 prints as 3 under %d. As n is a long
            // long, the specifier must carry "ll": "%5d" is passed on as "%5lld", and i is
            // replaced by d.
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
// Numeric ranges ("120-140", "8 – 12", "2,4-3,2") and one-sided bounds ("≤ 24") are set in a
// span that never breaks, so a printed value is never split across two lines; the rest of the
// text still wraps as usual. Markup passes unchanged.
namespace {

// Returns the end of the number that starts at i, or i itself when there is no digit, which
// callers read as "no number".
std::size_t number_end(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i) return i;
    // A point or comma belongs to the number only when a digit follows, so "2,4-3,2" first yields
    // "2,4" and "12." stops before the point. One decimal part is taken: "1.2.3" ends after "1.2".
    if (j + 1 < s.size() && (s[j] == '.' || s[j] == ',') && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
        ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    }
    return j;
}

// Skips plain spaces only; a tab or line break between two numbers keeps them from being joined
// into a range.
std::size_t spaces_end(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// Length of a range dash at i: "-", en dash, non-breaking hyphen, minus sign; 0 otherwise.
std::size_t dash_length(std::string_view s, std::size_t i) {
    if (i < s.size() && s[i] == '-') return 1;
    // These signs take three bytes each in UTF-8, and the caller moves on by the byte count
    // returned here.
    for (std::string_view d : {"\u2013", "\u2011", "\u2212"})
        if (s.substr(i, d.size()) == d) return d.size();
    return 0;
}

// Like dash_length, gives a length in bytes: 3 for the signs ≤ and ≥, 1 for < and >, and 0 when no
// bound sign stands at i.
std::size_t bound_length(std::string_view s, std::size_t i) {
    for (std::string_view d : {"\u2264", "\u2265", "<", ">"})
        if (s.substr(i, d.size()) == d) return d.size();
    return 0;
}

// Point and comma count as part of a word so that the tail of a longer number does not start a
// range: in "1.2.3-4" the 3 follows a point, and nothing is wrapped.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '.' || c == ','; }

}  // namespace

V f_keep_ranges(const V& in, CallArgs&, int, EvalCtx&) {
    if (v_is_markup(in)) return in;
    const std::string text = in.is_undefined() ? std::string() : text_of(in);
    std::string_view s(text);
    std::string out;
    // Everything before done has already been written to out. For "PA 120-140 A" the match runs
    // from 3 to 10: "PA " is written escaped, "120-140" goes into the span, and " A" follows after
    // the loop. Both kinds of piece are escaped, since the result is markup.
    std::size_t done = 0;
    for (std::size_t i = 0; i < s.size();) {
        const bool starts_word = i == 0 || !word_char(static_cast<unsigned char>(s[i - 1]));
        std::size_t end = 0;
        if (starts_word && std::isdigit(static_cast<unsigned char>(s[i]))) {
            std::size_t a = number_end(s, i);
            std::size_t d = spaces_end(s, a);
            if (std::size_t dl = dash_length(s, d)) {
                std::size_t b = spaces_end(s, d + dl);
                std::size_t e = number_end(s, b);
                // A digit must follow the dash and no letter may follow the second number: "10-20
                // mm" matches as "10-20", while "12 - A" and "1-2a" stay ordinary text.
                if (e > b && (e == s.size() || !std::isalpha(static_cast<unsigned char>(s[e])))) end = e;
            }
        } else if (std::size_t bl = bound_length(s, i)) {
            std::size_t b = spaces_end(s, i + bl);
            std::size_t e = number_end(s, b);
            if (e > b) end = e;
        }
        if (end == 0) {
            // Moving on by single bytes cannot split a multi-byte character, because unmatched
            // text is copied later as one slice starting at done.
            ++i;
            continue;
        }
        append_escaped(out, s.substr(done, i - done));
        out += "<span style=\"white-space:nowrap\">";
        append_escaped(out, s.substr(i, end - i));
        out += "</span>";
        // The search resumes after the range, so in "1-2-3" only "1-2" is wrapped.
        done = i = end;
    }
    append_escaped(out, s.substr(done));
    return V::own(markup(out));
}

V f_cell(const V& in, CallArgs& a, int, EvalCtx&) {
    const V* yes = arg(a, 0, "yes");
    const V* no = arg(a, 1, "no");
    const V* empty = arg(a, 2, "empty");
    // Only null and white-space text are blank; the number 0 and false count as filled in and are
    // printed.
    auto blank = [](const Value& j) {
        return j.is_null() || (j.is_string() && strip_view(j.get_ref<const std::string&>()).empty());
    };
    // Shared by single values and list items, so a true inside a list is printed with the same
    // word as one standing alone.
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
            // Blanks are skipped before the separator is added, so no stray comma appears: [true,
            // "", 5] with yes set to "Ja" gives "Ja, 5".
            if (blank(e)) continue;
            if (!out.empty()) out += ", ";
            out += word(e);
        }
        // A list holding nothing but blanks is printed like a blank field.
        if (out.empty()) return empty ? *empty : V::own(Value(""));
        return V::own(Value(std::move(out)));
    }
    // The value itself is returned, not its text, so a number stays a number and markup stays
    // markup for the next filter.
    return in;
}

const std::unordered_map<std::string, FilterFn>& filters() {
    // Built once at the first call and shared from then on. Some functions serve two names:
    // default and d, length and count, escape and e.
    static const std::unordered_map<std::string, FilterFn> table = {
        {"default", f_default}, {"d", f_default},       {"join", f_join},   {"length", f_length},
        {"count", f_length},    {"upper", f_upper},     {"lower", f_lower}, {"capitalize", f_capitalize},
        {"title", f_title},     {"trim", f_trim},       {"replace", f_replace}, {"round", f_round},
        {"int", f_int},         {"float", f_float},     {"string", f_string}, {"first", f_first},
        {"last", f_last},       {"abs", f_abs},         {"list", f_list},   {"safe", f_safe},
        {"e", f_escape},        {"escape", f_escape},   {"format", f_format}, {"cell", f_cell},
        {"keep_ranges", f_keep_ranges},
    };
    return table;
}

bool t_defined(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined(); }
bool t_undefined(const V& in, CallArgs&, int, EvalCtx&) { return in.is_undefined(); }
// A stored null is none, but a missing value is not: that one is undefined and fails this test.
bool t_none(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined() && in.get().is_null(); }
bool t_number(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined() && in.get().is_number(); }
bool t_string(const V& in, CallArgs&, int, EvalCtx&) { return stringish(in); }
bool t_mapping(const V& in, CallArgs&, int, EvalCtx&) { return !in.is_undefined() && in.get().is_object(); }
// Maps and texts count as sequences because for_each_item can walk them, and "iterable" uses the
// same test. Undefined and null give false, although a loop over them simply has no items.
bool t_sequence(const V& in, CallArgs&, int, EvalCtx&) {
    return !in.is_undefined() && (in.get().is_array() || in.get().is_object() || in.get().is_string());
}
bool t_odd(const V& in, CallArgs&, int line, EvalCtx& ctx) {
    if (in.is_undefined() || !is_int(in.get())) fail(ctx, line, "odd needs an integer");
    // The comparison is with 0 and not with 1 because -3 % 2 is -1 in C++.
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

}  // namespace tavrin::pdf::templating::detail
