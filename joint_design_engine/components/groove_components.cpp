/*
 * Builds the outline and dimensions of a plate edge prepared with straight bevels or rounded
 * roots. Each create() works from the component's parameters alone: it derives the surfaces and
 * root face, runs the flanks out to the surfaces, then puts the plate's cut end to the left of the
 * widest opening. Outline, orientation line, label position and dimensions go into the Build
 * passed in, and the component itself is not changed. The bevel getters repeat the flank
 * calculation of create() for callers that need the bare lines, so the two must be changed
 * together.
 */
#include "joint_design_engine/components/groove_components.hpp"

#include <algorithm>

namespace tavrin::joint {

using namespace DimensionFormat;

namespace {
// Linear search through a short list built at the call. The pointer leads straight into the
// component's own field, so it lives no longer than the component; an unknown name gives nullptr.
double* pick(std::string_view name, std::initializer_list<std::pair<std::string_view, double*>> fields) {
    for (const auto& [n, f] : fields)
        if (n == name) return f;
    return nullptr;
}

// Bulge of an arc of signed included angle theta (counter-clockwise positive).
double bulge_of(double theta) { return std::tan(theta / 4.0); }

// The upper root arc of U and DU: from the face top clockwise into the groove, either continued
// by a tangent line up to the surface or cut where it reaches the surface.
struct RootSide {
    Arc arc;
    Point2D end;                     // A: where the arc ends
    std::optional<Point2D> extension;  // E: end of the tangent line, when extended
    Point2D surface_start() const { return extension ? *extension : end; }
};

// The centre lies one radius above f1, so the arc leaves the root face at its lowest point with a
// horizontal tangent. With thickness 40, face 2, radius 5 and angle 25°, f1.y is -18, the centre
// is at y = -13 and the arc stops at 205°, near (-4.53, -15.11). That is below the surface at 20,
// so a tangent line at 115° continues to about x = -20.90.
RootSide top_root(const Point2D& f1, double radius, double top_angle, double y_top) {
    RootSide s{Arc{{0, f1.y + radius}, radius, 3 * PI / 2, PI + top_angle, true}, {}, std::nullopt};
    s.end = s.arc.end();
    if (s.end.y < y_top) {
        s.extension = Line::create_line_y_limit(s.end, s.arc.end_angle - PI / 2, y_top).end;
    } else {
        // The full arc would rise past the surface, so it is shortened to the angle where it meets
        // y_top. The end point must be taken again afterwards, since it still belongs to the old
        // angle.
        s.arc.end_angle = s.arc.calculate_angle_y_constraint(y_top);
        s.end = s.arc.end();
    }
    return s;
}

// Mirror image of top_root: the centre lies one radius below f0 and the angle grows from 90° to
// 180° minus the bottom angle. The tangent therefore leaves at the end angle plus 90°, for example
// 155° + 90° = 245° for a 25° flank, which points down and to the left.
RootSide bottom_root(const Point2D& f0, double radius, double bottom_angle, double y_bottom) {
    RootSide s{Arc{{0, f0.y - radius}, radius, PI / 2, PI - bottom_angle, false}, {}, std::nullopt};
    s.end = s.arc.end();
    if (s.end.y > y_bottom) {
        s.extension = Line::create_line_y_limit(s.end, PI / 2 + s.arc.end_angle, y_bottom).end;
    } else {
        s.arc.end_angle = s.arc.calculate_angle_y_constraint(y_bottom);
        s.end = s.arc.end();
    }
    return s;
}

// The validity rules of the groove kinds, naming the parameter that breaks them. The root face
// must fit the plate; on X and DU the face must also lie within the thickness around the centre.
const char* single_sided_invalid(double thickness, double face) {
    // The comparisons are written as negated conditions so that NaN, which fails every comparison,
    // is reported as invalid too.
    if (!(thickness >= 0.0)) return "thickness";
    if (!(face >= 0.0 && face <= thickness)) return "face";
    return nullptr;
}

const char* double_sided_invalid(double thickness, double face, double center) {
    if (const char* p = single_sided_invalid(thickness, face)) return p;
    // The centre is measured down from the top surface to the middle of the root face. With
    // thickness 40, face 2 and centre 20 the face spans depths 19 to 21 and passes; a centre of
    // 0.5 would give -0.5 and fail.
    if (!(center >= 0.0 && center - face / 2 >= 0.0 && center + face / 2 <= thickness)) return "center";
    return nullptr;
}


}  // namespace

// GrooveComponent ------------------------------------------------------------------------------

bool GrooveComponent::set_parameter(std::string_view name, const ParamValue& value) {
    if (name == "face_text") {
        // This parameter is text, so it cannot go through the double pointers of parameter_field
        // and is taken out before the base class sees the name.
        set_face_text(param_to_text(value));
        return true;
    }
    return ComponentBase::set_parameter(name, value);
}

double GrooveComponent::angle_dimension_radius(double l) const {
    // Component 1 ends up a full ANGULAR_DIMENSION_DISTANCE beyond the line and the other one half
    // of it, so the arcs of two equal bevels facing each other get different radii.
    double r = l + ANGULAR_DIMENSION_DISTANCE * 0.5;
    if (number() == 1) r += ANGULAR_DIMENSION_DISTANCE * 0.5;
    return r;
}

void GrooveComponent::add_face_dimension(Build& out, double face, const Point2D& f1, const Point2D& f0) const {
    // f1 is the upper and f0 the lower end of the root face; with a zero face they coincide and
    // there is no length to show.
    if (face > 0.0) out.dimensions.push_back(LineLengthDimension{Line{f1, f0}, false, FACE_DIMENSION_DISTANCE, face_text_});
}

// YComponent -----------------------------------------------------------------------------------

double* YComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_}, {"face", &face_}, {"top_angle", &top_angle_}});
}

