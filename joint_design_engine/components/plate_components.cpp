/*
 * Turns the parameters of the plate-type components into outlines, label positions and dimensions.
 * Each create() reads the component's fields and fills the Build it is given, with coordinates
 * chosen around the point that a joint later turns, mirrors or shifts. The parameter_field
 * overrides give access by name to the same fields, and the validity checks name the first
 * parameter out of range. Angles are in radians.
 */
#include "joint_design_engine/components/plate_components.hpp"

#include <algorithm>

namespace tavrin::joint {

namespace {
// Returns a pointer to the field itself, so a write through it changes the component directly; a
// name not in the list gives nullptr.
double* pick(std::string_view name, std::initializer_list<std::pair<std::string_view, double*>> fields) {
    for (const auto& [n, f] : fields)
        if (n == name) return f;
    return nullptr;
}
}  // namespace

// IComponent -----------------------------------------------------------------------------------

double* IComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_}, {"bevel_angle", &bevel_angle_}, {"width", &width_}});
}

const char* IComponent::invalid_parameter() const {
    // Negated comparisons make NaN count as invalid.
    if (!(thickness_ >= 0.0)) return "thickness";
    if (!(width_ >= 0.0)) return "width";
    if (!(bevel_angle_ >= 0.0 && bevel_angle_ <= PI)) return "bevel_angle";
    return nullptr;
}

void IComponent::create(Build& out) const {
    const double t = thickness_, w = width_;
    // The end face tilts about its middle, which stays at the origin: the top corner moves left by
    // dx and the bottom corner right by the same amount. At thickness 40 and 10° dx is about 3.53.
    const double dx = std::tan(bevel_angle_) * t / 2.0;
    out.segments.push_back(PolyLine{{{{-w, t / 2}}, {{-dx, t / 2}}, {{dx, -t / 2}}, {{-w, -t / 2}}}, false});
    out.segments.push_back(OrientationLine{{0, 0}, {-w, 0}});
    out.label_position = {-0.7 * w, 0};
    out.dimensions.push_back(thickness_dimension({-w, t / 2}, {-w, -t / 2}));
}

// PlateComponent -------------------------------------------------------------------------------

double* PlateComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_}, {"length", &length_}, {"alignment", &alignment_}});
}

void PlateComponent::create(Build& out) const {
    const double t = thickness_, L = length_, al = alignment_;
    // The alignment is the share of the length lying left of x = 0. A length of 30 with 0.8 runs
    // from -24 to 6. The top surface is y = 0 and the body hangs below it.
    const double xl = -al * L, xr = (1 - al) * L;
    out.segments.push_back(PolyLine{{{{xl, 0}}, {{xr, 0}}, {{xr, -t}}, {{xl, -t}}, {{xl, 0}}}, true});
    out.label_position = {-0.7 * al * L, -0.5 * t};
    out.dimensions.push_back(thickness_dimension({xl, 0}, {xl, -t}));
}

// FlangedPlateComponent ------------------------------------------------------------------------

double* FlangedPlateComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_},
                       {"top_radius", &top_radius_},
                       {"left_extension_line_length", &left_extension_line_length_}});
}

const char* FlangedPlateComponent::invalid_parameter() const {
    if (!(thickness_ >= 0.0)) return "thickness";
    if (!(top_radius_ >= 0.0)) return "top_radius";
    return nullptr;
}

void FlangedPlateComponent::create(Build& out) const {
    const double t = thickness_, r = top_radius_, L = left_extension_line_length_;
    // Both bends share this centre, with radius r inside and r + t outside, which keeps the sheet
    // equally thick through the bend. The flange points up, ends at y = 0 and has its outer
    // surface at x = 0.
    const Point2D c{-t - r, 0};
    const Arc inner{c, r, 0.0, -PI / 2, true};
    const Point2D p{-t - r - L, -r};
    // A bulge is the tangent of a quarter of the arc's angle, so 90° gives tan 22.5° ≈ 0.414. The
    // inner bend is walked counter-clockwise with +q, the outer one back with -q.
    const double q = std::tan(PI / 8);  // a quarter circle
    out.segments.push_back(PolyLine{{{p},
                                     {{-t - r, -r}, q},
                                     {{-t, 0}},
                                     {{0, 0}, -q},
                                     {{-t - r, -r - t}},
                                     {{p.x, -r - t}}},
                                    false});
    out.segments.push_back(OrientationLine{{0, -r - t / 2}, {p.x, -r - t / 2}});
    // At 1.2 times the end coordinate the label stands beyond the sheet: with thickness 2, radius
    // 2 and extension 10 the end is at -14 and the label at -16.8.
    out.label_position = {1.2 * p.x, -r - t / 2};
    out.dimensions.push_back(thickness_dimension({p.x, -r}, {p.x, -r - t}));
    out.dimensions.push_back(ArcRadiusDimension{inner});
}

// CornerWeldOpenPlateComponent -----------------------------------------------------------------

double* CornerWeldOpenPlateComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_},
                       {"width", &width_},
                       {"bevel_angle", &bevel_angle_},
                       {"delta_x", &delta_x_}});
}

const char* CornerWeldOpenPlateComponent::invalid_parameter() const {
    if (!(thickness_ >= 0.0)) return "thickness";
    if (!(width_ >= 0.0)) return "width";
    if (!(bevel_angle_ >= -PI / 2 && bevel_angle_ <= PI / 2)) return "bevel_angle";
    return nullptr;
}

void CornerWeldOpenPlateComponent::create(Build& out) const {
    using namespace DimensionFormat;
    const double t = thickness_, w = width_, D = delta_x_;
    const double dx = std::tan(bevel_angle_) * t;
    // The width is measured along the upper edge. With thickness 10, width 30, 30° and no delta_x,
    // dx is about 5.77, so the plate runs from -35.77 to -5.77 at the top and to 0 at the bottom.
    const double xl = D - w - dx;
    out.segments.push_back(PolyLine{{{{xl, t}}, {{D - dx, t}}, {{D, 0}}, {{xl, 0}}}, false});
    out.label_position = {0.7 * xl, 0.5 * t};
    if (std::abs(dx) > EPSILON)
        out.dimensions.push_back(AngularDimension{{D, 0}, {D, t}, {D - dx, t}, t + ANGULAR_DIMENSION_DISTANCE,
                                                  ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    // Taking min and max keeps the line running left to right for either sign of delta_x, and the
    // larger offset places it beyond the angle dimension.
    if (std::abs(D) > EPSILON)
        out.dimensions.push_back(LineLengthDimension{Line{{std::min(D, 0.0), 0}, {std::max(D, 0.0), 0}}, true,
                                                     t + ANGULAR_DIMENSION_DISTANCE + FACE_DIMENSION_DISTANCE});
    out.dimensions.push_back(thickness_dimension({xl, t}, {xl, 0}));
}

}  // namespace tavrin::joint
