/*
 * Turns component parameters into cached geometry and maps component kinds to and from their text
 * names. Setters only mark a component dirty; the first read of segments, dimensions or label
 * position runs the kind's create() and stores the result. Placement methods bring that cache up
 * to date, then transform it into a new frozen component, leaving the source's parameters and
 * position as they were. Factories build the concrete kind but return it through the base class,
 * so callers work with virtual calls only.
 */
#include "joint_design_engine/components/component_base.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "joint_design_engine/components/groove_components.hpp"
#include "joint_design_engine/components/plate_components.hpp"

namespace tavrin::joint {

namespace {
struct TypeName {
    ComponentType type;
    std::string_view value;
};
// Serves both lookup directions, so a new kind needs a row here as well as a case in
// create_component.
constexpr TypeName kTypeNames[] = {
    {ComponentType::I, "I"},
    {ComponentType::Y, "Y"},
    {ComponentType::X, "X"},
    {ComponentType::U, "U"},
    {ComponentType::DU, "DU"},
    {ComponentType::PLATE, "Plate"},
    {ComponentType::FLANGED_PLATE, "FlangedPlate"},
    {ComponentType::CORNER_WELD_OPEN_PLATE, "CornerWeldOpenPlate"},
    {ComponentType::PIPE, "Pipe"},
};
}  // namespace

std::string_view to_string(ComponentType t) {
    for (const auto& e : kTypeNames)
        if (e.type == t) return e.value;
    // A value without a table row gives an empty view instead of throwing, unlike parsing.
    return "";
}

ComponentType parse_component_type(std::string_view s) {
    for (const auto& e : kTypeNames)
        if (e.value == s) return e.type;
    throw std::invalid_argument(fmt::format("Unknown component type: {}", s));
}

void ComponentBase::set_number(int n) {
    if (number_ != n) {
        number_ = n;
        dirty_ = true;
    }
}

void ComponentBase::ensure_built() const {
    if (!dirty_ || frozen_) return;
    // Cleared before the validity check, so invalid parameters are tested once and not again until
    // another change sets the flag. If no valid build came before, the outline stays empty.
    dirty_ = false;
    // Invalid parameters keep the outline of the last valid build.
    if (!parameters_valid()) return;
    Build b;
    create(b);
    segments_ = std::move(b.segments);
    dimensions_ = std::move(b.dimensions);
    label_position_ = b.label_position;
}

// The reference points into the cache: a read after a later change can replace the contents behind
// it.
const std::vector<Segment>& ComponentBase::segments() const {
    ensure_built();
    return segments_;
}

const std::vector<Dimension>& ComponentBase::dimensions() const {
    ensure_built();
    return dimensions_;
}

Point2D ComponentBase::label_position() const {
    ensure_built();
    return label_position_;
}

BoundingBox ComponentBase::compute_bounding_box() const {
    BoundingBox box;
    for (const auto& s : segments()) update_bounding_box(s, box);
    return box;
}

// Copies identity but not geometry, which the caller fills in. The result is a plain ComponentBase
// without the kind's create(), so frozen_ must be set: otherwise a later set_number would trigger
// a rebuild through the empty base create() and wipe the outline.
ComponentBase ComponentBase::frozen_copy() const {
    ensure_built();
    ComponentBase r;
    r.name_ = name_;
    r.component_type_ = component_type_;
    r.number_ = number_;
    r.horizontal_line_length_ = horizontal_line_length_;
    r.frozen_ = true;
    r.dirty_ = false;
    return r;
}

ComponentBase ComponentBase::mirror(double a, double b, double c) const {
    // frozen_copy() builds the source first, which is why segments_ and the other cached members
    // can be read directly below.
    ComponentBase r = frozen_copy();
    r.segments_.reserve(segments_.size());
    for (const auto& s : segments_) r.segments_.push_back(joint::mirror(s, a, b, c));
    for (const auto& d : dimensions_) r.dimensions_.push_back(joint::mirror(d, a, b, c));
    r.label_position_ = label_position_.mirror(a, b, c);
    return r;
}

ComponentBase ComponentBase::rotate(double alpha) const {
    ComponentBase r = frozen_copy();
    r.segments_.reserve(segments_.size());
    for (const auto& s : segments_) r.segments_.push_back(joint::rotate(s, alpha));
    for (const auto& d : dimensions_) r.dimensions_.push_back(joint::rotate(d, alpha));
    r.label_position_ = label_position_.rotate(alpha);
    return r;
}

ComponentBase ComponentBase::translate(const Point2D& delta) const {
    ComponentBase r = frozen_copy();
    r.segments_.reserve(segments_.size());
    for (const auto& s : segments_) r.segments_.push_back(joint::translate(s, delta));
    for (const auto& d : dimensions_) r.dimensions_.push_back(joint::translate(d, delta));
    r.label_position_ = label_position_.translate_pt(delta);
    return r;
}

ComponentBase ComponentBase::manipulate(double alpha, const Point2D& delta, double a, double b, double c) const {
    // Translation comes last so that delta is applied as given, not turned by alpha or mirrored.
    if (a != 0.0 || b != 0.0 || c != 0.0) return mirror(a, b, c).rotate(alpha).translate(delta);
    return rotate(alpha).translate(delta);
}

double* ComponentBase::parameter_field(std::string_view) { return nullptr; }

bool ComponentBase::set_parameter(std::string_view name, const ParamValue& value) {
    if (frozen_) return false;
    if (name == "horizontal_line_length") {
        set_horizontal_line_length(param_to_number(value, name));
        return true;
    }
    // The lookup precedes the number conversion, so an unknown name returns false whatever the
    // value holds. True means the name was accepted, even if the value was unchanged.
    double* field = parameter_field(name);
    if (field == nullptr) return false;
    assign(*field, param_to_number(value, name));
    return true;
}

std::unique_ptr<ComponentBase> create_component(ComponentType type, int number) {
    std::unique_ptr<ComponentBase> c;
    switch (type) {
        case ComponentType::I: c = std::make_unique<IComponent>(); break;
        case ComponentType::Y: c = std::make_unique<YComponent>(); break;
        case ComponentType::X: c = std::make_unique<XComponent>(); break;
        case ComponentType::U: c = std::make_unique<UComponent>(); break;
        case ComponentType::DU: c = std::make_unique<DUComponent>(); break;
        case ComponentType::PLATE: c = std::make_unique<PlateComponent>(); break;
        case ComponentType::FLANGED_PLATE: c = std::make_unique<FlangedPlateComponent>(); break;
        case ComponentType::CORNER_WELD_OPEN_PLATE: c = std::make_unique<CornerWeldOpenPlateComponent>(); break;
        case ComponentType::PIPE: c = std::make_unique<PipeComponent>(); break;
    }
    // Reached with null only for a value outside the enum, e.g. 9 cast to ComponentType when the
    // enumerators run from 0 to 8.
    if (!c) throw std::invalid_argument(fmt::format("Unknown component type: {}", static_cast<int>(type)));
    c->set_number(number);
    return c;
}

std::unique_ptr<ComponentBase> create_component(std::string_view type, int number) {
    return create_component(parse_component_type(type), number);
}

}  // namespace tavrin::joint