const char* YComponent::invalid_parameter() const { return single_sided_invalid(thickness_, face_); }

// The bevel starts at the upper end of the root face and leans left by top_angle from the
// vertical. With thickness 40, face 2 and 25° it climbs 38 from (0, -18) and reaches the surface
// at x = -38 · tan 25° ≈ -17.72. The outline stays open on the left, where the plate is cut off.
void YComponent::create(Build& out) const {
    const double yt = thickness_ / 2, yb = -thickness_ / 2;
    const Point2D f1{0, yb + face_}, f0{0, yb};
    const Line bevel = Line::create_line_y_limit(f1, PI / 2 + top_angle_, yt);
    const Point2D b = bevel.end;
    const double xl = b.x - horizontal_line_length();
    out.segments.push_back(PolyLine{{{{xl, yt}}, {b}, {f1}, {f1}, {f0}, {{xl, yb}}}, false});
    out.segments.push_back(OrientationLine{{0, 0}, {xl, 0}});
    out.label_position = {0.7 * xl, 0};
    add_face_dimension(out, face_, f1, f0);
    // The angle runs counter-clockwise from the vertical above f1 to the bevel end, so the
    // vertical point has to come first.
    out.dimensions.push_back(AngularDimension{f1, {f1.x, b.y}, b, angle_dimension_radius(bevel.length()),
                                              ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    out.dimensions.push_back(thickness_dimension({xl, yt}, {xl, yb}));
}

std::optional<Line> YComponent::top_bevel() const {
    // Invalid parameters, such as a face larger than the thickness, would put the start of the
    // bevel outside the plate, so no line is given.
    if (!parameters_valid()) return std::nullopt;
    return Line::create_line_y_limit({0, -thickness_ / 2 + face_}, PI / 2 + top_angle_, thickness_ / 2);
}

// XComponent -----------------------------------------------------------------------------------

double* XComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_},
                       {"face", &face_},
                       {"center", &center_},
                       {"top_angle", &top_angle_},
                       {"bottom_angle", &bottom_angle_}});
}

const char* XComponent::invalid_parameter() const {
    return double_sided_invalid(thickness_, face_, center_);
}

void XComponent::create(Build& out) const {
    // yc is the height of the middle of the root face. A centre of 20 in a plate of 40 puts it at
    // y = 0, and a smaller centre moves it up towards the top surface.
    const double yt = thickness_ / 2, yb = -thickness_ / 2, yc = yt - center_;
    const Point2D f1{0, yc + face_ / 2}, f0{0, yc - face_ / 2};
    const Line top = Line::create_line_y_limit(f1, PI / 2 + top_angle_, yt);
    const Line bottom = Line::create_line_y_limit(f0, 3 * PI / 2 - bottom_angle_, yb);
    const Point2D t = top.end, b = bottom.end;
    // The wider of the two openings decides where the plate ends, so that both surfaces keep at
    // least the horizontal line length. Flanks 19 high at 25° and 30° end at about -8.86 and
    // -10.97, and the second one counts.
    const double xl = std::min(t.x, b.x) - horizontal_line_length();
    out.segments.push_back(PolyLine{{{{xl, t.y}}, {t}, {f1}, {f0}, {b}, {{xl, b.y}}}, false});
    out.segments.push_back(OrientationLine{{0, 0}, {xl, 0}});
    out.label_position = {0.7 * xl, 0};
    add_face_dimension(out, face_, f1, f0);
    out.dimensions.push_back(AngularDimension{f1, {f1.x, t.y}, t, angle_dimension_radius(top.length()),
                                              ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    // Below the plate the bevel end comes first and the vertical second, which keeps the sweep
    // counter-clockwise.
    out.dimensions.push_back(AngularDimension{f0, b, {f0.x, b.y}, angle_dimension_radius(bottom.length()),
                                              ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    out.dimensions.push_back(thickness_dimension({xl, yt}, {xl, yb}));
    // The second dimension shows the centre parameter, from the top surface down to the middle of
    // the root face.
    out.dimensions.push_back(thickness_dimension({xl, yt}, {xl, yc}));
}

std::optional<Line> XComponent::top_bevel() const {
    if (!parameters_valid()) return std::nullopt;
    const double yc = thickness_ / 2 - center_;
    return Line::create_line_y_limit({0, yc + face_ / 2}, PI / 2 + top_angle_, thickness_ / 2);
}

std::optional<Line> XComponent::bottom_bevel() const {
    if (!parameters_valid()) return std::nullopt;
    const double yc = thickness_ / 2 - center_;
    return Line::create_line_y_limit({0, yc - face_ / 2}, 3 * PI / 2 - bottom_angle_, -thickness_ / 2);
}

// UComponent -----------------------------------------------------------------------------------

double* UComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_},
                       {"face", &face_},
                       {"top_angle", &top_angle_},
                       {"top_radius", &top_radius_}});
}

