// Stable API of the DXF library: the document model (header, tables, blocks, model space),
// the layout convenience functions and the R2010 writer entry point. Other modules build on
// these names; extend, do not change them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dxf/model/entities.hpp"

namespace dxf {

// Base of the library's errors.
struct DxfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Degenerate geometry in a computation (zero-length dimension, zero radius, ...). Callers that
// can draw without the failing part catch exactly this type.
struct DivisionByZero : std::domain_error {
    using std::domain_error::domain_error;
};

// ---------------------------------------------------------------------------------------------
// Header variables: name ("$INSUNITS") with its group code and value. Points use code 10
// and are written as 10/20(/30).
struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};
using HeaderValue = std::variant<std::int64_t, double, std::string, Vec3>;
struct HeaderVar {
    std::string name;
    int code = 0;
    HeaderValue value;
};

class Header {
public:
    // Adds or replaces a variable. `code` 10 means a point.
    void set(std::string_view name, int code, HeaderValue value);
    // Replaces the value of an existing variable keeping its group code; throws DxfError when
    // the variable is unknown.
    void set(std::string_view name, HeaderValue value);
    const HeaderVar* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Numeric value (integer or real); throws DxfError when missing or not a number.
    double get_number(std::string_view name) const;
    std::string get_string(std::string_view name) const;
    const std::vector<HeaderVar>& vars() const { return vars_; }
    void erase(std::string_view name);

private:
    std::vector<HeaderVar> vars_;
};

// ---------------------------------------------------------------------------------------------
// Table entries.

struct Linetype {
    std::string name;
    std::string description;
    // Dash elements: > 0 dash, < 0 gap, 0 dot.
    std::vector<double> elements;
    // Total pattern length as given (group 40); when 0 the writer uses the sum of |elements|.
    double total_length = 0.0;
};

struct Layer {
    std::string name;
    int color = 7;  // ACI; negative = layer off
    std::string linetype = "Continuous";
    int lineweight = kLineweightDefault;
    bool plot = true;
    bool frozen = false;
    bool locked = false;
};

struct TextStyle {
    std::string name;
    std::string font = "txt";  // group 3: primary font file name
    std::string bigfont;       // group 4
    double height = 0.0;       // fixed height, 0 = variable
    double width_factor = 1.0;
    double oblique = 0.0;
};

// A dimension style; variables are addressed by their DXF names ("DIMTXT", "DIMASZ", ...).
// Every known variable has a value (the defaults of a new style); names outside the known set
// throw std::invalid_argument.
class DimStyle {
public:
    explicit DimStyle(std::string name = "Standard");
    std::string name;
    // Text style used for dimension texts (DIMTXSTY).
    std::string text_style = "Standard";
    // Suffix/prefix pattern of measured texts (DIMPOST), "" = none.
    std::string post;

    double get(std::string_view var) const;
    void set(std::string_view var, double value);
    // Known variable names in writing order.
    static const std::vector<std::string_view>& variable_names();
    static bool is_known(std::string_view var);

private:
    std::vector<double> values_;  // index = position in variable_names()
};

// ---------------------------------------------------------------------------------------------
// Layouts: the model space, the paper space and every block are entity containers. References
// returned by the add_* functions stay valid while entities are added (deque storage).

class Document;
class Layout;

// The result of adding a dimension: the DIMENSION entity and the means to draw its graphics
// into its anonymous block. Valid while its document is neither moved nor destroyed.
class DimensionRef {
public:
    DimensionRef(Document& doc, Entity& entity) : doc_(&doc), entity_(&entity) {}
    Entity& entity() const { return *entity_; }
    Dimension& dimension() const;
    // Creates (or refills) the "*D<n>" block with lines, arrows and text. Throws DivisionByZero
    // on degenerate geometry.
    void render() const;

private:
    Document* doc_;
    Entity* entity_;
};

// Parameters common to the dimension builders.
struct DimParams {
    std::string text = "<>";  // override text; "<>" (or "") = measured value
    std::string dimstyle = "Standard";
    std::vector<DimOverride> overrides{};  // per-dimension style overrides, e.g. {"DIMEXO", 2.0}
};

class Layout {
public:
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    const std::string& name() const { return name_; }
    bool is_model_space() const;
    bool is_anonymous() const { return !name_.empty() && name_[0] == '*'; }
    Vec2 base_point;

    std::deque<Entity>& entities() { return entities_; }
    const std::deque<Entity>& entities() const { return entities_; }
    auto begin() { return entities_.begin(); }
    auto end() { return entities_.end(); }
    auto begin() const { return entities_.begin(); }
    auto end() const { return entities_.end(); }
    std::size_t size() const { return entities_.size(); }
    bool empty() const { return entities_.empty(); }
    void clear() { entities_.clear(); }

    // Appends any entity (the reader uses this).
    Entity& add(Entity entity);
    Entity& add(EntityData data);

