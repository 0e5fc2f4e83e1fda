// What an entity is drawn with: layer, colour, line weight and linetype, BYLAYER and
// BYBLOCK resolved through the enclosing block references.
#include "dxf/render/renderer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

namespace dxf::svg::detail {

// Keeps references to doc and opt and fills the tables with pointers into doc, so both must
// outlive the renderer. emplace leaves an existing key alone: when two entries have names that
// differ only in ASCII case, the first one wins.
Renderer::Renderer(const Document& doc, const RenderOptions& opt) : doc_(doc), opt_(opt), canvas_(opt.max_work) {
    for (const auto& l : doc.layers) layers_.emplace(l.name, &l);
    for (const auto* b : doc.blocks()) blocks_.emplace(b->name(), b);
    for (const auto& lt : doc.linetypes) linetypes_.emplace(lt.name, &lt);
    // Indexed: a hostile file may hold thousands of styles and every text asks for its own.
    for (const auto& st : doc.text_styles) text_styles_.emplace(st.name, &st);
    for (const auto& ds : doc.dimstyles) dimstyles_.emplace(ds.name, &ds);
    // Only an integer value counts; with the variable absent or of another type metric_ keeps its
    // default of true.
    if (const auto* v = doc.header.find("$MEASUREMENT")) {
        if (auto* i = std::get_if<std::int64_t>(&v->value)) metric_ = *i != 0;
    }
    // A zero or negative scale would collapse the dash patterns, so only a positive double
    // replaces the default of 1.0.
    if (const auto* v = doc.header.find("$LTSCALE")) {
        if (auto* d = std::get_if<double>(&v->value); d && *d > 0) global_ltscale_ = *d;
    }
}

std::string Renderer::run(const Layout& layout) {
    Context ctx;
    ctx.layer = find_layer("0");
    draw_layout(layout, ctx);
    return write();
}

const TextStyle* Renderer::find_text_style(std::string_view name) const {
    auto it = text_styles_.find(name);
    return it == text_styles_.end() ? nullptr : it->second;
}

const DimStyle* Renderer::find_dimstyle(std::string_view name) const {
    auto it = dimstyles_.find(name);
    return it == dimstyles_.end() ? nullptr : it->second;
}

const Layer* Renderer::find_layer(std::string_view name) const {
    auto it = layers_.find(name);
    return it == layers_.end() ? nullptr : it->second;
}

// The enclosing reference's layer applies only below the top level; at depth 0 an entity on "0"
// really uses layer "0". The result is null for a layer missing from the table, so callers must
// bring a fallback.
const Layer* Renderer::effective_layer(const Entity& e, const Context& ctx) const {
    if (ctx.depth > 0 && e.layer == "0") return ctx.layer;
    return find_layer(e.layer);
}

bool Renderer::visible(const Entity& e, const Context& ctx) const {
    const Layer* l = effective_layer(e, ctx);
    // A negative layer colour hides the layer's entities, while an entity on an unknown layer is
    // still drawn.
    return !l || (l->color >= 0 && !l->frozen);
}

// The sign of a layer colour is only the on/off mark, hence the abs: -3 on the layer resolves to
// 3.
int Renderer::color_of(const Entity& e, const Context& ctx) const {
    int c = e.color;
    if (c == kColorByLayer) {
        const Layer* l = effective_layer(e, ctx);
        c = l ? std::abs(l->color) : 7;
    } else if (c == kColorByBlock) {
        c = ctx.color;
    }
    // Also catches a layer or context that itself holds a value outside 1..255, such as 0 or 256,
    // so the result is always a usable index.
    if (c <= 0 || c > 255) c = 7;
    return c;
}

int Renderer::lineweight_of(const Entity& e, const Context& ctx) const {
    int lw = e.lineweight;
    if (lw == kLineweightByLayer) {
        const Layer* l = effective_layer(e, ctx);
        lw = l ? l->lineweight : kLineweightDefault;
    } else if (lw == kLineweightByBlock) {
        lw = ctx.lineweight;
    }
    // The layer or the context may itself say ByLayer or ByBlock. There is no further level to
    // ask, so the default ends the chain.
    if (lw == kLineweightByLayer || lw == kLineweightByBlock) lw = kLineweightDefault;
    return lw;
}

// The view points into the entity, its layer or the context and is valid only as long as they are.
// An empty name counts as ByLayer. A layer's own "ByLayer" or "ByBlock" is passed on unresolved,
// and stroke_style draws that solid.
std::string_view Renderer::linetype_of(const Entity& e, const Context& ctx) const {
    std::string_view lt = e.linetype;
    if (iequals(lt, "ByLayer") || lt.empty()) {
        const Layer* l = effective_layer(e, ctx);
        lt = l ? std::string_view(l->linetype) : std::string_view("Continuous");
    } else if (iequals(lt, "ByBlock")) {
        lt = ctx.linetype;
    }
    return lt;
}

bool Renderer::iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads b without a bound of its
    // own. The casts are needed as std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

double Renderer::width_mm(int lw) const {
    // Comes before the zero test, so a default_lineweight of 0 also gets the hairline. A weight of
    // 25 becomes 0.25 mm.
    if (lw == kLineweightDefault || lw < 0) lw = opt_.default_lineweight;
    if (lw == 0) return 0.05;  // "thinnest": a hairline that still shows
    return lw / 100.0;
}

// Not const, unlike fill_style: a dash pattern seen for the first time is charged to the canvas
// and stored in dashes_.
Style Renderer::stroke_style(const Entity& e, const Context& ctx, double extra_width) {
    Style s;
    s.fill = false;
    s.rgb = aci_to_rgb(color_of(e, ctx));
    s.width = extra_width;
    s.lineweight = width_mm(lineweight_of(e, ctx));
    s.category = ctx.in_dimension ? Category::DimGraphic : Category::Normal;
    std::string_view ltname = linetype_of(e, ctx);
    // These names mean a solid line and skip the table; an unknown linetype or one without
    // elements ends up solid too.
    if (!iequals(ltname, "Continuous") && !iequals(ltname, "ByLayer") && !iequals(ltname, "ByBlock")) {
        auto it = linetypes_.find(ltname);
        if (it != linetypes_.end() && !it->second->elements.empty()) {
            // The scales multiply: an entity scale of 0.5, a $LTSCALE of 2 and a matrix scale of
            // 10 give k = 10.
            double k = e.linetype_scale * ctx.ltscale * global_ltscale_ * ctx.m.scale();
            // The pattern is expanded once per linetype and scale, and the expansion is work:
            // thousands of differently scaled references must not rebuild it each time.
            const DashKey key{it->second, k, s.width, s.lineweight};
            auto cached = dashes_.find(key);
            if (cached == dashes_.end()) {
                const auto& elements = it->second->elements;
                const std::size_t used = std::min(elements.size(), kMaxDashElements);
                // Charged only on a cache miss, and before the string is built, so the work limit
                // covers the expansion itself.
                canvas_.work(used);
                std::string dash;
                bool any_gap = false;
                for (std::size_t i = 0; i < used; ++i) {
                    const double el = elements[i];
                    // Gaps are stored as negative lengths, but SVG allows no negative dash values,
                    // so the sign survives only in any_gap. With k = 2 an element of -6.35 is
                    // written as 12.7.
                    double v = std::fabs(el) * k;
                    // A zero length would depend on the line caps to show at all. A line weight of
                    // 0.25 with no extra width gives a dot of 0.025.
                    if (el == 0) v = std::max(std::max(s.width, s.lineweight) * 0.1, 1e-3);  // dots
                    if (el < 0) any_gap = true;
                    if (!dash.empty()) dash.push_back(' ');
                    dash += fmt::format("{:.3g}", v);
                }
                // A pattern without a gap, or with an unusable scale, means a solid line. The
                // empty string is cached as well, so that decision is not repeated.
                if (!(any_gap && k > 0 && std::isfinite(k))) dash.clear();
                cached = dashes_.emplace(key, std::move(dash)).first;
            }
            s.dash = cached->second;
        }
    }
    return s;
}

Style Renderer::fill_style(const Entity& e, const Context& ctx, bool text, bool evenodd) const {
    Style s;
    s.fill = true;
    s.evenodd = evenodd;
    s.rgb = aci_to_rgb(color_of(e, ctx));
    // The text flag matters only inside a dimension; elsewhere texts and fills share the normal
    // category.
    s.category = !ctx.in_dimension ? Category::Normal : (text ? Category::DimText : Category::DimGraphic);
    return s;
}

}  // namespace dxf::svg::detail

