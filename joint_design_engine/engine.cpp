#include "joint_design_engine/engine.hpp"

#include <algorithm>
#include <array>

#include "dxf/model/document.hpp"
#include "joint_design_engine/components/groove_components.hpp"
#include "joint_design_engine/designs/sketch_layout.hpp"

namespace tavrin::joint {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Angles arrive in degrees. A text stays a text: it fails only on a component that has the
// parameter, so a key that names nothing there is ignored whatever its value.
ParamValue degrees_to_radians(const ParamValue& v) {
    if (const auto* d = std::get_if<double>(&v)) return deg_to_rad(*d);
    return v;
}

// The groove defaults (root face 2, centre depth 20) belong to the default thickness of 40. A plate
// given another thickness gets a centre in the middle of the plate and, when the face of 2 does
// not fit, a face of half the thickness, unless those values were given too.
template <class Groove>
void fit_groove_defaults(Groove& g, std::string_view prefix, const ParamMap& params) {
    auto given = [&](std::string_view name) {
        return params.contains(name) || params.contains(std::string(prefix) + std::string(name));
    };
    if (!given("face") && g.face() > g.thickness() && g.thickness() >= 0.0) g.set_face(g.thickness() / 2);
    if constexpr (requires { g.set_center(0.0); }) {
        if (!given("center") && g.thickness() >= 0.0) g.set_center(g.thickness() / 2);
    }
}

void fit_defaults(ComponentBase* c, std::string_view prefix, const ParamMap& params) {
    if (auto* y = dynamic_cast<YComponent*>(c)) fit_groove_defaults(*y, prefix, params);
    else if (auto* x = dynamic_cast<XComponent*>(c)) fit_groove_defaults(*x, prefix, params);
    else if (auto* u = dynamic_cast<UComponent*>(c)) fit_groove_defaults(*u, prefix, params);
    else if (auto* du = dynamic_cast<DUComponent*>(c)) fit_groove_defaults(*du, prefix, params);
}

void apply_prefixed(ComponentBase& component, std::string_view prefix, const ParamMap& params) {
    for (const auto& [key, value] : params) {
        std::string_view k = key;
        if (k.substr(0, prefix.size()) != prefix) continue;
        std::string_view name = k.substr(prefix.size());
        if (ends_with(name, "_deg")) {
            name.remove_suffix(4);
            component.set_parameter(name, degrees_to_radians(value));
        } else {
            component.set_parameter(name, value);
        }
    }
}

void apply_params(DesignBase& design, const ParamMap& params) {
    // 1. design-level keys
    for (std::string_view key : {"gap", "delta_y", "angle", "a_size_l", "a_size_r", "thickness", "top_radius"}) {
        const ParamValue* v = params.find(key);
        if (v == nullptr) continue;
        design.set_parameter(key, key == "angle" ? degrees_to_radians(*v) : *v);
    }
    // 2. text keys, design then components
    for (std::string_view key : {"gap_text", "face_text"}) {
        const ParamValue* v = params.find(key);
        if (v == nullptr) continue;
        design.set_parameter(key, *v);
        for (auto* c : {design.component1(), design.component2()})
            if (c != nullptr) c->set_parameter(key, *v);
    }
    // 3. prefixed keys, in the map's order
    if (auto* c = design.component1()) apply_prefixed(*c, "c1_", params);
    if (auto* c = design.component2()) apply_prefixed(*c, "c2_", params);
    // 4. shared keys last, so they win over the prefixed ones
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kShared{{
        {"thickness", "thickness"},
        {"face", "face"},
        {"center", "center"},
        {"top_angle_deg", "top_angle"},
        {"bottom_angle_deg", "bottom_angle"},
        {"top_radius", "top_radius"},
        {"bottom_radius", "bottom_radius"},
        {"width", "width"},
        {"bevel_angle_deg", "bevel_angle"},
    }};
    for (const auto& [key, name] : kShared) {
        const ParamValue* v = params.find(key);
        if (v == nullptr) continue;
        const ParamValue value = key != name ? degrees_to_radians(*v) : *v;
        for (auto* c : {design.component1(), design.component2()})
            if (c != nullptr) c->set_parameter(name, value);
    }
    fit_defaults(design.component1(), "c1_", params);
    fit_defaults(design.component2(), "c2_", params);
}

std::optional<ComponentType> parse_optional(std::optional<std::string_view> s) {
    if (!s) return std::nullopt;
    return parse_component_type(*s);
}

}  // namespace

