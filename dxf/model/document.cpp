// Document model: tables, blocks and layouts.
#include "dxf/model/document.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

namespace dxf {

namespace {

// ASCII case folding, inline: table look-ups compare a name against every entry, and a file
// may hold thousands of entries per table.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The length test comes first: it rejects most names cheaply and keeps the three-iterator
// std::equal from reading past the end of b.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Linear search that returns the first match regardless of ASCII case, or null. The pointer goes
// into the vector, so adding to that table can invalidate it.
template <class T>
T* find_named(std::vector<T>& items, std::string_view name) {
    for (auto& item : items)
        if (iequals(item.name, name)) return &item;
    return nullptr;
}

template <class T>
const T* find_named(const std::vector<T>& items, std::string_view name) {
    for (const auto& item : items)
        if (iequals(item.name, name)) return &item;
    return nullptr;
}

// Checks the form of a name only; whether it is already taken is tested by the caller. The "*" is
// refused because DXF reserves it for special names such as *Model_Space.
void require_name(std::string_view kind, const std::string& name) {
    if (name.empty()) throw DxfError(fmt::format("{} name must not be empty", kind));
    // These characters are not allowed in DXF symbol table names.
    if (name.find_first_of("<>/\\\":;?*|=`\r\n") != std::string::npos)
        throw DxfError(fmt::format("invalid {} name: {}", kind, name));
}

constexpr std::string_view kModelSpace = "*Model_Space";
constexpr std::string_view kPaperSpace = "*Paper_Space";

}  // namespace

// --- Entity / Text ---------------------------------------------------------------------------

const char* Entity::dxf_type() const {
    // The strings must match those that the entity writer passes to begin(). A new entity kind
    // needs an overload here, or std::visit does not compile.
    struct Visitor {
        const char* operator()(const Line&) const { return "LINE"; }
        const char* operator()(const Circle&) const { return "CIRCLE"; }
        const char* operator()(const Arc&) const { return "ARC"; }
        const char* operator()(const LwPolyline&) const { return "LWPOLYLINE"; }
        const char* operator()(const Polyline&) const { return "POLYLINE"; }
        const char* operator()(const Text&) const { return "TEXT"; }
        const char* operator()(const MText&) const { return "MTEXT"; }
        const char* operator()(const Leader&) const { return "LEADER"; }
        const char* operator()(const Insert&) const { return "INSERT"; }
        const char* operator()(const Dimension&) const { return "DIMENSION"; }
        const char* operator()(const Solid&) const { return "SOLID"; }
        const char* operator()(const Point&) const { return "POINT"; }
        const char* operator()(const Ellipse&) const { return "ELLIPSE"; }
        const char* operator()(const Spline&) const { return "SPLINE"; }
        const char* operator()(const Hatch&) const { return "HATCH"; }
    };
    return std::visit(Visitor{}, data);
}

void Text::set_placement(Vec2 p, TextAlign a) {
    // Pairs of horizontal and vertical alignment code, indexed by the numeric value of TextAlign,
    // so the rows must stay in the order of that enum. Row 7, {1, 1}, is centered at the bottom.
    static constexpr int kCodes[][2] = {
        {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 1}, {1, 1},
        {2, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3},
    };
    const auto& c = kCodes[static_cast<int>(a)];
    halign = c[0];
    valign = c[1];
    // Both points get the same position, as readers use insert for default alignment and
    // align_point for any other.
    insert = p;
    align_point = p;
}

// --- Header ----------------------------------------------------------------------------------

void Header::set(std::string_view name, int code, HeaderValue value) {
    // Adds the variable or replaces both code and value in place, so a variable keeps its position
    // and never appears twice. Names are compared exactly here, unlike the table names.
    for (auto& v : vars_) {
        if (v.name == name) {
            v.code = code;
            v.value = std::move(value);
            return;
        }
    }
    vars_.push_back({std::string(name), code, std::move(value)});
}

// Changes the value of an existing variable and keeps its group code. With no code to give a new
// one, an unknown name is an error.
void Header::set(std::string_view name, HeaderValue value) {
    for (auto& v : vars_) {
        if (v.name == name) {
            v.value = std::move(value);
            return;
        }
    }
    throw DxfError(fmt::format("unknown header variable {}", name));
}

const HeaderVar* Header::find(std::string_view name) const {
    for (const auto& v : vars_)
        if (v.name == name) return &v;
    return nullptr;
}

// Accepts integers and doubles, so callers need not know which one a variable is stored as. A
// missing variable, a text or a point throws.
double Header::get_number(std::string_view name) const {
    const HeaderVar* v = find(name);
    if (!v) throw DxfError(fmt::format("missing header variable {}", name));
    if (auto* i = std::get_if<std::int64_t>(&v->value)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v->value)) return *d;
    throw DxfError(fmt::format("header variable {} is not a number", name));
}

