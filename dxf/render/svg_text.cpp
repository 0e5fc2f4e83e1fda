/*
 * Decodes the text notations of DXF into UTF-8: %% codes, \U+ and \M+ escapes, caret codes and the
 * inline formatting of MTEXT. Two separate scanners read MTEXT: one drops the formatting and
 * returns plain lines, the other keeps it and returns paragraphs made of formatted runs. Both
 * resolve backslash codes first and pass the collected text through the %% decoder afterwards.
 * Malformed or unknown codes do not fail; their characters mostly stay in the text. The functions
 * share helpers but no state, so calls are independent of each other.
 */
#include "dxf/render/svg_text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace dxf::text {

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
    // Zero, surrogates and values above the Unicode range become the replacement character, so a
    // numeric code in a drawing can produce neither a NUL nor invalid UTF-8.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes: the top four bits go into the lead byte and six into each of the others.
        // 0x2300, the diameter sign, becomes E2 8C 80.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads n hex digits at s[i]; -1 when they are not all hex.
long read_hex(std::string_view s, std::size_t i, std::size_t n) {
    // Lets callers ask for digits right at the end of the text; too few characters count as
    // malformed.
    if (i + n > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        int h = hex_value(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

std::string decode_special_codes(std::string_view s) {
    if (s.find("%%") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs a character after the two percent signs, so a trailing "%%" is copied as it
        // stands.
        if (s[i] == '%' && i + 2 < s.size() && s[i + 1] == '%') {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 2])));
            switch (c) {
                // Each code is three characters long: i moves by two here and by one more in the
                // loop header.
                case 'd': append_utf8(out, 0xB0); i += 2; continue;
                case 'p': append_utf8(out, 0xB1); i += 2; continue;
                case 'c': append_utf8(out, 0x2300); i += 2; continue;
                case '%': out.push_back('%'); i += 2; continue;
                // Underline, overline and strike-through switches have no counterpart in a plain
                // string and are dropped.
                case 'u': case 'o': case 'k': i += 2; continue;
                default: break;
            }
            if (std::isdigit(static_cast<unsigned char>(s[i + 2]))) {
                std::size_t j = i + 2;
                std::uint32_t v = 0;
                // Reads at most three digits, so a digit after them is ordinary text: "%%1765"
                // gives the degree sign (176) followed by "5".
                while (j < s.size() && j < i + 5 && std::isdigit(static_cast<unsigned char>(s[j])))
                    v = v * 10 + static_cast<std::uint32_t>(s[j++] - '0');
                append_utf8(out, v);
                // Stops on the last digit, since the loop header adds one.
                i = j - 1;
                continue;
            }
        }
        // An unknown code gives up only its first percent sign here; the rest is scanned again and
        // ends up unchanged in the output.
        out.push_back(s[i]);
    }
    return out;
}

std::string decode_unicode_escapes(std::string_view s) {
    if (s.find('\\') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The last hex digit sits at i + 6, so the shortest match is the seven characters of
        // "\U+00B0".
        if (s[i] == '\\' && i + 6 < s.size() + 0 && (s[i + 1] == 'U' || s[i + 1] == 'u') && s[i + 2] == '+') {
            long v = read_hex(s, i + 3, 4);
            if (v >= 0) {
                append_utf8(out, static_cast<std::uint32_t>(v));
                i += 6;
                continue;
            }
        }
        // Here one character stands between the plus sign and the four hex digits, and it is not
        // checked. The eight characters become a single question mark because no code page is
        // converted here.
        if (s[i] == '\\' && i + 7 < s.size() && (s[i + 1] == 'M' || s[i + 1] == 'm') && s[i + 2] == '+' &&
            read_hex(s, i + 4, 4) >= 0) {
            out.push_back('?');
            i += 7;
            continue;
        }
        // A malformed escape loses nothing: its backslash is copied and the following characters
        // are read as plain text.
        out.push_back(s[i]);
    }
    return out;
}

