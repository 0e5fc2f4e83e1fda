// Parser: recursive descent over the tags and expressions, building the syntax tree.
#include "backend/pdf_export/templating/internal.hpp"

#include <algorithm>

namespace tavrin::pdf::templating::detail {

namespace {

// Turns the chunks of a template into a tree of nodes and expressions. BlockParser walks the
// chunks in order: text becomes a text node, and any other chunk is tokenized into a Parser of its
// own, which reads the expression or tag in it. Parser has a method per precedence level, each
// building on the next tighter one, from the conditional down to literals and names. When a tag
// ends or divides a block, its half-read Parser is handed back through stop_parser_, so that the
// block's method can read the rest of the tag. A syntax error throws TemplateError, which ends the
// parse.
class Parser {
public:
    // Keeps a reference to the template name, so that string must outlive the parser. The token
    // list needs at least one entry and Tok::End as its last: peek() and at_end() rest on that.
    Parser(const std::string& tname, std::vector<Tok> toks) : tname_(tname), toks_(std::move(toks)) {}

    // Every recursive descent passes through a DepthGuard, so that nesting (brackets, lists,
    // calls, "not not ...", "- - ...") stays far from the end of the stack.
    // One bracket level costs three guards (expression, not, unary): about 60 brackets.
    static constexpr int kMaxDepth = 180;
    // Holds one level for as long as it is in scope; the destructor gives it back on every return
    // path. Level 180 still passes, level 181 throws.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxDepth)
                p.error("expression nested too deeply");
        }
        ~DepthGuard() { --p.depth_; }
    };

    // Entry point for tags and for what stands inside brackets, lists, maps and call arguments. It
    // stops at the first token it can't use, so callers that need the whole chunk consumed must
    // follow with expect_end().
    ExprP parse_expression() {
        DepthGuard guard(*this);
        return parse_cond();
    }