std::string Header::get_string(std::string_view name) const {
    const HeaderVar* v = find(name);
    if (!v) throw DxfError(fmt::format("missing header variable {}", name));
    if (auto* s = std::get_if<std::string>(&v->value)) return *s;
    throw DxfError(fmt::format("header variable {} is not a text", name));
}

// Erasing a variable that is not there does nothing.
void Header::erase(std::string_view name) {
    std::erase_if(vars_, [&](const HeaderVar& v) { return v.name == name; });
}

// --- Layout ----------------------------------------------------------------------------------

bool Layout::is_model_space() const { return iequals(name_, kModelSpace); }

// Every add function ends here. The entity is stored by value and the caller gets a reference to
// the stored one, through which layer, color and the like can still be set.
Entity& Layout::add(Entity entity) { return entities_.emplace_back(std::move(entity)); }

// Wraps bare geometry in an entity with default attributes. The add_ helpers below pass their
// structs to this overload.
Entity& Layout::add(EntityData data) {
    Entity e;
    e.data = std::move(data);
    return add(std::move(e));
}

Entity& Layout::add_line(Vec2 start, Vec2 end) { return add(Line{start, end}); }

Entity& Layout::add_circle(Vec2 center, double radius) { return add(Circle{center, radius}); }

Entity& Layout::add_arc(Vec2 center, double radius, double start_angle, double end_angle) {
    return add(Arc{center, radius, start_angle, end_angle});
}

Entity& Layout::add_lwpolyline(std::vector<PolyVertex> points, bool closed) {
    LwPolyline p;
    p.points = std::move(points);
    p.closed = closed;
    return add(std::move(p));
}

Entity& Layout::add_text(std::string text, Vec2 insert, double height, double rotation,
                         TextAlign align) {
    Text t;
    t.text = std::move(text);
    t.height = height;
    t.rotation = rotation;
    // Sets insert, align_point and both alignment codes together, so they cannot disagree.
    t.set_placement(insert, align);
    return add(std::move(t));
}

Entity& Layout::add_mtext(std::string text, Vec2 insert, double char_height,
                          MTextAttach attachment, double width, double rotation) {
    MText m;
    m.text = std::move(text);
    m.insert = insert;
    m.char_height = char_height;
    m.attachment = attachment;
    m.width = width;
    m.rotation = rotation;
    return add(std::move(m));
}

Entity& Layout::add_leader(std::vector<Vec2> vertices, std::string dimstyle) {
    // Fewer than two vertices leave no segment to draw. The check runs before anything is stored.
    if (vertices.size() < 2) throw DxfError("a leader needs at least two vertices");
    Leader l;
    l.vertices = std::move(vertices);
    l.dimstyle = std::move(dimstyle);
    return add(std::move(l));
}

Entity& Layout::add_blockref(std::string block, Vec2 insert, double xscale, double yscale,
                             double rotation) {
    // The block must be defined before it is referenced. Only user blocks are searched, so model
    // and paper space cannot be inserted by name.
    if (!doc_->find_block(block)) throw DxfError(fmt::format("undefined block {}", block));
    Insert i;
    i.block = std::move(block);
    i.insert = insert;
    i.xscale = xscale;
    i.yscale = yscale;
    i.rotation = rotation;
    return add(std::move(i));
}