    Entity& add_line(Vec2 start, Vec2 end);
    Entity& add_circle(Vec2 center, double radius);
    // Angles in degrees, counter-clockwise.
    Entity& add_arc(Vec2 center, double radius, double start_angle, double end_angle);
    Entity& add_lwpolyline(std::vector<PolyVertex> points, bool closed = false);
    Entity& add_text(std::string text, Vec2 insert, double height, double rotation = 0.0,
                     TextAlign align = TextAlign::Left);
    Entity& add_mtext(std::string text, Vec2 insert, double char_height,
                      MTextAttach attachment = MTextAttach::TopLeft, double width = 0.0,
                      double rotation = 0.0);
    Entity& add_leader(std::vector<Vec2> vertices, std::string dimstyle = "Standard");
    Entity& add_blockref(std::string block, Vec2 insert, double xscale = 1.0,
                         double yscale = 1.0, double rotation = 0.0);
    Entity& add_solid(Vec2 a, Vec2 b, Vec2 c, Vec2 d);
    Entity& add_point(Vec2 location);

    // Aligned dimension of p1-p2; the dimension line lies `distance` to the left of the
    // direction p1 -> p2 (negative: to the right).
    DimensionRef add_aligned_dim(Vec2 p1, Vec2 p2, double distance, DimParams params = {});
    // Angle at `center` swept counter-clockwise from the ray through p1 to the ray through p2;
    // the dimension arc passes through `location`.
    DimensionRef add_angular_dim_3p(Vec2 center, Vec2 p1, Vec2 p2, Vec2 location,
                                    DimParams params = {});
    // Radius of a circle/arc; the leader points from `center` in direction `angle` (degrees).
    DimensionRef add_radius_dim(Vec2 center, double radius, double angle, DimParams params = {});
    // Radius dimension through a point on the curve.
    DimensionRef add_radius_dim_point(Vec2 center, Vec2 point_on_curve, DimParams params = {});

private:
    friend class Document;
    Layout(Document* doc, std::string name) : doc_(doc), name_(std::move(name)) {}
    DimensionRef add_dimension(Dimension dim, DimParams params);

    Document* doc_;
    std::string name_;
    std::deque<Entity> entities_;
};

// ---------------------------------------------------------------------------------------------

class Document {
public:
    // Empty R2010 document: layer "0", linetypes ByBlock/ByLayer/Continuous, text style and
    // dimension style "Standard", application id "ACAD", model and paper space.
    Document();
    Document(const Document& other);
    Document& operator=(const Document& other);
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    ~Document();

    Header header;
    std::vector<Linetype> linetypes;
    std::vector<Layer> layers;
    std::vector<TextStyle> text_styles;
    std::vector<DimStyle> dimstyles;
    std::vector<std::string> appids;

    Layout& modelspace() { return *model_; }
    const Layout& modelspace() const { return *model_; }
    Layout& paperspace() { return *paper_; }
    const Layout& paperspace() const { return *paper_; }

    // Tables. Lookups are case-insensitive, as in DXF; find_* return nullptr when missing.
    Layer& add_layer(std::string name, int color = 7, int lineweight = kLineweightDefault,
                     std::string linetype = "Continuous");
    Layer* find_layer(std::string_view name);
    const Layer* find_layer(std::string_view name) const;
    // `pattern` in the usual form: total length first, then the elements.
    Linetype& add_linetype(std::string name, const std::vector<double>& pattern,
                           std::string description = "");
    Linetype* find_linetype(std::string_view name);
    const Linetype* find_linetype(std::string_view name) const;
    TextStyle& add_text_style(std::string name, std::string font = "txt");
    TextStyle* find_text_style(std::string_view name);
    const TextStyle* find_text_style(std::string_view name) const;
    // Throws DxfError when missing.
    TextStyle& text_style(std::string_view name);
    DimStyle& add_dimstyle(std::string name);
    DimStyle* find_dimstyle(std::string_view name);
    const DimStyle* find_dimstyle(std::string_view name) const;
    // Throws DxfError when missing.
    DimStyle& dimstyle(std::string_view name = "Standard");
    const DimStyle& dimstyle(std::string_view name = "Standard") const;

    // Blocks (user and anonymous). new_block throws DxfError for a name in use or a reserved
    // layout name; "*D" asks for the next free anonymous dimension block name.
    Layout& new_block(std::string name, Vec2 base_point = {});
    Layout& new_anonymous_dim_block();
    Layout* find_block(std::string_view name);
    const Layout* find_block(std::string_view name) const;
    // Throws DxfError when missing.
    Layout& block(std::string_view name);
    const Layout& block(std::string_view name) const;
    // Blocks in creation order (without model and paper space).
    std::vector<Layout*> blocks();
    std::vector<const Layout*> blocks() const;
    bool delete_block(std::string_view name);

    // Draws the graphics of a DIMENSION entity (owned by any layout of this document) into its
    // anonymous block. Throws DivisionByZero on degenerate geometry.
    void render_dimension(Entity& dimension_entity);

    // The document as ASCII DXF R2010 (AC1024) text, UTF-8.
    std::string to_dxf_string() const;

private:
    void rebind();
    void copy_from(const Document& other);

    std::unique_ptr<Layout> model_;
    std::unique_ptr<Layout> paper_;
    std::vector<std::unique_ptr<Layout>> blocks_;
    int next_dim_block_ = 1;
};

Document new_document_r2010();

// Free form of Document::to_dxf_string.
std::string to_dxf_string(const Document& doc);

}  // namespace dxf