const char* UComponent::invalid_parameter() const { return single_sided_invalid(thickness_, face_); }

void UComponent::create(Build& out) const {
    const double yt = thickness_ / 2, yb = -thickness_ / 2;
    const Point2D f1{0, yb + face_}, f0{0, yb};
    const RootSide top = top_root(f1, top_radius_, top_angle_, yt);
    const double xl = top.surface_start().x - horizontal_line_length();

    PolyLine outline;
    outline.vertices.push_back({{xl, yt}});
    if (top.extension) outline.vertices.push_back({*top.extension});
    // The bulge belongs to the vertex where the arc begins, here going from the flank back down to
    // f1. In that direction the arc is counter-clockwise, hence the positive angle: an end angle
    // of 205° leaves 65° and a bulge of tan 16.25° ≈ 0.29.
    outline.vertices.push_back({top.end, bulge_of(3 * PI / 2 - top.arc.end_angle)});
    outline.vertices.push_back({f1});
    outline.vertices.push_back({f0});
    outline.vertices.push_back({{xl, yb}});
    out.segments.push_back(std::move(outline));
    out.segments.push_back(OrientationLine{{0, 0}, {xl, 0}});
    out.label_position = {0.7 * xl, 0};

    add_face_dimension(out, face_, f1, f0);
    out.dimensions.push_back(ArcRadiusDimension{top.arc});
    // An arc cut at the surface leaves no straight flank, so there is no angle to dimension.
    if (top.extension)
        out.dimensions.push_back(AngularDimension{top.end, {top.end.x, yt}, *top.extension,
                                                  angle_dimension_radius(top.end.distance(*top.extension)),
                                                  ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    out.dimensions.push_back(thickness_dimension({xl, yt}, {xl, yb}));
}

// DUComponent ----------------------------------------------------------------------------------

double* DUComponent::parameter_field(std::string_view name) {
    return pick(name, {{"thickness", &thickness_},
                       {"face", &face_},
                       {"center", &center_},
                       {"top_angle", &top_angle_},
                       {"top_radius", &top_radius_},
                       {"bottom_angle", &bottom_angle_},
                       {"bottom_radius", &bottom_radius_}});
}

const char* DUComponent::invalid_parameter() const {
    return double_sided_invalid(thickness_, face_, center_);
}

void DUComponent::create(Build& out) const {
    const double yt = thickness_ / 2, yb = -thickness_ / 2, yc = yt - center_;
    const Point2D f1{0, yc + face_ / 2}, f0{0, yc - face_ / 2};
    const RootSide top = top_root(f1, top_radius_, top_angle_, yt);
    const RootSide bottom = bottom_root(f0, bottom_radius_, bottom_angle_, yb);
    const double xl = std::min(top.surface_start().x, bottom.surface_start().x) - horizontal_line_length();

    PolyLine outline;
    outline.vertices.push_back({{xl, yt}});
    if (top.extension) outline.vertices.push_back({*top.extension});
    outline.vertices.push_back({top.end, bulge_of(3 * PI / 2 - top.arc.end_angle)});
    outline.vertices.push_back({f1});
    // The lower arc is walked from f0 outwards, so its bulge sits on f0, not on the arc's end as
    // at the top. The sweep is again counter-clockwise, from 90° up to the end angle.
    outline.vertices.push_back({f0, bulge_of(bottom.arc.end_angle - PI / 2)});
    outline.vertices.push_back({bottom.end});
    if (bottom.extension) outline.vertices.push_back({*bottom.extension});
    outline.vertices.push_back({{xl, yb}});
    out.segments.push_back(std::move(outline));
    out.segments.push_back(OrientationLine{{0, 0}, {xl, 0}});
    out.label_position = {0.7 * xl, 0};

    add_face_dimension(out, face_, f1, f0);
    out.dimensions.push_back(ArcRadiusDimension{top.arc});
    if (top.extension)
        out.dimensions.push_back(AngularDimension{top.end, {top.end.x, yt}, *top.extension,
                                                  angle_dimension_radius(top.end.distance(*top.extension)),
                                                  ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    out.dimensions.push_back(ArcRadiusDimension{bottom.arc});
    if (bottom.extension)
        out.dimensions.push_back(AngularDimension{bottom.end, *bottom.extension, {bottom.end.x, yb},
                                                  angle_dimension_radius(bottom.end.distance(*bottom.extension)),
                                                  ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    out.dimensions.push_back(thickness_dimension({xl, yt}, {xl, yb}));
    out.dimensions.push_back(thickness_dimension({xl, yt}, {xl, yc}));
}

}  // namespace tavrin::joint