Entity& Layout::add_solid(Vec2 a, Vec2 b, Vec2 c, Vec2 d) { return add(Solid{{a, b, c, d}}); }

Entity& Layout::add_point(Vec2 location) { return add(Point{location}); }

// Shared end of all dimension helpers. Both checks run before the moves and the add, so a refused
// dimension leaves the layout unchanged. A bad style throws DxfError, a bad variable
// std::invalid_argument.
DimensionRef Layout::add_dimension(Dimension dim, DimParams params) {
    if (!doc_->find_dimstyle(params.dimstyle))
        throw DxfError(fmt::format("undefined dimension style {}", params.dimstyle));
    for (const auto& [var, value] : params.overrides)
        if (!DimStyle::is_known(var))
            throw std::invalid_argument(fmt::format("unknown dimension variable {}", var));
    dim.text = std::move(params.text);
    dim.dimstyle = std::move(params.dimstyle);
    dim.overrides = std::move(params.overrides);
    Entity& e = add(std::move(dim));
    // The ref points to the stored entity, not to a copy, so it is usable only as long as the
    // entity and the document exist. No picture is drawn until render() is called on it.
    return DimensionRef(*doc_, e);
}

DimensionRef Layout::add_aligned_dim(Vec2 p1, Vec2 p2, double distance, DimParams params) {
    Dimension d;
    d.kind = DimensionKind::Aligned;
    d.defpoint2 = p1;
    d.defpoint3 = p2;
    // The dimension line passes through defpoint (beside p2); rendering derives the offset from
    // it. A zero-length dimension keeps defpoint = p2 and fails when rendered.
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double len = std::hypot(dx, dy);
    if (len > 0.0) {
        // Moves p2 by distance along the left normal of p1 to p2. For p1 = (0, 0), p2 = (10, 0)
        // and distance 5 this gives (10, 5); a negative distance puts the line on the other side.
        d.defpoint = {p2.x - dy / len * distance, p2.y + dx / len * distance};
    } else {
        d.defpoint = p2;
    }
    return add_dimension(std::move(d), std::move(params));
}

DimensionRef Layout::add_angular_dim_3p(Vec2 center, Vec2 p1, Vec2 p2, Vec2 location,
                                        DimParams params) {
    Dimension d;
    d.kind = DimensionKind::Angular3P;
    // For this kind defpoint fixes where the dimension arc runs, defpoint2 and defpoint3 are the
    // ends of the two legs, and defpoint4 is their common vertex.
    d.defpoint = location;
    d.defpoint2 = p1;
    d.defpoint3 = p2;
    d.defpoint4 = center;
    return add_dimension(std::move(d), std::move(params));
}

DimensionRef Layout::add_radius_dim(Vec2 center, double radius, double angle, DimParams params) {
    // The angle is given in degrees, counterclockwise from the x axis, while std::cos and std::sin
    // take radians. Center (0, 0), radius 10 and angle 90 lead to the point (0, 10), up to
    // rounding.
    const double a = angle * 3.14159265358979323846 / 180.0;
    return add_radius_dim_point(center, {center.x + radius * std::cos(a),
                                         center.y + radius * std::sin(a)},
                                std::move(params));
}

DimensionRef Layout::add_radius_dim_point(Vec2 center, Vec2 point_on_curve, DimParams params) {
    Dimension d;
    d.kind = DimensionKind::Radius;
    // A radius dimension uses defpoint for the center and defpoint4 for the point on the curve,
    // which the writer puts out as codes 10 and 15.
    d.defpoint = center;
    d.defpoint4 = point_on_curve;
    return add_dimension(std::move(d), std::move(params));
}

// Throws std::bad_variant_access if the entity's data has since been replaced by another kind.
Dimension& DimensionRef::dimension() const { return std::get<Dimension>(entity_->data); }

void DimensionRef::render() const { doc_->render_dimension(*entity_); }

// --- Document --------------------------------------------------------------------------------