// Starts with one line, so the result is never empty: empty input gives one empty line, and a
// trailing break leaves an empty last line.
std::vector<std::string> mtext_plain_lines(std::string_view s) {
    std::vector<std::string> lines(1);
    auto newline = [&] { lines.emplace_back(); };
    std::size_t i = 0;
    auto skip_to_semicolon = [&] {
        std::size_t j = s.find(';', i);
        // Without a semicolon the rest of the text counts as the argument and is dropped.
        i = j == std::string_view::npos ? s.size() : j + 1;
    };
    while (i < s.size()) {
        char c = s[i];
        // Braces only limit the reach of formats, which plain text does not have. Escaped braces
        // are handled with the backslash codes below.
        if (c == '{' || c == '}') {
            ++i;
            continue;
        }
        if (c == '\n') {
            newline();
            ++i;
            continue;
        }
        // Dropped so that a CR LF pair makes one break, not two.
        if (c == '\r') {
            ++i;
            continue;
        }
        // Only the caret forms of line feed, carriage return and tab are decoded; before another
        // character the caret stays as text.
        if (c == '^' && i + 1 < s.size()) {
            char n = s[i + 1];
            if (n == 'J' || n == 'M') {
                newline();
                i += 2;
                continue;
            }
            if (n == 'I') {
                lines.back().push_back(' ');
                i += 2;
                continue;
            }
        }
        // A backslash at the very end has no code after it and is kept as a character.
        if (c != '\\' || i + 1 >= s.size()) {
            lines.back().push_back(c);
            ++i;
            continue;
        }
        char code = s[i + 1];
        // Steps past the code letter before the switch, so the cases find their argument at s[i].
        i += 2;
        switch (code) {
            case 'P': case 'X': case 'N':
                newline();
                break;
            case '~':
                lines.back().push_back(' ');
                break;
            case '\\': case '{': case '}':
                lines.back().push_back(code);
                break;
            // These switches carry no argument; looking for a semicolon here would swallow visible
            // text.
            case 'L': case 'l': case 'O': case 'o': case 'K': case 'k':
                break;
            // Lower-case p takes an argument, while upper-case P above is a line break, so case
            // must not be folded.
            case 'A': case 'C': case 'c': case 'f': case 'F': case 'H': case 'h': case 'Q': case 'q':
            case 'T': case 't': case 'W': case 'w': case 'p':
                skip_to_semicolon();
                break;
            case 'S': {
                // Stacked text up to ';': numerator and denominator split by ^, / or #.
                std::size_t j = s.find(';', i);
                std::string_view body = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
                i = j == std::string_view::npos ? s.size() : j + 1;
                // The separators ^ and # are flattened to a slash: "\S+0.1^-0.2;" becomes
                // "+0.1/-0.2".
                for (char b : body) {
                    if (b == '^' || b == '#') {
                        lines.back().push_back('/');
                    } else if (b != '\\') {
                        lines.back().push_back(b);
                    }
                }
                break;
            }
            case 'U': case 'u':
                // i stands on the plus sign, so the sign and four digits make up the step of 5. If
                // they do not match, only the letter is shown and the rest is read as text.
                if (i < s.size() && s[i] == '+') {
                    long v = read_hex(s, i + 1, 4);
                    if (v >= 0) {
                        append_utf8(lines.back(), static_cast<std::uint32_t>(v));
                        i += 5;
                        break;
                    }
                }
                lines.back().push_back(code);
                break;
            default:
                // Unknown code: show the character, as AutoCAD does.
                lines.back().push_back(code);
                break;
        }
    }
    // Runs on finished lines, so a %% code is recognised even where a dropped format code stood
    // between its characters.
    for (auto& l : lines) l = decode_special_codes(l);
    return lines;
}

