// Renderer: walks the syntax tree, evaluating expressions by reference into the context.
#include "backend/pdf_export/templating/internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

namespace tavrin::pdf::templating::detail {

// Walks the parsed tree and appends the rendered text to one output string. render() handles a
// body node by node and eval() works out the expressions in it; both recurse into nested parts.
// Values travel as V, which is undefined, owns its value or refers to one held elsewhere; what is
// read out of an owned value is copied, because the owner may die with the expression. Names are
// searched in the variable frames from the innermost outwards, then as `loop`, then in the
// context. A loop pushes a frame and a loop state together, while an include runs in the frames of
// its caller.
V lookup_attr(const V& base, std::string_view name) {
    if (base.is_undefined()) return V();
    const Value& j = base.get();
    // An attribute of anything but a map is undefined and not an error, so with b missing, `a.b.c`
    // is undefined too and prints nothing.
    if (!j.is_object()) return V();
    auto it = j.find(name);
    if (it == j.end()) return V();
    // The entry lies inside base. If base owns its value, a reference would dangle once base is
    // gone, hence the copy.
    return base.is_ref() ? V::ref(*it) : V::own(*it);
}

// Never throws for a missing entry or an unsuitable key: both give undefined.
V lookup_item(const V& base, const V& key) {
    if (base.is_undefined() || key.is_undefined()) return V();
    const Value& j = base.get();
    const Value& k = key.get();
    if (j.is_object()) {
        if (!k.is_string()) {
            // Map keys are strings, so an integer is looked up in decimal form: `m[0]` and `m.0`
            // find the entry "0".
            if (k.is_number_integer()) return lookup_attr(base, std::to_string(k.get<std::int64_t>()));
            return V();
        }
        return lookup_attr(base, k.get_ref<const std::string&>());
    }
    if ((j.is_array() || j.is_string()) && k.is_number_integer()) {
        std::int64_t i = k.get<std::int64_t>();
        if (j.is_string()) {
            // Decoded first so that the index counts code points and not bytes; a multi-byte
            // character is returned whole.
            std::vector<char32_t> cps = decode_utf8(j.get_ref<const std::string&>());
            std::int64_t n = static_cast<std::int64_t>(cps.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) return V();
            std::string s;
            encode_utf8(s, cps[static_cast<std::size_t>(i)]);
            return V::own(s);
        }
        std::int64_t n = static_cast<std::int64_t>(j.size());
        // Negative indexes count from the end. With three elements, -1 becomes 2, while -4 becomes
        // -1 and is out of range, which gives undefined.
        if (i < 0) i += n;
        if (i < 0 || i >= n) return V();
        const Value& e = j[static_cast<std::size_t>(i)];
        return base.is_ref() ? V::ref(e) : V::own(e);
    }
    return V();
}

namespace {

// Position of a running loop. The length is fixed before the first round, which lets `last` and
// `revindex` be computed at any point.
struct LoopState {
    std::size_t index0;
    std::size_t length;
};

struct Frame {
    std::deque<std::pair<std::string, V>> vars;  // deque: slots never move while refs exist
};

class Renderer {
public:
    // The name, context and loader are kept as references and must outlive the renderer. The first
    // frame holds variables set outside any loop; set_var() relies on there being one.
    Renderer(const std::string& tname, const Value& context, const Template::Loader& loader)
        : tname_(tname), context_(context), ectx_{tname}, loader_(loader) {
        frames_.emplace_back();
    }

