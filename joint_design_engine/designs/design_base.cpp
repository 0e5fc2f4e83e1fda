/*
 * Combines two components into a weld joint: it says which component types fit together, supplies
 * default components, places them and adds the dimensions that belong to the joint itself. The
 * base class owns the two components and the placement values; each joint type fills those values
 * in place(), and the result components are made by applying them to the stored ones. After a
 * change to a parameter or component, set_component_transformations() has to run before the result
 * components are read. The joint's own dimensions are rebuilt separately by
 * add_additional_dimensions(). The create_design functions choose the joint type from an enum
 * value or its name.
 */
#include "joint_design_engine/designs/design_base.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "joint_design_engine/components/groove_components.hpp"
#include "joint_design_engine/components/plate_components.hpp"

namespace tavrin::joint {

using namespace DimensionFormat;

namespace {
struct DesignName {
    DesignType type;
    std::string_view value;
};
// One table serves both directions, so a name that is printed can also be parsed. A type without
// an entry here prints as an empty string and cannot be parsed.
constexpr DesignName kDesignNames[] = {
    {DesignType::BUTT_WELD, "ButtWeld"},
    {DesignType::FILLET_WELD, "FilletWeld"},
    {DesignType::CORNER_WELD, "CornerWeld"},
    {DesignType::OVERLAP_WELD, "OverlapWeld"},
    {DesignType::FLANGED_WELD, "FlangedWeld"},
};

// The lowest y of a component's own (unplaced) outline, 0 for an absent or empty one, so that
// an invalid component cannot push a dimension or a placement to infinity.
double lowest_y(const ComponentBase* c) {
    // An absent component counts as reaching y = 0, which leaves the other component to decide in
    // a minimum of the two.
    if (c == nullptr) return 0.0;
    const BoundingBox box = c->compute_bounding_box();
    return box.has_points() ? box.min_y : 0.0;
}


// Shared groove defaults; the fillet joint's X swaps the two angles.
std::unique_ptr<ComponentBase> groove_default(ComponentType type, bool fillet_x) {
    // Lengths are set directly and angles converted from degrees, because the components keep
    // radians.
    switch (type) {
        case ComponentType::I: {
            auto c = std::make_unique<IComponent>();
            c->set_thickness(40);
            c->set_bevel_angle(0);
            c->set_width(30);
            return c;
        }
        case ComponentType::Y: {
            auto c = std::make_unique<YComponent>();
            c->set_thickness(40);
            c->set_top_angle(deg_to_rad(25));
            c->set_face(2);
            return c;
        }
        case ComponentType::X: {
            auto c = std::make_unique<XComponent>();
            c->set_thickness(40);
            c->set_top_angle(deg_to_rad(fillet_x ? 30 : 25));
            c->set_bottom_angle(deg_to_rad(fillet_x ? 25 : 30));
            c->set_face(2);
            // Half the thickness of 40, which puts the root face in the middle of the plate.
            c->set_center(20);
            return c;
        }
        case ComponentType::U: {
            auto c = std::make_unique<UComponent>();
            c->set_thickness(40);
            c->set_top_angle(deg_to_rad(25));
            c->set_top_radius(5);
            c->set_face(2);
            return c;
        }
        // The fillet switch has no effect here: the double U opens 30° at the top and 25° at the
        // bottom in either joint.
        case ComponentType::DU: {
            auto c = std::make_unique<DUComponent>();
            c->set_thickness(40);
            c->set_center(20);
            c->set_bottom_angle(deg_to_rad(25));
            c->set_top_angle(deg_to_rad(30));
            c->set_bottom_radius(5);
            c->set_top_radius(5);
            c->set_face(2);
            return c;
        }
        default:
            // A type without a groove default gives null, and set_default_component() then leaves
            // the slot empty.
            return nullptr;
    }
}

// Length 50 at alignment 0.5 gives a base plate from x = -25 to 25 with its top surface on y = 0.
std::unique_ptr<ComponentBase> fillet_plate() {
    auto c = std::make_unique<PlateComponent>();
    c->set_thickness(10);
    c->set_length(50);
    c->set_alignment(0.5);
    return c;
}

std::unique_ptr<ComponentBase> corner_plate() {
    auto c = std::make_unique<CornerWeldOpenPlateComponent>();
    c->set_bevel_angle(0);
    c->set_thickness(10);
    c->set_width(30);
    c->set_delta_x(0);
    return c;
}

// The plate runs from x = -24 to 6. Once the second one is turned by 180° it runs from -6 to 24,
// so the two overlap by 12 around the origin.
std::unique_ptr<ComponentBase> overlap_plate() {
    auto c = std::make_unique<PlateComponent>();
    c->set_thickness(2.0);
    c->set_length(30.0);
    c->set_alignment(0.8);
    return c;
}

// Only the extension is set; thickness and radius stay at the component's own starting values of
// 2.
std::unique_ptr<ComponentBase> flanged_plate() {
    auto c = std::make_unique<FlangedPlateComponent>();
    c->set_left_extension_line_length(10);
    return c;
}
}  // namespace

std::string_view to_string(DesignType t) {
    for (const auto& e : kDesignNames)
        if (e.type == t) return e.value;
    return "";
}

// The match is exact, including upper and lower case. Unlike to_string, which returns an empty
// string when it finds nothing, this throws std::invalid_argument.
DesignType parse_design_type(std::string_view s) {
    for (const auto& e : kDesignNames)
        if (e.value == s) return e.type;
    throw std::invalid_argument(fmt::format("Unknown design type: {}", s));
}

// DesignBase -----------------------------------------------------------------------------------

bool DesignBase::is_valid_combination(ComponentType type1, std::optional<ComponentType> type2) const {
    for (const auto& [p, q] : possible_combinations()) {
        if (type2) {
            if ((p == type1 && q == *type2) || (p == *type2 && q == type1)) return true;
        } else if (p == type1 || q == type1) {
            return true;
        }
    }
    return false;
}

void DesignBase::set_default_component(ComponentType type, int number) {
    set_component(default_component(type, number), number);
}

void DesignBase::set_component(std::unique_ptr<ComponentBase> component, int number) {
    // The number has to be set before the pointer is moved away. It is what the label prints and
    // what staggers the angle dimensions of groove components. A null component is accepted and
    // empties the slot.
    if (component) component->set_number(number);
    // Any number other than 1 means the second slot. The previous component in that slot is
    // destroyed, so pointers to it become invalid.
    if (number == 1)
        component1_ = std::move(component);
    else
        component2_ = std::move(component);
}

std::optional<ComponentBase> DesignBase::result_component1() const {
    if (!component1_) return std::nullopt;
    // Uses the placement values as they stand and does not refresh them. They must therefore come
    // from a set_component_transformations() call made after the last change.
    return component1_->manipulate(angle1, translation1, a1, b1, c1);
}

std::optional<ComponentBase> DesignBase::result_component2() const {
    if (!component2_) return std::nullopt;
    return component2_->manipulate(angle2, translation2, a2, b2, c2);
}

void DesignBase::set_component_transformations() {
    // Everything returns to neutral first because a place() writes only the values its joint
    // needs. Otherwise an angle or mirror line from an earlier placement would survive into the
    // new one. The three zero coefficients mean that no mirroring takes place.
    angle1 = angle2 = 0.0;
    translation1 = translation2 = Point2D{};
    a1 = b1 = c1 = a2 = b2 = c2 = 0.0;
    place();
}

// Places the components anew before measuring, so the box fits the current parameters. Only the
// segments count; dimensions and labels may reach outside it. With both slots empty the box is
// returned without points.
BoundingBox DesignBase::compute_bounding_box() {
    set_component_transformations();
    BoundingBox box;
    for (const auto& rc : {result_component1(), result_component2()}) {
        if (!rc) continue;
        for (const auto& s : rc->segments()) update_bounding_box(s, box);
    }
    return box;
}

// ButtWeldDesign -------------------------------------------------------------------------------

ButtWeldDesign::ButtWeldDesign() : DesignBase(DesignType::BUTT_WELD) {}

const std::vector<ComponentPair>& ButtWeldDesign::possible_combinations() const {
    using T = ComponentType;
    // Each pair is listed in one order only, since is_valid_combination() tries both. Being
    // static, the list is built on first use and the returned reference stays valid.
    static const std::vector<ComponentPair> k{{T::I, T::I}, {T::I, T::Y},  {T::I, T::X},   {T::I, T::U},
                                              {T::I, T::DU}, {T::Y, T::Y}, {T::Y, T::U},   {T::X, T::X},
                                              {T::X, T::DU}, {T::U, T::U}, {T::DU, T::DU}};
    return k;
}

std::unique_ptr<ComponentBase> ButtWeldDesign::default_component(ComponentType type, int) const {
    return groove_default(type, false);
}

void ButtWeldDesign::place() {
    // Components are drawn as left-hand workpieces, so the second is mirrored in the line x = 0
    // and then moved right. Gap and height offset are shared equally: gap 4 and delta_y 2 move the
    // left edge to (-2, 1) and the right one to (2, -1).
    translation1 = {-gap / 2, delta_y / 2};
    a2 = 1.0;
    translation2 = {gap / 2, -delta_y / 2};
}

void ButtWeldDesign::add_additional_dimensions() {
    // The list is rebuilt from nothing, so repeated calls do not pile up duplicates.
    dimensions.clear();
    if (std::abs(gap) > EPSILON) {
        // The gap dimension has to clear the thicker plate. Two plates of thickness 40 and 10
        // reach down to -20 and -5, so the distance starts from 20. The outlines are measured
        // unplaced, without the height offset.
        const double y_min = std::abs(std::min(lowest_y(component1()), lowest_y(component2())));
        dimensions.push_back(AlignedDimension{{-gap / 2, 0}, {gap / 2, 0}, false,
                                              y_min + 1.5 * ALIGNED_DIMENSION_DISTANCE, gap_text, true});
    }
    if (std::abs(delta_y) > EPSILON)
        dimensions.push_back(AlignedDimension{{0, -delta_y / 2}, {0, delta_y / 2}, true,
                                              gap / 2 + ALIGNED_DIMENSION_DISTANCE});
    add_included_angle(true);
    add_included_angle(false);
}

// A V opened by two bevels (the top of Y and X edges, the bottom of X edges) also gets its
// included angle, measured between the two bevels as placed at the point where they meet.
void ButtWeldDesign::add_included_angle(bool top) {
    // Applies to a single line the same mirroring and shift that place() prescribes for the whole
    // component, so the two must be kept in step. A missing component or one without a groove
    // fails the cast and gives no line, as does a bevel the component does not have.
    auto placed = [&](const ComponentBase* c, int number) -> std::optional<Line> {
        const auto* g = dynamic_cast<const GrooveComponent*>(c);
        if (g == nullptr) return std::nullopt;
        std::optional<Line> l = top ? g->top_bevel() : g->bottom_bevel();
        // A bevel of no length, as when the root face takes up the whole thickness, has no
        // direction to measure.
        if (!l || l->length() <= EPSILON) return std::nullopt;
        if (number == 1) return l->translate({-gap / 2, delta_y / 2});
        return l->mirror(1.0, 0.0, 0.0).translate({gap / 2, -delta_y / 2});
    };
    const auto left = placed(component1(), 1), right = placed(component2(), 2);
    if (!left || !right) return;
    const Point2D d1 = left->end - left->beginning, d2 = right->end - right->beginning;
    // The cross product is the two lengths times the sine of the angle between the bevels.
    // Comparing it with the product of the lengths makes the test depend on that angle alone and
    // not on the size of the plates.
    const double cross = d1.x * d2.y - d1.y * d2.x;
    // Square edges on either side (parallel bevels) leave no V to measure.
    if (std::abs(cross) <= EPSILON * d1.length() * d2.length()) return;
    const Point2D w = right->beginning - left->beginning;
    // Solves left start + t · d1 = right start + s · d2 for t. Two Y edges of thickness 40, face 2
    // and 25° at gap 4 start at (-2, -18) and (2, -18). With d1 ≈ (-17.72, 38) this gives t ≈
    // -0.113 and an apex at about (0, -22.29): the lines meet below the root, outside the bevels
    // themselves.
    const double t = (w.x * d2.y - w.y * d2.x) / cross;
    const Point2D apex = left->beginning + d1 * t;
    // Measured from the apex to the farther bevel end plus one and a half distances. With no gap
    // the apex of two equal bevels is their common root, and the arc then lies outside the
    // components' own angle dimensions, which add at most one distance.
    const double radius = std::max(apex.distance(left->end), apex.distance(right->end)) +
                          3 * ANGULAR_DIMENSION_DISTANCE * 0.5;
    // The sweep is counter-clockwise from the first point to the second, so it starts at the right
    // bevel above the plate and at the left one below it.
    if (top)
        dimensions.push_back(AngularDimension{apex, right->end, left->end, radius, ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    else
        dimensions.push_back(AngularDimension{apex, left->end, right->end, radius, ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
}

// Stores the value only; placement and dimensions follow when they are next computed. A false
// result means the name is unknown and nothing was changed.
bool ButtWeldDesign::set_parameter(std::string_view name, const ParamValue& value) {
    if (name == "gap") gap = param_to_number(value, name);
    else if (name == "delta_y") delta_y = param_to_number(value, name);
    else if (name == "gap_text") gap_text = param_to_text(value);
    else return false;
    return true;
}

// FilletWeldDesign -----------------------------------------------------------------------------

FilletWeldDesign::FilletWeldDesign() : DesignBase(DesignType::FILLET_WELD) { set_component(fillet_plate(), 1); }

const std::vector<ComponentPair>& FilletWeldDesign::possible_combinations() const {
    using T = ComponentType;
    static const std::vector<ComponentPair> k{
        {T::PLATE, T::I}, {T::PLATE, T::Y}, {T::PLATE, T::X}, {T::PLATE, T::U}, {T::PLATE, T::DU}};
    return k;
}

std::unique_ptr<ComponentBase> FilletWeldDesign::default_component(ComponentType type, int number) const {
    // The first component is the base plate, whatever type was asked for.
    if (number == 1) return fillet_plate();
    return groove_default(type, true);
}


// The standing component is turned by angle − π and lifted until its lowest point rests `gap`
// above the plate; the middle of its end face stays above x = 0. Keeping the centre line through
// the origin instead would push the contact corner of a thick plate at a flat angle off the base
// plate (x = 40 on a plate ending at 25 for 40 mm at 30°).
double FilletWeldDesign::lift() const {
    if (component2() == nullptr) return 0.0;
    // Only the rotation is applied here, so the lowest point is that of the turned but not yet
    // lifted component. A square edge 40 thick at an angle of 30° is turned by -150°, its lowest
    // corner comes to about y = -17.32, and the lift is the gap plus 17.32.
    const BoundingBox box = component2()->manipulate(angle - PI, {}, 0, 0, 0).compute_bounding_box();
    return gap - (box.has_points() ? box.min_y : 0.0);
}

void FilletWeldDesign::place() {
    angle2 = angle - PI;
    // Without a standing component only the angle is set, and the translation keeps its reset
    // value of zero.
    if (component2() == nullptr) return;
    translation2 = {0.0, lift()};
}

// Finds where the two surfaces of the standing component, extended if need be, meet the top of the
// base plate at y = 0. The points are returned with the left one first. Without a component or an
// outline both are the origin. It works from the angle and lift() and does not depend on place()
// having run.
std::pair<Point2D, Point2D> FilletWeldDesign::surface_feet() const {
    if (component2() == nullptr) return {{0, 0}, {0, 0}};
    const BoundingBox own = component2()->compute_bounding_box();
    if (!own.has_points()) return {{0, 0}, {0, 0}};
    const double theta = angle - PI, c = std::cos(theta), y_off = lift();
    const double s = std::sin(theta);
    const double divisor = std::abs(s) > 0.3 ? s : (s < 0 ? -0.3 : 0.3);
    auto foot = [&](double y_s) {
        // A point (x, y_s) on the surface has the height x · s + y_s · c + y_off after turning and
        // lifting; setting that to zero gives x. For a plate 40 thick at 45° without a gap, the
        // feet come out at about -42.43 and 14.14.
        const double x = -(y_s * c + y_off) / divisor;
        return Point2D{x * c - y_s * s, 0.0};
    };
    Point2D p = foot(own.min_y), q = foot(own.max_y);
    // Which surface lies to the left depends on the angle, and the callers rely on the order.
    if (p.x > q.x) std::swap(p, q);
    return {p, q};
}

void FilletWeldDesign::add_additional_dimensions() {
    dimensions.clear();
    if (std::abs(gap) > EPSILON)
        dimensions.push_back(AlignedDimension{{0, 0}, {0, gap}, true, ALIGNED_DIMENSION_DISTANCE, gap_text, true});
    if (std::abs(angle) > EPSILON) {
        double radius = 3 * ANGULAR_DIMENSION_DISTANCE;
        // The radius follows the base plate when there is one: a length of 50 gives 20. The
        // fallback serves an empty slot or another component type.
        if (const auto* plate = dynamic_cast<const PlateComponent*>(component1())) radius = 0.4 * plate->length();
        // Measured where the standing plate's right surface meets the base plate, outside the plate.
        const Point2D v = surface_feet().second;
        // The second arm points along (cos, sin) of the angle, so the arc opens counter-clockwise
        // from the plate's surface.
        dimensions.push_back(AngularDimension{v, v + Point2D{1, 0}, v + Point2D{std::cos(angle), std::sin(angle)},
                                              radius, ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    }
}

std::vector<FilletWeldDesign::ASizeLabel> FilletWeldDesign::a_size_labels(double f) const {
    const auto [left_foot, right_foot] = surface_feet();
    // All leader lengths scale with the font size f. Each leader starts 2f outwards and 2f above
    // its foot, rises diagonally by 2f and ends in a horizontal stretch of 4f. With f = 1 and a
    // right foot at 20 it passes (22, 2), (24, 4) and (28, 4).
    const double l0 = 2 * f, l1 = 2 * f, l2 = 4 * f;
    const Point2D pl{left_foot.x - l0, l0}, pr{right_foot.x + l0, l0};

    // 0 and "" give no label; a number prints as typed (5 -> "a5", 4.5 -> "a4.5").
    auto label_text = [](const ParamValue& v) -> std::optional<std::string> {
        if (const auto* d = std::get_if<double>(&v)) {
            if (*d == 0.0) return std::nullopt;
            return fmt::format("a{}", *d);
        }
        if (std::get<std::string>(v).empty()) return std::nullopt;
        return "a" + std::get<std::string>(v);
    };

    std::vector<ASizeLabel> out;
    // The text position is the outer end of the leader, and the flag tells the left label from the
    // right one. A side without a size adds no entry, so the result holds zero to two labels.
    if (auto t = label_text(a_size_l))
        out.push_back({*t, {pl.x - l1 - l2, pl.y + l1}, true,
                       {{pl.x, pl.y}, {pl.x - l1, pl.y + l1}, {pl.x - l1 - l2, pl.y + l1}}});
    if (auto t = label_text(a_size_r))
        out.push_back({*t, {pr.x + l1 + l2, pr.y + l1}, false,
                       {{pr.x, pr.y}, {pr.x + l1, pr.y + l1}, {pr.x + l1 + l2, pr.y + l1}}});
    return out;
}

bool FilletWeldDesign::set_parameter(std::string_view name, const ParamValue& value) {
    if (name == "gap") gap = param_to_number(value, name);
    else if (name == "gap_text") gap_text = param_to_text(value);
    else if (name == "angle") angle = param_to_number(value, name);
    else if (name == "a_size_l") a_size_l = value;
    else if (name == "a_size_r") a_size_r = value;
    else return false;
    return true;
}

// CornerWeldDesign -----------------------------------------------------------------------------

CornerWeldDesign::CornerWeldDesign() : DesignBase(DesignType::CORNER_WELD) {
    set_component(corner_plate(), 1);
    set_component(corner_plate(), 2);
}

const std::vector<ComponentPair>& CornerWeldDesign::possible_combinations() const {
    static const std::vector<ComponentPair> k{
        {ComponentType::CORNER_WELD_OPEN_PLATE, ComponentType::CORNER_WELD_OPEN_PLATE}};
    return k;
}

std::unique_ptr<ComponentBase> CornerWeldDesign::default_component(ComponentType, int) const {
    return corner_plate();
}

void CornerWeldDesign::place() {
    // Each plate turns by half the angle about the common corner at the origin, the second one
    // after mirroring, so the joint stays symmetric. At 90° the first turns by 45° and the second
    // by -45°, and both slope downwards away from the corner.
    angle1 = angle / 2;
    a2 = 1.0;
    angle2 = -angle / 2;
}

void CornerWeldDesign::add_additional_dimensions() {
    dimensions.clear();
    // The dimension is drawn between the plates as placed.
    set_component_transformations();
    if (std::abs(angle) > EPSILON) {
        auto radius_of = [](const ComponentBase* c) {
            if (const auto* p = dynamic_cast<const CornerWeldOpenPlateComponent*>(c)) return 1.2 * p->thickness();
            return ANGULAR_DIMENSION_DISTANCE;
        };
        // The smaller of the two radii is used, so with plates 10 and 20 thick the arc is drawn at
        // 12. An empty slot contributes the fixed distance instead.
        const double radius = std::min(radius_of(component1()), radius_of(component2()));
        // The arms are the upward direction turned by each plate's angle. At 90° they point to
        // (0.71, 0.71) and (-0.71, 0.71), again counter-clockwise from right to left.
        dimensions.push_back(AngularDimension{{0, 0},
                                              {-std::sin(angle2), std::cos(angle2)},
                                              {-std::sin(angle1), std::cos(angle1)},
                                              radius,
                                              ANGULAR_DIMENSION_EXTENSION_LINE_GAP});
    }
}

bool CornerWeldDesign::set_parameter(std::string_view name, const ParamValue& value) {
    if (name != "angle") return false;
    angle = param_to_number(value, name);
    return true;
}

// OverlapWeldDesign ----------------------------------------------------------------------------

OverlapWeldDesign::OverlapWeldDesign() : DesignBase(DesignType::OVERLAP_WELD) {
    set_component(overlap_plate(), 1);
    set_component(overlap_plate(), 2);
}

const std::vector<ComponentPair>& OverlapWeldDesign::possible_combinations() const {
    static const std::vector<ComponentPair> k{{ComponentType::PLATE, ComponentType::PLATE}};
    return k;
}

std::unique_ptr<ComponentBase> OverlapWeldDesign::default_component(ComponentType, int) const {
    return overlap_plate();
}

void OverlapWeldDesign::place() {
    // The first plate hangs below its top surface, which moves to -gap/2. Turning the second by
    // 180° puts its body above that same surface, which then moves to gap/2, leaving the gap
    // between the facing surfaces.
    translation1 = {0, -gap / 2};
    angle2 = PI;
    translation2 = {0, gap / 2};
}

void OverlapWeldDesign::add_additional_dimensions() {
    dimensions.clear();
    // Drawn at the origin, which lies inside the overlap of the default plates.
    if (std::abs(gap) > EPSILON)
        dimensions.push_back(AlignedDimension{{0, -gap / 2}, {0, gap / 2}, false, 0.0, gap_text, true});
}

bool OverlapWeldDesign::set_parameter(std::string_view name, const ParamValue& value) {
    if (name == "gap") gap = param_to_number(value, name);
    else if (name == "gap_text") gap_text = param_to_text(value);
    else return false;
    return true;
}

// FlangedWeldDesign ----------------------------------------------------------------------------

FlangedWeldDesign::FlangedWeldDesign() : DesignBase(DesignType::FLANGED_WELD) {
    set_component(flanged_plate(), 1);
    set_component(flanged_plate(), 2);
}

const std::vector<ComponentPair>& FlangedWeldDesign::possible_combinations() const {
    static const std::vector<ComponentPair> k{{ComponentType::FLANGED_PLATE, ComponentType::FLANGED_PLATE}};
    return k;
}

std::unique_ptr<ComponentBase> FlangedWeldDesign::default_component(ComponentType, int) const {
    return flanged_plate();
}

// Keeps the value in the design and passes it to the flanged plates present now. A component put
// into a slot later is not touched. The cast skips empty slots and other types.
void FlangedWeldDesign::set_thickness(double v) {
    thickness_ = v;
    for (auto* c : {component1(), component2()})
        if (auto* f = dynamic_cast<FlangedPlateComponent*>(c)) f->set_thickness(v);
}

void FlangedWeldDesign::set_top_radius(double v) {
    top_radius_ = v;
    for (auto* c : {component1(), component2()})
        if (auto* f = dynamic_cast<FlangedPlateComponent*>(c)) f->set_top_radius(v);
}

void FlangedWeldDesign::place() {
    // The outer flange surfaces lie on x = 0, so after mirroring the second sheet the flanges
    // stand back to back, and half the gap is added on each side.
    translation1 = {-gap / 2, 0};
    a2 = 1.0;
    translation2 = {gap / 2, 0};
}

void FlangedWeldDesign::add_additional_dimensions() {
    dimensions.clear();
    // The measured points lie at y = 0, the height of the flange ends.
    if (std::abs(gap) > EPSILON)
        dimensions.push_back(
            AlignedDimension{{-gap / 2, 0}, {gap / 2, 0}, true, ALIGNED_DIMENSION_DISTANCE, gap_text, true});
}

bool FlangedWeldDesign::set_parameter(std::string_view name, const ParamValue& value) {
    if (name == "gap") gap = param_to_number(value, name);
    else if (name == "gap_text") gap_text = param_to_text(value);
    else if (name == "thickness") set_thickness(param_to_number(value, name));
    else if (name == "top_radius") set_top_radius(param_to_number(value, name));
    else return false;
    return true;
}

// ----------------------------------------------------------------------------------------------

std::unique_ptr<DesignBase> create_design(DesignType type) {
    // Leaving out a default case lets the compiler warn when a new joint type is not handled. The
    // throw below is reached by values cast from outside the enumeration.
    switch (type) {
        case DesignType::BUTT_WELD: return std::make_unique<ButtWeldDesign>();
        case DesignType::FILLET_WELD: return std::make_unique<FilletWeldDesign>();
        case DesignType::CORNER_WELD: return std::make_unique<CornerWeldDesign>();
        case DesignType::OVERLAP_WELD: return std::make_unique<OverlapWeldDesign>();
        case DesignType::FLANGED_WELD: return std::make_unique<FlangedWeldDesign>();
    }
    throw std::invalid_argument(fmt::format("Unknown design type: {}", static_cast<int>(type)));
}

// An unknown name already throws in the parser, before any design is created.
std::unique_ptr<DesignBase> create_design(std::string_view type) { return create_design(parse_design_type(type)); }

}  // namespace tavrin::joint
