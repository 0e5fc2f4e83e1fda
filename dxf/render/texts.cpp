// TEXT, ATTRIB and MTEXT drawn as glyph outlines of the style's font.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "dxf/render/svg_text.hpp"

namespace dxf::svg::detail {

// Lays out single-line and paragraph text and draws it as filled glyph outlines. Both draw methods
// pick the font by style name, turn UTF-8 into code points and measure widths in em units, which
// height divided by cap height converts to drawing units. They set the fill style on the canvas
// before glyph_run appends outlines through a matrix. Paragraph text is first wrapped into lines,
// then given baselines, then drawn, because the vertical placement depends on the final lines and
// their heights. Fonts are kept per style name in fonts_.
std::shared_ptr<const font::Font> Renderer::font_for(std::string_view style_name) {
    auto it = fonts_.find(style_name);
    if (it != fonts_.end()) return it->second;
    const TextStyle* st = find_text_style(style_name);
    auto f = font::FontManager::instance().find(st ? std::string_view(st->font) : std::string_view());
    // A null result is stored too, so a style without a font is looked up once and the callers'
    // null checks handle it from then on.
    fonts_.emplace(std::string(style_name), f);
    return f;
}

// Works in em units: pen moves along the baseline by each glyph's advance, and m does the scaling,
// slant and placement. The caller must have set the canvas style already.
void Renderer::glyph_run(const font::Font& f, const std::u32string& line, const Matrix& m) {
    double pen = 0;
    for (char32_t ch : line) {
        const font::GlyphOutline& g = f.glyph(ch);
        canvas_.work();
        // k walks the flat coordinate array alongside the ops: M and L take one point (2 numbers),
        // Q takes control and end point (4), Z takes none. A wrong step here would shift the rest
        // of the glyph.
        std::size_t k = 0;
        for (char op : g.ops) {
            switch (op) {
                case 'M': canvas_.move_to(m.apply(P{g.pts[k] + pen, g.pts[k + 1]})); k += 2; break;
                case 'L': canvas_.line_to(m.apply(P{g.pts[k] + pen, g.pts[k + 1]})); k += 2; break;
                case 'Q':
                    canvas_.quad_to(m.apply(P{g.pts[k] + pen, g.pts[k + 1]}), m.apply(P{g.pts[k + 2] + pen, g.pts[k + 3]}));
                    k += 4;
                    break;
                case 'Z': canvas_.close(); break;
                default: break;
            }
        }
        pen += g.advance;
    }
}

void Renderer::draw(const Entity& e, const Text& t, const Context& ctx) {
    // Decoding comes before the filter below, so control characters that it yields are filtered as
    // well.
    std::string content = text::decode_special_codes(t.text);
    // Control characters (from caret codes) have no glyph: a tab is a space, the rest is dropped.
    std::erase_if(content, [](char c) { return c != '\t' && static_cast<unsigned char>(c) < 0x20; });
    std::replace(content.begin(), content.end(), '\t', ' ');
    if (content.empty()) return;
    auto f = font_for(t.style);
    if (!f) return;
    double height = t.height;
    // Written as a negated test so that NaN also falls back, first to the style's height and then
    // to 1.
    if (!(height > 0)) {
        const TextStyle* st = find_text_style(t.style);
        height = st && st->height > 0 ? st->height : 1.0;
    }
    std::u32string line = font::utf8_to_u32(content);
    double wf = t.width_factor > 0 ? t.width_factor : 1.0;
    double s = height / f->cap_height();          // em -> drawing units
    double natural = f->text_width(line) * s * wf;  // drawing units
    double rotation = t.rotation;
    P anchor = pt(t.insert);
    double dx = 0, dy = 0;
    const int ha = t.halign, va = t.valign;
    // Modes 3 and 5 stretch the text between the two points and take the rotation from them, not
    // from the entity. With a natural width of 10 and points 20 apart, mode 3 doubles both height
    // and width, while mode 5 doubles the width alone. Points that coincide leave size and
    // rotation as they were.
    if ((ha == 3 || ha == 5) && natural > 0) {
        P p1 = pt(t.insert), p2 = pt(t.align_point);
        double L = len(p2 - p1);
        if (L > 1e-12) {
            rotation = std::atan2(p2.y - p1.y, p2.x - p1.x) / kDeg;
            if (ha == 3) s *= L / natural;  // aligned: height follows the width
            else wf *= L / natural;         // fit: only the width is stretched
        }
    } else if (ha == 4) {
        // Mode 4 centres on the align point in both directions, using the cap height, so
        // descenders do not shift the text.
        anchor = pt(t.align_point);
        dx = -natural / 2;
        dy = -height / 2;
    } else if (ha != 0 || va != 0) {
        anchor = pt(t.align_point);
        if (ha == 1) dx = -natural / 2;
        else if (ha == 2) dx = -natural;
        if (va == 1) dy = -f->descender() * s;
        else if (va == 2) dy = -height / 2;
        else if (va == 3) dy = -height;
    }
    // The slant moves a point sideways in proportion to its height above the baseline: at 15
    // degrees, by about 0.27 of that height. It is not multiplied by the width factor, so narrow
    // text leans as far as wide text.
    double shear = std::tan(t.oblique * kDeg);
    // Applied from right to left: em units are scaled and slanted, shifted by the alignment
    // offset, rotated, then moved to the anchor. The offset must come before the rotation because
    // dx and dy are measured along and across the baseline.
    Matrix m = ctx.m * translate(anchor.x, anchor.y) * rotate_deg(rotation) * translate(dx, dy) *
               Matrix{s * wf, 0, s * shear, s, 0, 0};
    canvas_.use(fill_style(e, ctx, true));
    glyph_run(*f, line, m);
}

namespace {

// One unbreakable piece of a laid-out MTEXT line.
struct Token {
    // Points into the paragraphs vector of the draw method, which must therefore outlive the lines
    // and stay unchanged.
    const text::MTextRun* run = nullptr;
    std::u32string text;
    double x = 0;          // from the line's start
    double width = 0;
    double space = 0;      // width of the spaces before it (dropped at a line start)
};

struct MLine {
    std::vector<Token> tokens;
    double width = 0;
    double height = 0;  // the tallest character height in the line
};

// Size of a stacked numerator or denominator relative to the run's character height. Measuring and
// drawing both use it and must agree.
constexpr double kStackScale = 0.7;

}  // namespace

void Renderer::draw(const Entity& e, const MText& t, const Context& ctx) {
    auto f = font_for(t.style);
    if (!f || !(t.char_height > 0)) return;
    const double h = t.char_height;
    const double cap = f->cap_height();
    canvas_.work(t.text.size() / 8 + 1);
    const auto paragraphs = text::mtext_paragraphs(t.text, h);
    // The small tolerance keeps text that exactly fills the column from wrapping through rounding.
    // Zero means no wrapping.
    const double limit = t.width > 0 ? t.width * 1.0001 : 0;
    auto em = [&](const std::u32string& s) { return f->text_width(s); };

    // Greedy wrapping at the column width; widths are sums of advances, so it stays linear.
    std::vector<MLine> lines;
    for (const auto& para : paragraphs) {
        lines.emplace_back();
        const double last_height = para.empty() ? h : para.back().height;
        // Appends a token to the current line, or to a new one if it would pass the limit. A token
        // wider than the column is not split: on an empty line the limit is not tested, so it
        // overhangs.
        auto place = [&](Token tok) {
            canvas_.work();
            MLine* line = &lines.back();
            if (!line->tokens.empty() && limit > 0 && line->width + tok.space + tok.width > limit) {
                lines.emplace_back();
                // Adding a line may move the vector's elements, so the pointer is taken again.
                line = &lines.back();
            }
            if (line->tokens.empty()) tok.space = 0;
            tok.x = line->width + tok.space;
            line->width = tok.x + tok.width;
            line->height = std::max(line->height, tok.run->height);
            line->tokens.push_back(std::move(tok));
        };
        for (const auto& run : para) {
            const double s = run.height / cap;
            if (run.stack) {
                const double wn = em(font::utf8_to_u32(run.numerator)), wd = em(font::utf8_to_u32(run.denominator));
                Token tok;
                tok.run = &run;
                tok.width = run.stack == '#' ? (wn + wd) * kStackScale * s + em(U"/") * s
                                             : std::max(wn, wd) * kStackScale * s;
                tok.width *= run.width;
                place(std::move(tok));
                continue;
            }
            const std::u32string u = font::utf8_to_u32(run.text);
            const double space = em(U" ") * s * run.width;
            std::size_t i = 0;
            double pending_space = 0;
            while (i < u.size()) {
                if (u[i] == U' ') {
                    pending_space += space;
                    ++i;
                    continue;
                }
                std::size_t j = u.find(U' ', i);
                if (j == std::u32string::npos) j = u.size();
                Token tok;
                tok.run = &run;
                tok.text = u.substr(i, j - i);
                tok.width = em(tok.text) * s * run.width;
                tok.space = pending_space;
                pending_space = 0;
                place(std::move(tok));
                i = j;
            }
        }
        // A paragraph of spaces alone places no token either; it takes the height of its last run,
        // and one without runs takes the entity's height.
        if (lines.back().height == 0) lines.back().height = last_height;  // an empty paragraph
    }
    while (!lines.empty() && lines.back().tokens.empty()) lines.pop_back();
    if (lines.empty()) return;
    for (auto& l : lines)
        if (l.height <= 0) l.height = h;

    // Baselines: the first line's capitals touch the top; each next line sits 5/3 of the taller
    // of two neighbouring lines' heights below the one before, so tall text never overprints.
    std::vector<double> baselines(lines.size());
    // Each step down is the line's own height plus two thirds of the taller neighbour's: a line of
    // 6 under one of 3 sits 10 lower, a line of 3 under one of 6 sits 7 lower.
    baselines[0] = -lines[0].height;
    for (std::size_t i = 1; i < lines.size(); ++i)
        baselines[i] = baselines[i - 1] - lines[i].height - (2.0 / 3.0) * std::max(lines[i].height, lines[i - 1].height);
    const double total = -baselines.back();
    const int a = static_cast<int>(t.attachment);
    // Attachment counts 1 to 9 by rows from the top left: 5 gives row 1 and column 1, the centre.
    // For the bottom row, top equals total, which puts the last baseline on the insertion point.
    const int row = (a - 1) / 3, col = (a - 1) % 3;
    const double top = row == 0 ? 0 : (row == 1 ? total / 2 : total);  // block top above insert
    const Matrix base = ctx.m * translate(t.insert.x, t.insert.y) * rotate_deg(t.rotation);

    for (std::size_t li = 0; li < lines.size(); ++li) {
        const MLine& line = lines[li];
        const double dx = col == 0 ? 0 : (col == 1 ? -line.width / 2 : -line.width);
        const double y = top + baselines[li];
        for (std::size_t ti = 0; ti < line.tokens.size(); ++ti) {
            const Token& tok = line.tokens[ti];
            const text::MTextRun& run = *tok.run;
            Style style = fill_style(e, ctx, true);
            // True colour wins over the indexed one, and 0 is a valid true colour (black), hence
            // the test against negative values.
            if (run.rgb >= 0) style.rgb = static_cast<unsigned>(run.rgb);
            else if (run.color > 0) style.rgb = aci_to_rgb(run.color);
            canvas_.use(style);
            const double rh = run.height, s = rh / cap, x = dx + tok.x;
            auto glyphs = [&](const std::u32string& text, double gx, double gy, double k) {
                glyph_run(*f, text, base * translate(gx, gy) * Matrix{s * k * run.width, 0, 0, s * k, 0, 0});
            };
            auto bar = [&](double x0, double x1, double yb) {
                const double half = rh * 0.035;
                canvas_.move_to(base.apply(P{x0, yb - half}));
                canvas_.line_to(base.apply(P{x1, yb - half}));
                canvas_.line_to(base.apply(P{x1, yb + half}));
                canvas_.line_to(base.apply(P{x0, yb + half}));
                canvas_.close();
            };
            if (run.stack) {
                const std::u32string num = font::utf8_to_u32(run.numerator), den = font::utf8_to_u32(run.denominator);
                const double k = kStackScale, wn = em(num) * s * k * run.width, wd = em(den) * s * k * run.width;
                if (run.stack == '#') {
                    glyphs(num, x, y + 0.45 * rh, k);
                    glyphs(U"/", x + wn, y, 1);
                    glyphs(den, x + wn + em(U"/") * s * run.width, y, k);
                } else {
                    // Numerator above, denominator below the middle of the capitals.
                    const double mid = y + 0.4 * rh;
                    // For a height of 10 the middle is at 4: the numerator spans 5.2 to 12.2 and
                    // the denominator -4.2 to 2.8, which leaves 1.2 on either side of the bar. The
                    // narrower part is centred in the token's width.
                    glyphs(num, x + (tok.width - wn) / 2, mid + 0.12 * rh, k);
                    glyphs(den, x + (tok.width - wd) / 2, mid - 0.12 * rh - k * rh, k);
                    if (run.stack == '/') bar(x, x + tok.width, mid);
                }
            } else {
                glyphs(tok.text, x, y, 1);
            }
            // Lines under, over and through the run, across the spaces inside it.
            const bool joined = ti > 0 && line.tokens[ti - 1].run == tok.run;
            // Only a token that follows one of the same run on the same line reaches back over its
            // space, so a line begins without a stub.
            const double x0 = joined ? x - tok.space : x, x1 = x + tok.width;
            if (run.underline) bar(x0, x1, y - 0.2 * rh);
            if (run.overline) bar(x0, x1, y + 1.2 * rh);
            if (run.strike) bar(x0, x1, y + 0.5 * rh);
        }
    }
}

}  // namespace dxf::svg::detail