    // Used for the whole template as well as for branches, loop bodies and includes. Text is
    // appended as it is produced, so what was written before an exception stays in `out`.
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
                    // Undefined prints nothing. Markup is written as it is; any other value is
                    // turned into text and escaped.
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
                    // The first branch that holds is rendered, and later conditions are not
                    // evaluated. No frame is pushed, so a variable set inside an `if` remains
                    // visible after it.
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
                case Node::Include: render_include(n, out); break;
            }
        } catch (const TemplateError&) {
            // Passes through unchanged to keep the more exact line it carries. Other exceptions,
            // for instance from the JSON library, get the line of this node.
            throw;
        } catch (const std::exception& e) {
            throw TemplateError(tname_, n.line, e.what());
        }
    }

    // Writes to the innermost frame only. Inside a loop, `set total = total + x` therefore creates
    // or changes a variable of that loop, and an outer `total` keeps its value. The copy is made
    // before the slot is replaced, as in `set x = x.y` the value lies inside the old x.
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
        // Only the plain call without arguments takes the direct path; anything else is evaluated
        // as a normal expression.
        bool items_call = it.kind == Expr::Call && it.name == "items" && it.kids.size() == 1 && it.kwargs.empty();
        V seq = eval(items_call ? *it.kids[0] : it);  // lives for the whole loop: items refer into it
        // An undefined or null base counts as empty and gets the `else` body; any other value that
        // isn't a map is an error. eval_call() also answers undefined for a method on undefined or
        // null.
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
        // Undefined, null and empty input end up here, so seq is known to be defined below. The
        // `else` body runs in the enclosing frame, and what it sets outlives the loop.
        if (length == 0) {
            render(n.else_body, out);
            return;
        }
        // Two names need a list of pairs or a direct items() call. `for k, v in m` over a
        // non-empty map fails here, as does a text.
        if (n.targets.size() == 2 && !items_call && !(seq.get().is_array())) {
            fail(ectx_, n.line, "cannot unpack the items of this loop into two names");
        }
        // Pushed only now, after seq was evaluated, so `for x in x` reads the outer x. A `set` in
        // the body goes to this frame and so can't replace the outer variable that seq may refer
        // to.
        frames_.emplace_back();
        loops_.push_back({0, length});
        auto& vars = frames_.back().vars;
        vars.emplace_back(n.targets[0], V());
        if (n.targets.size() == 2) vars.emplace_back(n.targets[1], V());
        auto bind = [&](V first, V second) {
            // The loop body may `set` the loop variables; reset the slots every round.
            auto& vs = frames_.back().vars;
            // Cuts the frame back to the loop targets, so a variable set in one round is gone in
            // the next. The targets are then rebound by name.
            vs.resize(n.targets.size(), {std::string(), V()});
            vs[0] = {n.targets[0], std::move(first)};
            if (n.targets.size() == 2) vs[1] = {n.targets[1], std::move(second)};
        };
        // The frame and loop state must come off on failure too, otherwise the stacks would no
        // longer match the loops that are running.
        try {
            const Value& j = seq.get();
            std::size_t i = 0;
            if (j.is_object()) {
                for (auto e = j.begin(); e != j.end(); ++e, ++i) {
                    loops_.back().index0 = i;
                    V val = seq.is_ref() ? V::ref(e.value()) : V::own(e.value());
                    // Iterating a map itself yields its keys; the value is used only with items().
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

    // Searches the innermost frame first, so loop variables hide outer ones and the context. The
    // result refers into the slot instead of copying the value. A variable holding undefined still
    // ends the search: after `set x = missing`, x is undefined even if the context has an x.
    V lookup_var(const std::string& name) {
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            for (auto s = f->vars.rbegin(); s != f->vars.rend(); ++s)
                if (s->first == name) return s->second.is_undefined() ? V() : V::ref(s->second.get());
        if (name == "loop" && !loops_.empty()) {
            const LoopState& l = loops_.back();
            // Built only when `loop` is used as a value, for instance in `loop["index"]`; eval()
            // sends `loop.index` to loop_attr(). In the third of five rounds index0 is 2, index 3,
            // revindex 3 and revindex0 2.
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

    // Gives single fields without building the map. The names and values must agree with the map
    // in lookup_var(). Needs a running loop, which is_loop_var() has checked.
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

    // A `for` target may itself be called `loop`. Such a variable wins, as it does in
    // lookup_var(), so the shortcut must not be taken then.
    bool is_loop_var(const Expr& e) const {
        if (e.kind != Expr::Var || e.name != "loop" || loops_.empty()) return false;
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            for (const auto& s : f->vars)
                if (s.first == "loop") return false;
        return true;
    }

    // For calls, filters and tests kids[0] is the subject, so they pass 1 as `first`. Positional
    // arguments are evaluated before keyword ones.
    CallArgs eval_args(const Expr& e, std::size_t first) {
        CallArgs a;
        for (std::size_t i = first; i < e.kids.size(); ++i) a.pos.push_back(eval(*e.kids[i]));
        for (const auto& [k, x] : e.kwargs) a.kw.emplace_back(k, eval(*x));
        return a;
    }

    // Evaluates one expression. The result may refer into the syntax tree, the context, a variable
    // slot or a running loop's sequence, so it must be used while those still exist.
    V eval(const Expr& e) {
        switch (e.kind) {
            case Expr::Literal: return V::ref(e.literal);
            case Expr::Var: return lookup_var(e.name);
            case Expr::Attr:
                // Tested on the unevaluated node, which avoids creating the whole `loop` map for a
                // single field.
                if (is_loop_var(*e.kids[0])) return loop_attr(e.name, e.line);
                return lookup_attr(eval(*e.kids[0]), e.name);
            case Expr::Item: {
                V base = eval(*e.kids[0]);
                V key = eval(*e.kids[1]);
                // base dies at the end of this case, so the result leaves as an owned value.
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
                // With a referenced input the result may still point into an argument, which dies
                // with `a`. One owned argument is enough to force a copy.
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
                // Integers and booleans are negated as integers, other numbers as doubles.
                if (is_int(x.get()) || x.get().is_boolean()) return V::own(-inum(x.get()));
                return V::own(-num(x.get()));
            }
            // `and` and `or` return one of their operands and not a boolean, and leave the right
            // one unevaluated when the left decides: `a or b` gives a itself if it is truthy.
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
                // The third child is null when the source had no `else`; the result is then
                // undefined.
                return e.kids[2] ? eval(*e.kids[2]) : V();
            }
            case Expr::List: {
                Value arr = Value::array();
                for (const auto& k : e.kids) {
                    V v = eval(*k);
                    // A JSON array has no undefined, so such elements are stored as null and keep
                    // their position. Map values below are treated the same way.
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
                    // A repeated key overwrites the earlier entry, so the last one wins.
                    obj[text_of(k)] = v.is_undefined() ? Value() : v.take();
                }
                return V::own(std::move(obj));
            }
            case Expr::Bin: return eval_bin(e);
        }
        return V();
    }

    // Undefined equals only undefined, not null. Markup and plain strings are compared by their
    // text, without escaping either.
    bool equal(const V& a, const V& b) {
        if (a.is_undefined() || b.is_undefined()) return a.is_undefined() && b.is_undefined();
        const Value& x = a.get();
        const Value& y = b.get();
        bool xm = is_markup(x), ym = is_markup(y);
        if (xm || ym) {
            if ((xm || x.is_string()) && (ym || y.is_string())) return text_of(a) == text_of(b);
            return false;
        }
        // The JSON library treats a boolean and a number as different types; this makes `true ==
        // 1` hold.
        if (x.is_boolean() && y.is_number()) return num(x) == num(y);
        if (y.is_boolean() && x.is_number()) return num(x) == num(y);
        return x == y;
    }

    // Returns -1, 0 or 1. Undefined operands and mixed kinds, such as a string and a number,
    // throw.
    int compare(const V& a, const V& b, int line) {
        if (!a.is_undefined() && !b.is_undefined()) {
            const Value& x = a.get();
            const Value& y = b.get();
            if (is_num(x) && is_num(y)) {
                // Two integers are compared without conversion, since a double can't tell
                // 9007199254740992 from 9007199254740993.
                if (is_int(x) && is_int(y)) {
                    auto p = inum(x), q = inum(y);
                    return p < q ? -1 : p > q ? 1 : 0;
                }
                double p = num(x), q = num(y);
                return p < q ? -1 : p > q ? 1 : 0;
            }
            if (stringish(a) && stringish(b)) {
                // Strings are ordered byte by byte: "10" comes before "9", and "Z" before "a".
                int c = text_of(a).compare(text_of(b));
                return c < 0 ? -1 : c > 0 ? 1 : 0;
            }
        }
        fail(ectx_, line, fmt::format("cannot compare {} with {}", type_name(a), type_name(b)));
    }

    // A missing or null container holds nothing, so `in` gives false and `not in` gives true.
    bool contains(const V& container, const V& item, int line) {
        if (container.is_undefined() || container.get().is_null()) return false;
        const Value& c = container.get();
        if (c.is_string() || is_markup(c)) {
            if (!stringish(item)) fail(ectx_, line, fmt::format("'in <string>' needs a string on the left, not {}", type_name(item)));
            // This is a substring search, so an empty item is found in any text.
            return text_of(container).find(text_of(item)) != std::string::npos;
        }
        if (c.is_array()) {
            // Uses equal(), so `1 in [true]` holds as well.
            for (const auto& e : c)
                if (equal(V::ref(e), item)) return true;
            return false;
        }
        if (c.is_object()) {
            // Only keys are searched. Unlike lookup_item(), an integer is not converted to text
            // here and gives false.
            if (!stringish(item)) return false;
            return c.contains(text_of(item));
        }
        fail(ectx_, line, fmt::format("'in' needs a list, map or string on the right, not {}", type_name(container)));
    }

    // Handles the numeric operators, plus `+` for two texts or two lists. `sym` serves the error
    // message only.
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
                // If one side is markup the result is markup, so the plain side has to be escaped
                // now; it would not be escaped again on output.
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
        // Booleans count as integers. A single floating-point operand makes the whole calculation
        // use doubles.
        bool ints = (is_int(x) || x.is_boolean()) && (is_int(y) || y.is_boolean());
        switch (op) {
            case BinOp::Add: return ints ? V::own(inum(x) + inum(y)) : V::own(num(x) + num(y));
            case BinOp::Sub: return ints ? V::own(inum(x) - inum(y)) : V::own(num(x) - num(y));
            case BinOp::Mul: return ints ? V::own(inum(x) * inum(y)) : V::own(num(x) * num(y));
            case BinOp::Div:
                if (num(y) == 0.0) fail(ectx_, line, "division by zero");
                // `/` always gives a double: 7 / 2 is 3.5 and 4 / 2 is 2.0.
                return V::own(num(x) / num(y));
            case BinOp::FloorDiv:
                // Must come before the integer path, where dividing by zero is undefined
                // behaviour.
                if (num(y) == 0.0) fail(ectx_, line, "division by zero");
                if (ints) {
                    auto p = inum(x), q = inum(y);
                    auto r = p / q;
                    // C++ division rounds towards zero, while `//` rounds down. For -7 // 2, p / q
                    // is -3 with a remainder and the signs differ, so r becomes -4; -8 // 2 has no
                    // remainder and stays -4.
                    if ((p % q != 0) && ((p < 0) != (q < 0))) --r;
                    return V::own(r);
                }
                return V::own(std::floor(num(x) / num(y)));
            case BinOp::Mod:
                if (num(y) == 0.0) fail(ectx_, line, "modulo by zero");
                if (ints) {
                    auto p = inum(x), q = inum(y);
                    auto r = p % q;
                    // Gives the result the sign of the divisor, which matches the rounding of
                    // `//`. For -7 % 2 the C++ remainder -1 becomes 1, and 2 * -4 + 1 is -7 again.
                    // For 7 % -2 it turns 1 into -1.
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

    // Both operands are always evaluated, left first; the short-circuiting `and` and `or` are
    // separate node kinds.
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
            // The operands are swapped, as contains() takes the container first and it stands on
            // the right in the source.
            case BinOp::In: return V::own(contains(b, a, e.line));
            case BinOp::NotIn: return V::own(!contains(b, a, e.line));
            // Unlike `+`, `~` accepts values of different kinds and joins them as text. Once
            // either side is markup, the other is escaped and the result is markup.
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

    // Methods are chosen by name at render time from the kind of the base, so an unknown one fails
    // only when the call is reached. Arguments are evaluated first and can raise an error even if
    // the base is undefined.
    V eval_call(const Expr& e) {
        V base = eval(*e.kids[0]);
        CallArgs a = eval_args(e, 1);
        const std::string& m = e.name;
        if (base.is_undefined()) return V();  // calling into undefined stays undefined
        const Value& j = base.get();
        // Keeps a reference only if base is one too; a child of an owned base would not survive
        // the return.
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
                // The default lives in the local `a`, so an owned one is moved into a new value,
                // while a reference points elsewhere and can be passed on. Without a default a
                // missing key gives null, not undefined.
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
                // compare() limits the range to the end of s, so a shorter s simply compares
                // unequal.
                return V::own(s.compare(0, p.size(), p) == 0 && s.size() >= p.size());
            }
            if (m == "endswith") {
                if (a.pos.empty()) fail(ectx_, e.line, "endswith() needs an argument");
                std::string p = text_of(a.pos[0]);
                // The size test must come first: with a longer p the subtraction would wrap around
                // and compare() would throw.
                return V::own(s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
            }
            if (m == "replace") {
                if (a.pos.size() < 2) fail(ectx_, e.line, "replace() needs two arguments");
                return text_result(base, replace_all(s, text_of(a.pos[0]), text_of(a.pos[1])));
            }
            if (m == "split") {
                Value arr = Value::array();
                // Without a separator, runs of white space divide the text and no empty pieces
                // arise: " a  b " gives "a" and "b", and an empty text gives an empty list.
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
                    // An empty separator would be found at p each time without moving it forward,
                    // and the loop would never end.
                    if (sep.empty()) fail(ectx_, e.line, "split() separator is empty");
                    std::size_t p = 0;
                    while (true) {
                        std::size_t hit = s.find(sep, p);
                        // Empty pieces are kept here: "a,,b" split at "," gives "a", "" and "b",
                        // and an empty text gives one empty piece.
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

    // The included template is rendered by this same renderer, so it sees the current variables
    // and `loop`, and its top-level `set` changes the frame of the including template.
    void render_include(const Node& n, std::string& out) {
        const std::string name = text_of(eval(*n.expr));
        if (!loader_) fail(ectx_, n.line, fmt::format("cannot include '{}' without a template environment", name));
        // A template that includes itself (directly or not) would never end.
        if (include_depth_ >= 16) fail(ectx_, n.line, fmt::format("includes nested too deeply at '{}'", name));
        // Held until rendering is done, because evaluated literals refer into the tree of this
        // template. Variables it sets are owned copies and remain valid afterwards.
        std::shared_ptr<const Template> t = loader_(name);
        ++include_depth_;
        render(template_body(*t), out);
        --include_depth_;
    }

    const std::string& tname_;
    const Value& context_;
    EvalCtx ectx_;
    const Template::Loader& loader_;
    // Number of includes now running. Sixteen may be nested; the seventeenth is refused.
    int include_depth_ = 0;
    // A deque, so pushing and popping a loop's frame leaves the others in place, and references
    // into their slots stay valid.
    std::deque<Frame> frames_;
    // One entry per running loop, innermost last; frames_ has one more entry, for the top level.
    std::vector<LoopState> loops_;
};

}  // namespace

// Uses a new Renderer for each call, so variables set in one rendering don't reach the next. The
// text is appended to what `out` already holds.
void render_body(const std::string& tname, const Value& context, const Body& body, std::string& out,
                 const Template::Loader& loader) {
    Renderer r(tname, context, loader);
    r.render(body, out);
}

}  // namespace tavrin::pdf::templating::detail