Document::Document()
    : model_(new Layout(this, std::string(kModelSpace))),
      paper_(new Layout(this, std::string(kPaperSpace))) {
    // AC1024 is the version mark of R2010, the format that the entity writer produces.
    header.set("$ACADVER", 1, std::string("AC1024"));
    header.set("$DWGCODEPAGE", 3, std::string("ANSI_1252"));
    header.set("$INSBASE", 10, Vec3{});
    header.set("$EXTMIN", 10, Vec3{});
    header.set("$EXTMAX", 10, Vec3{100.0, 100.0, 0.0});
    header.set("$LIMMIN", 10, Vec3{});
    header.set("$LIMMAX", 10, Vec3{420.0, 297.0, 0.0});
    header.set("$LTSCALE", 40, 1.0);
    header.set("$TEXTSIZE", 40, 2.5);
    header.set("$TEXTSTYLE", 7, std::string("Standard"));
    header.set("$CLAYER", 8, std::string("0"));
    header.set("$CELTYPE", 6, std::string("ByLayer"));
    // 256 is the color number for ByLayer, and the -1 below is the lineweight code for the same,
    // so new objects follow their layer.
    header.set("$CECOLOR", 62, std::int64_t{256});
    header.set("$CELWEIGHT", 370, std::int64_t{-1});
    header.set("$DIMSTYLE", 2, std::string("Standard"));
    header.set("$LUNITS", 70, std::int64_t{2});
    header.set("$LUPREC", 70, std::int64_t{4});
    header.set("$AUNITS", 70, std::int64_t{0});
    header.set("$AUPREC", 70, std::int64_t{2});
    header.set("$INSUNITS", 70, std::int64_t{4});  // millimetres
    header.set("$MEASUREMENT", 70, std::int64_t{1});  // metric
    header.set("$LWDISPLAY", 290, std::int64_t{1});
    header.set("$LWDISPSCALE", 40, 0.55);

    // These entries must exist in every drawing. The order matters as well: layer "0" names
    // Continuous, and code elsewhere falls back on layer "0" and the Standard styles.
    linetypes.push_back({"ByBlock", "", {}, 0.0});
    linetypes.push_back({"ByLayer", "", {}, 0.0});
    linetypes.push_back({"Continuous", "Solid line", {}, 0.0});
    layers.push_back(Layer{"0", 7, "Continuous", kLineweightDefault, true, false, false});
    text_styles.push_back(TextStyle{"Standard", "txt", "", 0.0, 1.0, 0.0});
    dimstyles.emplace_back("Standard");
    // Extended data may only use registered applications, and dimension overrides are written
    // under this one.
    appids.push_back("ACAD");
}

Document::~Document() = default;

// Deep copy. Tables are copied by value, but each layout is rebuilt with this document as its
// owner; a copied back pointer would make block look-ups go to the source. On assignment the old
// layouts are destroyed, so pointers to them end here.
void Document::copy_from(const Document& other) {
    header = other.header;
    linetypes = other.linetypes;
    layers = other.layers;
    text_styles = other.text_styles;
    dimstyles = other.dimstyles;
    appids = other.appids;
    // Carried over so that the copy continues the *D numbering instead of searching from the
    // start.
    next_dim_block_ = other.next_dim_block_;
    auto clone = [this](const Layout& src) {
        std::unique_ptr<Layout> l(new Layout(this, src.name_));
        l->base_point = src.base_point;
        l->entities_ = src.entities_;
        return l;
    };
    model_ = clone(*other.model_);
    paper_ = clone(*other.paper_);
    blocks_.clear();
    for (const auto& b : other.blocks_) blocks_.push_back(clone(*b));
}

Document::Document(const Document& other) { copy_from(other); }

Document& Document::operator=(const Document& other) {
    // Without this test, self-assignment would clear blocks_ and then loop over the same, now
    // empty, list.
    if (this != &other) copy_from(other);
    return *this;
}