namespace dxf::svg {

unsigned aci_to_rgb(int aci) {
    static const unsigned kBase[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                       0x0000FF, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
    if (aci < 1 || aci > 255) return 0x000000;
    if (aci < 10) return kBase[aci];
    if (aci >= 250) {
        static const unsigned kGrey[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
        return kGrey[aci - 250];
    }
    // 10..249: 24 hues of 15 degrees, each in five shades, full and half saturation.
    int hue_index = aci / 10 - 1;
    // The last digit holds two things: halved it picks one of five brightness levels, and when odd
    // it means half saturation.
    int shade = aci % 10;
    static const double kValue[5] = {1.0, 0.8, 0.6, 0.5, 0.3};
    double v = kValue[shade / 2];
    bool half = shade % 2 == 1;
    double hue = hue_index * 15.0;
    // HSV to RGB with saturation 1 (or 0.5 for the pale shades).
    double s = half ? 0.5 : 1.0;
    double c = v * s;
    // At most 345 / 60 = 5.75, so the final else below covers only the sector from 5 up. Index 30
    // has hue 30, hp = 0.5 and x = 0.5, which gives 0xFF8000.
    double hp = hue / 60.0;
    double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) { r = c; g = x; }
    else if (hp < 2) { r = x; g = c; }
    else if (hp < 3) { g = c; b = x; }
    else if (hp < 4) { g = x; b = c; }
    else if (hp < 5) { r = x; b = c; }
    else { r = c; b = x; }
    // Lifts the three channels equally so that the largest equals v. Index 11 has c = 0.5 and m =
    // 0.5, giving 0xFF8080.
    double m = v - c;
    auto to8 = [](double t) { return static_cast<unsigned>(std::lround(std::clamp(t, 0.0, 1.0) * 255)); };
    return (to8(r + m) << 16) | (to8(g + m) << 8) | to8(b + m);
}

}  // namespace dxf::svg