// The result is MTEXT again, not plain text: breaks come back as \P and literal backslashes and
// braces are escaped, so a second reading yields the same characters. "{\fx;A\{}\Pb" becomes
// "A\{\Pb".
std::string strip_mtext_formatting(std::string_view text) {
    std::string out;
    bool first = true;
    for (const auto& line : mtext_plain_lines(text)) {
        // Written before each line but the first, which keeps empty lines and adds no break at the
        // end.
        if (!first) out += "\\P";
        first = false;
        for (char c : line) {
            if (c == '\\' || c == '{' || c == '}') out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace dxf::text

namespace dxf::text {

std::string decode_carets(std::string_view s) {
    if (s.find('^') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '^' && i + 1 < s.size()) {
            const char n = s[i + 1];
            // A caret followed by a space is the escaped form of the caret itself.
            if (n == ' ') {
                out.push_back('^');
                ++i;
                continue;
            }
            // Maps '@'..'_' to the control characters 0..31: "^I" gives 9, a tab, and "^J" gives
            // 10. Lower-case letters lie outside the range, so "^j" stays as it is.
            if (n >= '@' && n <= '_') {
                out.push_back(static_cast<char>(n - '@'));
                ++i;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

namespace {

// A number up to ';' of a format code; `relative` is set by a trailing 'x'.
double code_number(std::string_view body, bool& relative) {
    // Written on each call, so a flag from an earlier code cannot leak into the next. "0.7x"
    // yields 0.7 with the flag set.
    relative = !body.empty() && (body.back() == 'x' || body.back() == 'X');
    if (relative) body.remove_suffix(1);
    // strtod needs a terminated string, which a view into the middle of the text is not.
    std::string tmp(body);
    char* end = nullptr;
    double v = std::strtod(tmp.c_str(), &end);
    // -1 stands for "no usable number"; the callers' range tests reject negative values and so
    // need no separate error check. Text after a valid number is ignored.
    if (end == tmp.c_str() || !std::isfinite(v)) return -1;
    return v;
}

}  // namespace

// Characters gather in pending and belong to the format on top of the stack. They must therefore
// be flushed before that format changes, the stack moves or a paragraph ends. As in the plain
// reader there is always at least one paragraph, and blank ones stay as empty lists.
std::vector<std::vector<MTextRun>> mtext_paragraphs(std::string_view s, double char_height) {
    std::vector<std::vector<MTextRun>> paragraphs(1);
    std::vector<MTextRun> formats(1);  // the format stack of { } groups; back() is current
    formats.back().height = char_height;
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        // The run takes a copy of the format, so later changes cannot reach text already stored.
        // The stack fields are cleared because this is an ordinary run.
        MTextRun r = formats.back();
        r.text = decode_special_codes(pending);
        pending.clear();
        r.stack = 0;
        r.numerator.clear();
        r.denominator.clear();
        paragraphs.back().push_back(std::move(r));
    };
    auto new_paragraph = [&] {
        flush();
        paragraphs.emplace_back();
    };
    // Changes of format close the run so far.
    auto current = [&]() -> MTextRun& {
        // Must come before the reference is handed out, otherwise text read earlier would take on
        // the new format.
        flush();
        return formats.back();
    };
    std::size_t i = 0;
    auto body_to_semicolon = [&] {
        std::size_t j = s.find(';', i);
        std::string_view body = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        i = j == std::string_view::npos ? s.size() : j + 1;
        return body;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '{') {
            flush();
            // Hostile nesting costs memory only up to a sane depth; deeper groups share a format.
            if (formats.size() < 64) formats.push_back(formats.back());
            ++i;
            continue;
        }
        if (c == '}') {
            flush();
            // The bottom entry holds the starting format and is never popped, so a surplus closing
            // brace cannot leave back() without an element.
            if (formats.size() > 1) formats.pop_back();
            ++i;
            continue;
        }
        if (c == '\n') {
            new_paragraph();
            ++i;
            continue;
        }
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\t') {
            pending.push_back(' ');
            ++i;
            continue;
        }
        if (c == '^' && i + 1 < s.size() && (s[i + 1] == 'J' || s[i + 1] == 'M' || s[i + 1] == 'I')) {
            if (s[i + 1] == 'I') pending.push_back(' ');
            else new_paragraph();
            i += 2;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            pending.push_back(c);
            ++i;
            continue;
        }
        const char code = s[i + 1];
        i += 2;
        bool relative = false;
        switch (code) {
            case 'P': case 'X': case 'N': new_paragraph(); break;
            case '~': pending.push_back(' '); break;
            case '\\': case '{': case '}': pending.push_back(code); break;
            case 'L': current().underline = true; break;
            case 'l': current().underline = false; break;
            case 'O': current().overline = true; break;
            case 'o': current().overline = false; break;
            case 'K': current().strike = true; break;
            case 'k': current().strike = false; break;
            case 'C': {
                double v = code_number(body_to_semicolon(), relative);
                MTextRun& f = current();
                // An indexed colour cancels a true colour set earlier by \c.
                f.rgb = -1;
                f.color = v >= 1 && v <= 255 ? static_cast<int>(v) : -1;  // 0 ByBlock, 256 ByLayer
                break;
            }
            case 'c': {
                double v = code_number(body_to_semicolon(), relative);
                // The bound is 24 bits of colour. A missing or bad number arrives as -1 and leaves
                // the current colour alone.
                if (v >= 0 && v <= 0xFFFFFF) current().rgb = static_cast<long>(v);
                break;
            }
            case 'H': {
                double v = code_number(body_to_semicolon(), relative);
                if (v > 0) {
                    MTextRun& f = current();
                    // A relative height multiplies the current one, so repeats add up: from 2.5,
                    // "\H0.7x;" gives 1.75 and a second one 1.225. The clamp keeps the result
                    // within a thousandth and a thousand times char_height.
                    f.height = std::clamp(relative ? f.height * v : v, char_height * 1e-3, char_height * 1e3);
                }
                break;
            }
            case 'W': {
                double v = code_number(body_to_semicolon(), relative);
                // A trailing x is accepted but makes no difference here: the number replaces the
                // width rather than multiplying it.
                if (v > 0) current().width = std::clamp(v, 0.01, 100.0);
                break;
            }
            case 'A': case 'f': case 'F': case 'Q': case 'q': case 'T': case 't': case 'p': case 'h': case 'w':
                // These formats are not kept, but their arguments must be consumed or they would
                // appear as text.
                body_to_semicolon();
                break;
            case 'S': {
                std::string_view body = body_to_semicolon();
                // Going through current() stores the text before the fraction first, which keeps
                // the runs in reading order.
                MTextRun r = current();
                r.text.clear();
                // Finds the first separator that has no backslash before it. In "1\/2/3" the slash
                // at index 2 is passed over and the one at 4 splits, giving "1/2" over "3".
                std::size_t sep = body.find_first_of("^/#");
                // Escaped separators (\/ \# \^) belong to the text.
                while (sep != std::string_view::npos && sep > 0 && body[sep - 1] == '\\')
                    sep = body.find_first_of("^/#", sep + 1);
                // Removes the backslashes only after the split, because the search above needs
                // them to tell escaped separators apart.
                auto unescape = [](std::string_view t) {
                    std::string o;
                    for (std::size_t k = 0; k < t.size(); ++k)
                        if (t[k] != '\\') o.push_back(t[k]);
                    return decode_special_codes(o);
                };
                if (sep == std::string_view::npos) {
                    r.text = unescape(body);
                } else {
                    // Keeps which separator was used, so the drawing code can tell the kinds of
                    // stack apart; the plain reader loses this.
                    r.stack = body[sep];
                    r.numerator = unescape(body.substr(0, sep));
                    r.denominator = unescape(body.substr(sep + 1));
                }
                paragraphs.back().push_back(std::move(r));
                break;
            }
            case 'U': case 'u':
                if (i < s.size() && s[i] == '+') {
                    long v = read_hex(s, i + 1, 4);
                    if (v >= 0) {
                        // Goes into pending without a flush, so an escaped character stays in the
                        // same run as its neighbours.
                        append_utf8(pending, static_cast<std::uint32_t>(v));
                        i += 5;
                        break;
                    }
                }
                pending.push_back(code);
                break;
            default:
                // Unknown code: show the character, as AutoCAD does.
                pending.push_back(code);
                break;
        }
    }
    // Text after the last break or format change is still pending at this point and would
    // otherwise be lost.
    flush();
    return paragraphs;
}

}  // namespace dxf::text