Document::Document(Document&& other) noexcept
    : header(std::move(other.header)),
      linetypes(std::move(other.linetypes)),
      layers(std::move(other.layers)),
      text_styles(std::move(other.text_styles)),
      dimstyles(std::move(other.dimstyles)),
      appids(std::move(other.appids)),
      model_(std::move(other.model_)),
      paper_(std::move(other.paper_)),
      blocks_(std::move(other.blocks_)),
      next_dim_block_(other.next_dim_block_) {
    // The layouts keep their addresses when their owning pointers move, so only their back
    // pointers need to change. The source is left without model and paper space, fit only to be
    // destroyed or assigned to.
    rebind();
}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        header = std::move(other.header);
        linetypes = std::move(other.linetypes);
        layers = std::move(other.layers);
        text_styles = std::move(other.text_styles);
        dimstyles = std::move(other.dimstyles);
        appids = std::move(other.appids);
        model_ = std::move(other.model_);
        paper_ = std::move(other.paper_);
        blocks_ = std::move(other.blocks_);
        next_dim_block_ = other.next_dim_block_;
        rebind();
    }
    return *this;
}

// Must run after every move of the layouts. The null tests cover a source that had itself been
// moved from and has no model or paper space.
void Document::rebind() {
    if (model_) model_->doc_ = this;
    if (paper_) paper_->doc_ = this;
    for (auto& b : blocks_) b->doc_ = this;
}

Layer& Document::add_layer(std::string name, int color, int lineweight, std::string linetype) {
    require_name("layer", name);
    if (find_layer(name)) throw DxfError(fmt::format("layer {} already exists", name));
    // The linetype has to exist first. The built-in ByBlock, ByLayer and Continuous satisfy this
    // from the start.
    if (!find_linetype(linetype)) throw DxfError(fmt::format("undefined linetype {}", linetype));
    layers.push_back(Layer{std::move(name), color, std::move(linetype), lineweight, true, false,
                           false});
    // The reference points into a vector, so adding another layer can invalidate it. The same
    // holds for the other table add functions.
    return layers.back();
}

Layer* Document::find_layer(std::string_view name) { return find_named(layers, name); }
const Layer* Document::find_layer(std::string_view name) const {
    return find_named(layers, name);
}

Linetype& Document::add_linetype(std::string name, const std::vector<double>& pattern,
                                 std::string description) {
    require_name("linetype", name);
    if (find_linetype(name)) throw DxfError(fmt::format("linetype {} already exists", name));
    Linetype lt;
    lt.name = std::move(name);
    lt.description = std::move(description);
    // The first number is the total pattern length and the rest are the elements: {1.5, 1.0, -0.5}
    // gives length 1.5 with a dash of 1.0 and a gap of 0.5. An empty pattern leaves a continuous
    // line.
    if (!pattern.empty()) {
        lt.total_length = pattern.front();
        lt.elements.assign(pattern.begin() + 1, pattern.end());
    }
    linetypes.push_back(std::move(lt));
    return linetypes.back();
}

Linetype* Document::find_linetype(std::string_view name) { return find_named(linetypes, name); }
const Linetype* Document::find_linetype(std::string_view name) const {
    return find_named(linetypes, name);
}

TextStyle& Document::add_text_style(std::string name, std::string font) {
    require_name("text style", name);
    if (find_text_style(name)) throw DxfError(fmt::format("text style {} already exists", name));
    text_styles.push_back(TextStyle{std::move(name), std::move(font), "", 0.0, 1.0, 0.0});
    return text_styles.back();
}

TextStyle* Document::find_text_style(std::string_view name) {
    return find_named(text_styles, name);
}
const TextStyle* Document::find_text_style(std::string_view name) const {
    return find_named(text_styles, name);
}

// For callers that need the style to exist: throws where find_text_style returns null. dimstyle()
// and block() relate to their find functions in the same way.
TextStyle& Document::text_style(std::string_view name) {
    if (auto* s = find_text_style(name)) return *s;
    throw DxfError(fmt::format("undefined text style {}", name));
}