    // Looking past the end yields the last token again, so callers may look ahead without a bounds
    // check.
    const Tok& peek(std::size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
    bool at_end() const { return peek().kind == Tok::End; }
    // The kind is compared as well, so a string literal containing "|" is not taken for the
    // operator.
    bool is_op(const char* op, std::size_t ahead = 0) const {
        return peek(ahead).kind == Tok::Op && peek(ahead).text == op;
    }
    bool is_name(const char* n, std::size_t ahead = 0) const {
        return peek(ahead).kind == Tok::Name && peek(ahead).text == n;
    }
    // Stays on the last token once it gets there, so at_end() remains true however often this is
    // called. The reference points into toks_, which the parse never changes, so it stays valid
    // after further calls.
    const Tok& next() {
        const Tok& t = peek();
        if (pos_ < toks_.size() - 1) ++pos_;
        return t;
    }
    // Reports the line of the current token. Code that notices a problem after reading on, such as
    // the filter lookup, throws TemplateError with a saved line instead.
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
    // Rejects leftovers, such as the `b` in `a b`, which parse_expression() leaves unread.
    void expect_end() {
        if (!at_end()) unexpected();
    }

private:
    ExprP make(Expr::Kind k, int line) { return std::make_unique<Expr>(k, line); }

    // Children are stored as condition, value, alternative, the order in which the renderer reads
    // them, not the source order. The alternative is parsed by recursion, so `a if b else c if d
    // else e` groups as `a if b else (c if d else e)`.
    ExprP parse_cond() {
        ExprP e = parse_or();
        // A conditional without `else` may be followed by another `if`: in `a if b if c` the first
        // result becomes the value of the second.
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
    // Operators of one level fold to the left: `a or b or c` becomes `(a or b) or c`. Operands
    // come from the tighter level, so `a or b and c` groups as `a or (b and c)`. The and, concat,
    // add and mul levels use the same scheme.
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
    // Sits above comparison, so `not a in b` negates the whole `a in b`.
    ExprP parse_not() {
        DepthGuard guard(*this);
        if (is_name("not")) {
            ExprP n = make(Expr::Not, next().line);
            n->kids.push_back(parse_not());
            return n;
        }
        return parse_compare();
    }
    // Comparisons fold to the left like arithmetic: `a < b < c` is `(a < b) < c`, so the second
    // comparison receives a boolean.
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
                // `not in` is two tokens: this takes `not`, and the shared next() below takes
                // `in`. The look-ahead in the condition leaves a `not` without `in` unread.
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
    // `~` binds looser than `+`, so `a ~ b + c` joins a with the sum.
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
            // Must be read before next() moves on, because peek() then shows the right operand.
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
    // A sign applies to the operand with its postfixes, filters and tests already attached: `-x|f`
    // is `-(x|f)`. Multiplication takes its operands from here, so `a * b|f` filters b alone.
    ExprP parse_unary() {
        DepthGuard guard(*this);
        if (is_op("-") || is_op("+")) {
            bool neg = peek().text == "-";
            ExprP n = make(neg ? Expr::Neg : Expr::Pos, next().line);
            n->kids.push_back(parse_unary());
            return n;
        }
        ExprP e = parse_postfix(parse_primary());
        e = parse_filters(std::move(e));
        // Tests are read after filters, so `x|f is t` tests the filtered value.
        while (is_name("is")) {
            int line = next().line;
            bool negate = false;
            if (is_name("not")) {
                next();
                negate = true;
            }
            std::string name = expect_name();
            // The lookup happens while parsing, so an unknown test fails even in a branch that
            // would not be rendered. The function found is stored in the node, and rendering needs
            // no lookup by name.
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
    // Each filter wraps the expression so far: `x|f|g` applies g to the result of f. The input is
    // kids[0] and positional arguments follow it, which is why the renderer evaluates arguments
    // from index 1.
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
    // Adds the arguments to an existing node. A name directly followed by `=` marks a keyword
    // argument; these must come last, so `f(a=1, 2)` fails. A trailing comma is accepted, since
    // `)` is tested before each argument.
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
    // Reads one operand. The words for constants are recognised here before variables, so a
    // context entry called `true` or `None` can't be reached by its bare name.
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
                // The comma makes the list, not the brackets: `()` is an empty list, `(a)` is just
                // a, and `(a,)` is a list of one.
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
                    // Testing for `]` before each element allows both `[]` and a trailing comma,
                    // as in `[1, 2,]`.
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
                        // A key is a full expression: `{a: 1}` uses the value of the variable a.
                        // Whether it is a string can only be checked when it is evaluated.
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
    // Folds each `.name`, `.0`, `[...]` and `(...)` onto the operand from left to right, so
    // `a.b[0].c()` calls c on the item `a.b[0]`.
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
                // The Attr node is dissolved into the call: its object becomes kids[0] and its
                // name the method name, so `a.b(1)` holds the children a and 1. `f(1)` and
                // `a.b()()` are refused, since a variable or a call stands before the bracket.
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
    int depth_ = 0;
};

// Reads nested blocks by recursion: parse_body() and the methods for `if` and `for` call one
// another and advance the same pos_, so a block's chunks are used up when its method returns.
class BlockParser {
public:
    BlockParser(const std::string& tname, std::vector<Chunk> chunks) : tname_(tname), chunks_(std::move(chunks)) {}

    // Without stop keywords the body runs to the last chunk, and a stray closing tag ends in the
    // "unexpected" error.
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
            // Checked before the tag names, since `else` and its like would otherwise be reported
            // as unexpected. An `elif` directly in a `for` body is not in that body's list, so it
            // is an error there even within an outer `if`.
            if (std::find(stops.begin(), stops.end(), kw) != stops.end()) {
                stop = kw;
                // Parser has a reference member and can't be assigned, so a new one is built from
                // the moved one. That destroys the Parser of the previous stop tag.
                stop_parser_ = std::make_unique<Parser>(std::move(p));
                stop_line_ = line;
                return body;
            }
            if (kw == "if") body.push_back(parse_if(p, line));
            else if (kw == "for") body.push_back(parse_for(p, line));
            else if (kw == "set") body.push_back(parse_set(p, line));
            else if (kw == "include") body.push_back(parse_include(p, line));
            else if (kw == "endif" || kw == "endfor" || kw == "elif" || kw == "else" || kw == "endraw")
                throw TemplateError(tname_, line, fmt::format("unexpected '{}'", kw));
            else throw TemplateError(tname_, line, fmt::format("unknown tag '{}'", kw));
        }
        // The chunks ran out inside a block. The innermost open block is on top of the stacks, and
        // the closing keyword must stand last in `stops` for the message to name it: an open `if`
        // gives "expected 'endif'".
        if (!stops.empty()) {
            throw TemplateError(tname_, open_line_.empty() ? 0 : open_line_.back(),
                                fmt::format("'{}' is never closed (expected '{}')", open_kw_.back(), stops.back()));
        }
        return body;
    }

    // Each round pairs the pending condition with the body after it, and `elif` supplies the
    // condition for the next round. After `else` only `endif` is a stop, so a second `else` or a
    // late `elif` fails.
    Node parse_if(Parser& p, int line) {
        Node n(Node::If, line);
        ExprP cond = p.parse_expression();
        p.expect_end();
        // Pushed before the body is read, so that parse_body() can name this block if it is never
        // closed. The pops at the end must match.
        open_kw_.push_back("if");
        open_line_.push_back(line);
        while (true) {
            std::string stop;
            Body b = parse_body({"elif", "else", "endif"}, stop);
            n.branches.emplace_back(std::move(cond), std::move(b));
            // Has to be read to its end before the next parse_body() call, which replaces the
            // object behind this reference.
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

    // Takes one or two target names. The `else` body is for a loop that has nothing to iterate.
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

    Node parse_include(Parser& p, int line) {
        Node n(Node::Include, line);
        n.expr = p.parse_expression();
        p.expect_end();
        return n;
    }

    Node parse_set(Parser& p, int line) {
        Node n(Node::Set, line);
        n.targets.push_back(p.expect_name());
        // The renderer searches variables before its own loop state, so a variable of this name
        // would hide that state.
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
    // Keyword and line of each block still open, outermost first; both lists grow and shrink
    // together.
    std::vector<std::string> open_kw_;
    std::vector<int> open_line_;
};

}  // namespace

Body parse_body(const std::string& tname, std::vector<Chunk> chunks) {
    BlockParser bp(tname, std::move(chunks));
    return bp.parse_template();
}

}  // namespace tavrin::pdf::templating::detail