std::unique_ptr<DesignBase> create_configured_design(DesignType design_type,
                                                     std::optional<ComponentType> component1_type,
                                                     std::optional<ComponentType> component2_type,
                                                     const ParamMap& params) {
    auto design = create_design(design_type);
    if (component1_type) design->set_default_component(*component1_type, 1);
    if (component2_type) design->set_default_component(*component2_type, 2);
    if (!params.empty()) apply_params(*design, params);
    return design;
}

std::unique_ptr<DesignBase> create_configured_design(std::string_view design_type,
                                                     std::optional<std::string_view> component1_type,
                                                     std::optional<std::string_view> component2_type,
                                                     const ParamMap& params) {
    const DesignType d = parse_design_type(design_type);
    const auto c1 = parse_optional(component1_type);
    const auto c2 = parse_optional(component2_type);
    return create_configured_design(d, c1, c2, params);
}

double font_size_factor(const BoundingBox& box) {
    const double size = box.size();
    return size > 0.0 ? size / 50.0 : 1.0;
}

dxf::Document create_dxf_document(DesignBase& design, bool display_dimensions, bool number_labels) {
    using namespace DimensionFormat;
    dxf::Document doc = dxf::new_document_r2010();
    dxf::Layout& msp = doc.modelspace();

    const double f = font_size_factor(design.compute_bounding_box());
    const double text_height = TEXT_HEIGHT * f * (design.dimensioning_font_size / 8.0);

    doc.text_style("Standard").font = "Arial.ttf";

    // Every size of the dimensions follows the drawing, so that the sketch reads the same at any
    // joint size; lines are thick (parts) and thin (dimensions, centre lines) in the ratio 2:1.
    dxf::DimStyle& style = doc.dimstyle("Standard");
    style.set("DIMTXT", text_height);
    style.set("DIMASZ", 3.0 * f);
    style.set("DIMRND", 0.01);
    style.set("DIMLWE", THIN_LINE_WEIGHT);
    style.set("DIMLWD", THIN_LINE_WEIGHT);
    style.set("DIMTIH", 1);
    style.set("DIMTOH", 1);
    style.set("DIMEXO", 1.5 * f);
    style.set("DIMEXE", 2.0 * f);
    style.set("DIMGAP", 0.625 * f);

    doc.add_layer("Geometry", 7, THICK_LINE_WEIGHT);
    doc.add_layer("Dimension", 7, 0);

    layout::SketchLayout sketch(doc, text_height);
    design.set_component_transformations();
    std::vector<std::pair<const ComponentBase*, dxf::Layout*>> blocks;
    std::vector<ComponentBase> placed;
    placed.reserve(2);
    for (const auto& rc : {design.result_component1(), design.result_component2()}) {
        if (!rc) continue;
        placed.push_back(*rc);
        dxf::Layout& block = placed.back().to_dxf_block(doc, "Geometry", "Dimension", f, false, false);
        for (auto& e : block) {
            // Centre lines: thin, their dashes as long as the drawing is large.
            if (e.linetype == OrientationLine::LINETYPE_NAME) {
                e.lineweight = THIN_LINE_WEIGHT;
                e.linetype_scale = f;
            }
        }
        sketch.add_outline(block);
        msp.add_blockref(block.name(), {0.0, 0.0});
        blocks.push_back({&placed.back(), &block});
    }
    // The component numbers go last, to the free place nearest to their own.
    auto place_labels = [&] {
        if (!number_labels) return;
        for (auto [c, block] : blocks) {
            const Point2D p = c->label_position();
            sketch.place_label(*block, std::to_string(c->number()), {p.x, p.y}, LABEL_TEXT_HEIGHT_FACTOR * f);
        }
    };
    if (!display_dimensions) {
        place_labels();
        return doc;
    }

    // The a-size labels stand where the weld is; the dimensions make room for them.
    const std::size_t before = msp.size();
    design.add_additional_dxf_entities(doc, msp, f);
    for (std::size_t i = before; i < msp.size(); ++i) sketch.add_fixed(msp.entities()[i]);

    struct Pending {
        const Dimension* dimension;
        dxf::Layout* layout;
    };
    design.add_additional_dimensions();
    std::vector<Pending> pending;
    for (auto [c, block] : blocks)
        for (const auto& d : c->dimensions()) pending.push_back({&d, block});
    for (const auto& d : design.dimensions) pending.push_back({&d, &msp});
    // Thickness and gap dimensions first, as they have the fewest places to go; the shorter of
    // two side by side nearer the part, as draughtsmen do.
    auto measured = [](const Dimension& d) {
        if (const auto* a = std::get_if<AlignedDimension>(&d)) return a->point1.distance(a->point2);
        if (const auto* l = std::get_if<LineLengthDimension>(&d)) return l->line.length();
        return 0.0;
    };
    // Then angles, whose extension lines are fixed by the bevels, then radius leaders, which
    // can turn about their centre, then the rest.
    auto rank = [](const Dimension& d) {
        if (outside_material(d)) return 0;
        if (std::holds_alternative<AngularDimension>(d)) return 1;
        if (std::holds_alternative<ArcRadiusDimension>(d)) return 2;
        return 3;
    };
    std::stable_sort(pending.begin(), pending.end(), [&](const Pending& a, const Pending& b) {
        const int ra = rank(*a.dimension), rb = rank(*b.dimension);
        if (ra != rb) return ra < rb;
        return ra == 0 && measured(*a.dimension) < measured(*b.dimension) - EPSILON;
    });
    for (const auto& p : pending) {
        dxf::Entity& e = to_dxf(*p.dimension, *p.layout, doc);
        e.layer = "Dimension";
        if (auto* dim = e.get<dxf::Dimension>())
            for (auto& [name, value] : dim->overrides)
                if (name == "DIMEXO") value *= f;
        sketch.place_dimension(e, outside_material(*p.dimension));
    }
    place_labels();
    return doc;
}