DimStyle& Document::add_dimstyle(std::string name) {
    require_name("dimension style", name);
    // The test ignores case, so "standard" clashes with the built-in "Standard".
    if (find_dimstyle(name))
        throw DxfError(fmt::format("dimension style {} already exists", name));
    dimstyles.emplace_back(std::move(name));
    return dimstyles.back();
}

DimStyle* Document::find_dimstyle(std::string_view name) { return find_named(dimstyles, name); }
const DimStyle* Document::find_dimstyle(std::string_view name) const {
    return find_named(dimstyles, name);
}

DimStyle& Document::dimstyle(std::string_view name) {
    if (auto* s = find_dimstyle(name)) return *s;
    throw DxfError(fmt::format("undefined dimension style {}", name));
}
const DimStyle& Document::dimstyle(std::string_view name) const {
    if (auto* s = find_dimstyle(name)) return *s;
    throw DxfError(fmt::format("undefined dimension style {}", name));
}

Layout& Document::new_block(std::string name, Vec2 base_point) {
    // The bare name "*D" asks for the next free dimension block. The base_point argument is not
    // used in that case.
    if (name == "*D") return new_anonymous_dim_block();
    // One leading "*" is allowed for anonymous blocks such as *U1, so it is removed before the
    // check. A second one, or "*" on its own, is still refused.
    require_name("block", name.front() == '*' ? name.substr(1) : name);
    // Model and paper space are not in blocks_, so find_block does not see them and their names
    // need tests of their own.
    if (iequals(name, kModelSpace) || iequals(name, kPaperSpace) || find_block(name))
        throw DxfError(fmt::format("block {} already exists", name));
    blocks_.emplace_back(new Layout(this, std::move(name)));
    blocks_.back()->base_point = base_point;
    return *blocks_.back();
}

Layout& Document::new_anonymous_dim_block() {
    std::string name;
    do {
        // The counter moves on even when a name is taken. If it stands at 3 and *D3 exists, the
        // result is *D4 and the next try starts at 5.
        name = fmt::format("*D{}", next_dim_block_++);
    } while (find_block(name));
    blocks_.emplace_back(new Layout(this, std::move(name)));
    return *blocks_.back();
}

// Blocks are held by pointer, so the result stays valid while other blocks are added or deleted,
// unlike pointers into the tables.
Layout* Document::find_block(std::string_view name) {
    for (auto& b : blocks_)
        if (iequals(b->name(), name)) return b.get();
    return nullptr;
}

const Layout* Document::find_block(std::string_view name) const {
    for (const auto& b : blocks_)
        if (iequals(b->name(), name)) return b.get();
    return nullptr;
}

Layout& Document::block(std::string_view name) {
    if (auto* b = find_block(name)) return *b;
    throw DxfError(fmt::format("undefined block {}", name));
}

const Layout& Document::block(std::string_view name) const {
    if (auto* b = find_block(name)) return *b;
    throw DxfError(fmt::format("undefined block {}", name));
}

// A snapshot in order of creation, without model and paper space. Blocks added while a caller
// loops over it do not disturb the loop. The pointers do not own the layouts.
std::vector<Layout*> Document::blocks() {
    std::vector<Layout*> out;
    for (auto& b : blocks_) out.push_back(b.get());
    return out;
}

std::vector<const Layout*> Document::blocks() const {
    std::vector<const Layout*> out;
    for (const auto& b : blocks_) out.push_back(b.get());
    return out;
}

// Destroys the block and its entities, so pointers to it end here. Inserts and dimensions that
// name the block are not touched; the caller has to deal with them. Returns false if there is no
// such block.
bool Document::delete_block(std::string_view name) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [&](const auto& b) { return iequals(b->name(), name); });
    if (it == blocks_.end()) return false;
    blocks_.erase(it);
    return true;
}

// The dxf:: prefix is needed, because inside the class the plain name finds this member, which
// takes no argument, and hides the free function.
std::string Document::to_dxf_string() const { return dxf::to_dxf_string(*this); }

// The default constructor already sets up the R2010 header and the required table entries, so
// nothing is added here.
Document new_document_r2010() { return Document(); }

}  // namespace dxf
