// The SVG document: view box, one class per drawing style and compact relative path data.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/core.h>

namespace dxf::svg {

namespace detail {

namespace {

// Rounds to an integer; absurd coordinates of hostile drawings are clamped instead of
// overflowing.
std::int64_t quantise(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -9.0e15, 9.0e15)));
}

// Numbers are written from integers in units of 10^-decimals: short, exact and without
// accumulating rounding in relative path commands.
class NumberWriter {
public:
    NumberWriter(std::string& out, int decimals) : out_(out), decimals_(decimals) {
        pow_ = 1;
        for (int i = 0; i < decimals; ++i) pow_ *= 10;
    }
    std::int64_t q(double v) const { return quantise(v * static_cast<double>(pow_)); }
    double scale() const { return static_cast<double>(pow_); }

    // Appends a quantised number; `sep` inserts the separator a preceding number needs.
    void num(std::int64_t v, bool sep) {
        if (sep && v >= 0) out_.push_back(' ');
        if (v < 0) {
            out_.push_back('-');
            v = -v;
        }
        std::int64_t ip = v / pow_, fp = v % pow_;
        if (ip != 0 || fp == 0) append_int(ip);
        if (fp != 0) {
            char buf[24];
            int n = decimals_;
            while (fp % 10 == 0) {
                fp /= 10;
                --n;
            }
            for (int i = n - 1; i >= 0; --i) {
                buf[i] = static_cast<char>('0' + fp % 10);
                fp /= 10;
            }
            out_.push_back('.');
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void value(double v, bool sep) { num(q(v), sep); }

private:
    void append_int(std::int64_t v) {
        char buf[24];
        int n = 0;
        do {
            buf[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) out_.push_back(buf[--n]);
    }

    std::string& out_;
    int decimals_;
    std::int64_t pow_;
};

std::string colour_text(unsigned rgb) {
    unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (r % 17 == 0 && g % 17 == 0 && b % 17 == 0) return fmt::format("#{:X}{:X}{:X}", r / 17, g / 17, b / 17);
    return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
}

}  // namespace

std::string Renderer::write() {
    double x0 = 0, y0 = 0, w = 1, h = 1;  // drawing extents, SVG orientation
    if (!canvas_.empty_extents()) {
        x0 = canvas_.min_x();
        y0 = -canvas_.max_y();
        w = canvas_.max_x() - canvas_.min_x();
        h = canvas_.max_y() - canvas_.min_y();
    }
    double size = std::max(w, h);
    if (!(size > 0)) size = 1;
    // A degenerate extent (one straight line) still gets a visible box.
    if (w <= 0) {
        x0 -= size * 0.005;
        w = size * 0.01;
    }
    if (h <= 0) {
        y0 -= size * 0.005;
        h = size * 0.01;
    }
    double page_w = w, page_h = h;
    if (opt_.page_width > 0 && opt_.page_height > 0) {
        page_w = opt_.page_width;
        page_h = opt_.page_height;
        // Keep the aspect ratio of the page: widen the box around the drawing's centre.
        double aspect = page_w / page_h;
        if (w / h < aspect) {
            double nw = h * aspect;
            x0 -= (nw - w) / 2;
            w = nw;
        } else {
            double nh = w / aspect;
            y0 -= (nh - h) / 2;
            h = nh;
        }
    }
    // Extents of 1e308 and -1e308 are finite, their span is not: such a size gets no decimals
    // rather than an undefined conversion.
    const double magnitude = std::ceil(std::log10(size));
    int decimals = std::isfinite(magnitude) ? std::clamp(4 - static_cast<int>(std::clamp(magnitude, -100.0, 100.0)), 0, 6) : 0;
    // Lines must stay visible however large the drawing is.
    const double min_width = size / 1500.0;
    // Lineweights are millimetres on paper: drawing units when the drawing is taken at full size,
    // otherwise a share of the picture as if its larger side were printed `print_size` long.
    const double mm = opt_.print_size > 0 ? std::max(w, h) / opt_.print_size : 1.0;

    std::string out;
    out.reserve(256 + canvas_.ops().size() * 10);
    NumberWriter nw(out, decimals);
    NumberWriter attr(out, std::max(decimals, 3));
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    attr.value(page_w, false);
    out += "mm\" height=\"";
    attr.value(page_h, false);
    out += "mm\" viewBox=\"";
    nw.value(x0, false);
    out.push_back(' ');
    nw.value(y0, false);
    out.push_back(' ');
    nw.value(w, false);
    out.push_back(' ');
    nw.value(h, false);
    out += "\">";
    if (!opt_.background.empty()) {
        out += "<rect class=\"C1\" x=\"";
        nw.value(x0, false);
        out += "\" y=\"";
        nw.value(y0, false);
        out += "\" width=\"";
        nw.value(w, false);
        out += "\" height=\"";
        nw.value(h, false);
        out += "\" fill=\"";
        out += opt_.background;
        out += "\"/>";
    }

    // Class numbers: C2/C3 for dimensions, C4.. per remaining style in order of appearance.
    const auto& styles = canvas_.styles();
    std::vector<int> cls(styles.size(), 0);
    std::vector<std::string> attrs(styles.size());
    int next_class = 4;
    std::unordered_map<std::string, int> class_of;
    for (const auto& el : canvas_.elements()) {
        int id = el.style;
        if (cls[id]) continue;
        const Style& s = styles[id];
        if (s.category == Category::DimText) cls[id] = 2;
        else if (s.category == Category::DimGraphic) cls[id] = 3;
        else {
            // Same presentation, same class.
            auto [it, added] = class_of.emplace(s.presentation_key(), next_class);
            if (added) ++next_class;
            cls[id] = it->second;
        }
        std::string a;
        if (s.fill) {
            a = " fill=\"" + colour_text(s.rgb) + "\"";
            if (s.evenodd) a += " fill-rule=\"evenodd\"";
        } else {
            std::string wtxt;
            NumberWriter ww(wtxt, std::max(decimals, 3));
            ww.value(std::max({s.width, s.lineweight * mm, min_width}), false);
            a = " fill=\"none\" stroke=\"" + colour_text(s.rgb) + "\" stroke-width=\"" + wtxt +
                "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
            if (!s.dash.empty()) a += " stroke-dasharray=\"" + s.dash + "\"";
        }
        attrs[id] = std::move(a);
    }

    const auto& ops = canvas_.ops();
    const auto& coords = canvas_.coords();
    const double k = nw.scale();
    for (const auto& el : canvas_.elements()) {
        if (el.op_begin == el.op_end) continue;
        out += "<path class=\"C";
        out += std::to_string(cls[el.style]);
        out += "\" d=\"";
        std::size_t ci = el.coord_begin;
        std::int64_t cx = 0, cy = 0, sx = 0, sy = 0;
        bool first = true;
        bool after_move = false;
        char last = 0;
        auto qx = [&](double v) { return quantise(v * k); };
        auto qy = [&](double v) { return quantise(-v * k); };
        for (std::size_t i = el.op_begin; i < el.op_end; ++i) {
            const char op = ops[i];
            switch (op) {
                case 'M': {
                    std::int64_t x = qx(coords[ci]), y = qy(coords[ci + 1]);
                    ci += 2;
                    if (first) {
                        out.push_back('M');
                        nw.num(x, false);
                        nw.num(y, true);
                        first = false;
                        last = 0;  // pairs after an absolute move would be absolute lines
                    } else {
                        out.push_back('m');
                        nw.num(x - cx, false);
                        nw.num(y - cy, true);
                        last = 'l';  // pairs after a relative move continue as relative lines
                    }
                    cx = sx = x;
                    cy = sy = y;
                    after_move = true;
                    break;
                }
                case 'L': {
                    std::int64_t x = qx(coords[ci]), y = qy(coords[ci + 1]);
                    ci += 2;
                    std::int64_t dx = x - cx, dy = y - cy;
                    // Zero-length pieces vanish at this precision; only a lone dot keeps one.
                    if (dx == 0 && dy == 0 && !after_move) break;
                    after_move = false;
                    if (dy == 0 && dx != 0) {
                        bool same = last == 'h';
                        if (!same) out.push_back('h');
                        last = 'h';
                        nw.num(dx, same);
                    } else if (dx == 0 && dy != 0) {
                        bool same = last == 'v';
                        if (!same) out.push_back('v');
                        last = 'v';
                        nw.num(dy, same);
                    } else {
                        bool same = last == 'l';
                        if (!same) out.push_back('l');
                        last = 'l';
                        nw.num(dx, same);
                        nw.num(dy, true);
                    }
                    cx = x;
                    cy = y;
                    break;
                }
                case 'Q': {
                    std::int64_t x1 = qx(coords[ci]), y1 = qy(coords[ci + 1]);
                    std::int64_t x = qx(coords[ci + 2]), y = qy(coords[ci + 3]);
                    ci += 4;
                    after_move = false;
                    bool same = last == 'q';
                    if (!same) out.push_back('q');
                    last = 'q';
                    nw.num(x1 - cx, same);
                    nw.num(y1 - cy, true);
                    nw.num(x - cx, true);
                    nw.num(y - cy, true);
                    cx = x;
                    cy = y;
                    break;
                }
                case 'A': {
                    double r = coords[ci];
                    int large = coords[ci + 1] != 0 ? 1 : 0;
                    bool ccw = coords[ci + 2] != 0;
                    std::int64_t x = qx(coords[ci + 3]), y = qy(coords[ci + 4]);
                    ci += 5;
                    std::int64_t rq = std::max<std::int64_t>(1, nw.q(r));
                    after_move = false;
                    bool same = last == 'a';
                    if (!same) out.push_back('a');
                    last = 'a';
                    nw.num(rq, same);
                    nw.num(rq, true);
                    // The y flip turns counter-clockwise into SVG's negative sweep.
                    out += large ? " 0 1 " : " 0 0 ";
                    out.push_back(ccw ? '0' : '1');
                    out.push_back(' ');
                    nw.num(x - cx, false);
                    nw.num(y - cy, true);
                    cx = x;
                    cy = y;
                    break;
                }
                case 'Z':
                    out.push_back('z');
                    last = 'z';
                    cx = sx;
                    cy = sy;
                    break;
                default: break;
            }
        }
        out += "\"";
        out += attrs[el.style];
        out += "/>";
    }
    out += "</svg>";
    return out;
}

}  // namespace detail

std::string render_layout(const Document& doc, const Layout& layout, const RenderOptions& options) {
    detail::Renderer r(doc, options);
    return r.run(layout);
}

std::string render_modelspace(const Document& doc, const RenderOptions& options) {
    return render_layout(doc, doc.modelspace(), options);
}

}  // namespace dxf::svg
