// Lexer: the source split into text, {{ }} and {% %} chunks, and expressions into tokens.
#include "backend/pdf_export/templating/internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavrin::pdf::templating::detail {

// Counts line feeds, so a text without any gives 0 and the result can be added straight to a line
// number.
int count_lines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::vector<Chunk> split_chunks(const std::string& tname, std::string_view src) {
    // The chunks hold views into src, not copies, so the source text must stay alive and unchanged
    // for as long as they are used.
    std::vector<Chunk> chunks;
    int line = 1;
    std::size_t pos = 0;
    bool strip_next_text = false;

    // Adds the text between two tags, trimmed on the side where a tag carries a "-". The left trim
    // is asked for by the tag before, through strip_next_text, which is used up here; the right
    // trim comes from the tag that follows. Text that ends up empty adds no chunk.
    auto add_text = [&](std::string_view text, int at_line, bool strip_right_end) {
        if (strip_next_text) {
            while (!text.empty() && is_space(text.front())) {
                // Line breaks trimmed away still count, so the chunk's line is where its remaining
                // text starts.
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
        // A brace opens a tag only when followed by {, % or #. In a style rule such as
        // a{color:red} the brace is plain text and the search goes on.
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
        // The comparison keeps a single dash from being counted twice: in {{-}} it was already
        // taken as the left one, so close equals body_start and the content is empty instead of
        // having a negative length.
        bool strip_right = close > body_start && src[close - 1] == '-';
        std::string_view content = src.substr(body_start, close - body_start - (strip_right ? 1 : 0));

        // {% raw %}...{% endraw %} passes its content through untouched.
        if (kind == '%' && strip_view(content) == "raw") {
            add_text(text, text_line, strip_left);
            std::size_t search = close + 2;
            std::size_t end_tag = std::string_view::npos, end_close = 0;
            bool end_strip_left = false, end_strip_right = false;
            while (true) {
                // Tags inside the raw block are only looked at to find endraw; others are skipped
                // and stay part of the raw text.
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
            // The order matters, as add_text uses up the flag: first the dash at the end of the
            // raw tag trims the start of the raw text, then the dash of the endraw tag is set for
            // the text after the block.
            strip_next_text = strip_right;
            std::string_view raw = src.substr(close + 2, end_tag - close - 2);
            add_text(raw, tag_line + count_lines(src.substr(open, close + 2 - open)), end_strip_left);
            // Counted afresh from the opening tag to the end of the endraw tag, since add_text
            // does not advance line.
            line = tag_line + count_lines(src.substr(open, end_close + 2 - open));
            strip_next_text = end_strip_right;
            pos = end_close + 2;
            continue;
        }

        add_text(text, text_line, strip_left);
        // A comment adds no chunk, but its line breaks are counted below and its dashes still trim
        // the text around it.
        if (kind != '#') chunks.push_back({kind == '{' ? Chunk::Var : Chunk::Block, content, tag_line});
        line += count_lines(src.substr(open, close + 2 - open));
        // Set only after the text before this tag was added, or that text would be trimmed in
        // place of the one after it.
        strip_next_text = strip_right;
        pos = close + 2;
    }
    return chunks;
}

// ---------------------------------------------------------------------------------------------
// Expression tokens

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
            // A point belongs to the number only when a digit follows, so items.0.name gives the
            // integer 0 and then a separate point.
            if (j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
                is_float = true;
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                // k looks ahead without moving j: unless digits follow the e, it is left for the
                // next token, and "2em" becomes 2 and the name em.
                std::size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    is_float = true;
                    j = k;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
                }
            }
            std::string digits;
            // Underscores only group digits and are dropped before the conversion: 1_000 is read
            // as 1000.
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
            // A string may span lines, so its token and the error for a missing quote both report
            // the line of the opening quote.
            int start_line = line;
            while (true) {
                if (j >= s.size()) throw TemplateError(tname, start_line, "unterminated string literal");
                char d = s[j];
                if (d == c) break;
                if (d == '\n') ++line;
                if (d == '\\' && j + 1 < s.size()) {
                    // The character after a backslash is consumed together with it, so an escaped
                    // quote does not end the string.
                    char e = s[++j];
                    switch (e) {
                        case 'n': out += '\n'; break;
                        case 't': out += '\t'; break;
                        case 'r': out += '\r'; break;
                        case '\\': out += '\\'; break;
                        case '\'': out += '\''; break;
                        case '"': out += '"'; break;
                        // An unknown escape keeps its backslash: \d stays as these two characters.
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
        // The two-character operators stand first because the first match wins; otherwise <= would
        // be read as < and =.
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
        // A lone ! ends here, as it is an operator only as part of !=.
        if (!matched) throw TemplateError(tname, line, fmt::format("unexpected character '{}'", c));
    }
    // The closing End token carries the last line, so an error about an expression that stops too
    // early can still name a place.
    toks.push_back({Tok::End, "", {}, line});
    return toks;
}

}  // namespace tavrin::pdf::templating::detail