dxf::Document generate_joint_dxf_doc(DesignType design_type, std::optional<ComponentType> component1_type,
                                     std::optional<ComponentType> component2_type, const ParamMap& params,
                                     bool display_dimensions) {
    auto design = create_configured_design(design_type, component1_type, component2_type, params);
    return create_dxf_document(*design, display_dimensions);
}

dxf::Document generate_joint_dxf_doc(std::string_view design_type, std::optional<std::string_view> component1_type,
                                     std::optional<std::string_view> component2_type, const ParamMap& params,
                                     bool display_dimensions, bool number_labels) {
    auto design = create_configured_design(design_type, component1_type, component2_type, params);
    return create_dxf_document(*design, display_dimensions, number_labels);
}

std::string generate_joint_dxf(DesignType design_type, std::optional<ComponentType> component1_type,
                               std::optional<ComponentType> component2_type, const ParamMap& params,
                               bool display_dimensions) {
    return generate_joint_dxf_doc(design_type, component1_type, component2_type, params, display_dimensions)
        .to_dxf_string();
}

std::string generate_joint_dxf(std::string_view design_type, std::optional<std::string_view> component1_type,
                               std::optional<std::string_view> component2_type, const ParamMap& params,
                               bool display_dimensions) {
    return generate_joint_dxf_doc(design_type, component1_type, component2_type, params, display_dimensions)
        .to_dxf_string();
}

}  // namespace tavrin::joint
