// TEXT, ATTRIB and MTEXT drawn as glyph outlines of the style's font.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "dxf/render/svg_text.hpp"

namespace dxf::svg::detail {

std::shared_ptr<const font::Font> Renderer::font_for(std::string_view style_name) {
    std::string key = lower(style_name);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    const TextStyle* st = find_text_style(style_name);
    auto f = font::FontManager::instance().find(st ? std::string_view(st->font) : std::string_view());
    fonts_.emplace(key, f);
    return f;
}

void Renderer::glyph_run(const font::Font& f, const std::u32string& line, const Matrix& m) {
    double pen = 0;
    for (char32_t ch : line) {
        const font::GlyphOutline& g = f.glyph(ch);
        canvas_.work();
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
    std::string content = text::decode_special_codes(t.text);
    if (content.empty()) return;
    auto f = font_for(t.style);
    if (!f) return;
    double height = t.height;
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
    if ((ha == 3 || ha == 5) && natural > 0) {
        P p1 = pt(t.insert), p2 = pt(t.align_point);
        double L = len(p2 - p1);
        if (L > 1e-12) {
            rotation = std::atan2(p2.y - p1.y, p2.x - p1.x) / kDeg;
            if (ha == 3) s *= L / natural;  // aligned: height follows the width
            else wf *= L / natural;         // fit: only the width is stretched
        }
    } else if (ha == 4) {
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
    double shear = std::tan(t.oblique * kDeg);
    Matrix m = ctx.m * translate(anchor.x, anchor.y) * rotate_deg(rotation) * translate(dx, dy) *
               Matrix{s * wf, 0, s * shear, s, 0, 0};
    canvas_.use(fill_style(e, ctx, true));
    glyph_run(*f, line, m);
}

std::vector<std::u32string> Renderer::wrap(const font::Font& f, const std::u32string& line, double width_em) {
    std::vector<std::u32string> out;
    if (width_em <= 0) {
        out.push_back(line);
        return out;
    }
    // Widths are sums of advances, so the line's width grows word by word: linear in the text.
    const double space = f.text_width(U" ");
    std::u32string current;
    double current_width = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t j = line.find(U' ', i);
        if (j == std::u32string::npos) j = line.size();
        std::u32string_view word(line.data() + i, j - i);
        const double word_width = f.text_width(word);
        if (!current.empty() && current_width + space + word_width > width_em) {
            out.push_back(std::move(current));
            current.assign(word);
            current_width = word_width;
        } else {
            if (!current.empty()) {
                current.push_back(U' ');
                current_width += space;
            }
            current.append(word);
            current_width += word_width;
        }
        canvas_.work();
        i = j + 1;
    }
    out.push_back(std::move(current));
    return out;
}

void Renderer::draw(const Entity& e, const MText& t, const Context& ctx) {
    auto f = font_for(t.style);
    if (!f || !(t.char_height > 0)) return;
    const double h = t.char_height;
    const double s = h / f->cap_height();
    std::vector<std::u32string> lines;
    for (const auto& l : text::mtext_plain_lines(t.text))
        for (auto& w : wrap(*f, font::utf8_to_u32(l), t.width > 0 ? t.width / s * 1.0001 : 0)) lines.push_back(std::move(w));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return;
    const double spacing = h * 5.0 / 3.0;
    const double total = h + spacing * static_cast<double>(lines.size() - 1);
    const int a = static_cast<int>(t.attachment);
    const int row = (a - 1) / 3, col = (a - 1) % 3;
    double top = row == 0 ? 0 : (row == 1 ? total / 2 : total);  // block top above insert
    canvas_.use(fill_style(e, ctx, true));
    Matrix base = ctx.m * translate(t.insert.x, t.insert.y) * rotate_deg(t.rotation);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        double w = f->text_width(lines[i]) * s;
        double dx = col == 0 ? 0 : (col == 1 ? -w / 2 : -w);
        double baseline = top - h - spacing * static_cast<double>(i);
        glyph_run(*f, lines[i], base * translate(dx, baseline) * Matrix{s, 0, 0, s, 0, 0});
    }
}

}  // namespace dxf::svg::detail
