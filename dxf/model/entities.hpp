// Stable API of the DXF library: the entity model shared by the writer, the reader and the
// SVG renderer. Plain value types; angles in degrees, counter-clockwise, as DXF stores them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dxf {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// ACI colour numbers and lineweight codes with a special meaning.
inline constexpr int kColorByBlock = 0;
inline constexpr int kColorByLayer = 256;
inline constexpr int kLineweightByLayer = -1;
inline constexpr int kLineweightByBlock = -2;
inline constexpr int kLineweightDefault = -3;

struct Line {
    Vec2 start;
    Vec2 end;
};

struct Circle {
    Vec2 center;
    double radius = 0.0;
};

// Runs counter-clockwise from start_angle to end_angle (degrees).
struct Arc {
    Vec2 center;
    double radius = 0.0;
    double start_angle = 0.0;
    double end_angle = 360.0;
};

// One vertex of a light-weight (or old-style 2D) polyline; the bulge describes the edge to the
// next vertex: 0 straight, > 0 counter-clockwise arc, |bulge| = tan(included angle / 4).
struct PolyVertex {
    double x = 0.0;
    double y = 0.0;
    double start_width = 0.0;
    double end_width = 0.0;
    double bulge = 0.0;
};

struct LwPolyline {
    std::vector<PolyVertex> points;
    bool closed = false;
    double const_width = 0.0;
};

// Old-style POLYLINE with VERTEX entities (read only; the writer emits it as 2D polyline).
struct Polyline {
    std::vector<PolyVertex> vertices;
    bool closed = false;
};

// Single-line TEXT alignment, as the pair of DXF codes 72 (horizontal) and 73 (vertical).
enum class TextAlign {
    Left,          // 72=0 73=0, anchored at insert
    Center,        // 72=1 73=0
    Right,         // 72=2 73=0
    Aligned,       // 72=3
    Middle,        // 72=4 (centre of the text box)
    Fit,           // 72=5
    BottomLeft,    // 72=0 73=1
    BottomCenter,  // 72=1 73=1
    BottomRight,   // 72=2 73=1
    MiddleLeft,    // 72=0 73=2
    MiddleCenter,  // 72=1 73=2
    MiddleRight,   // 72=2 73=2
    TopLeft,       // 72=0 73=3
    TopCenter,     // 72=1 73=3
    TopRight,      // 72=2 73=3
};

struct Text {
    std::string text;
    Vec2 insert;       // group 10: first alignment point
    Vec2 align_point;  // group 11: the anchor for every alignment except Left
    double height = 1.0;
    double rotation = 0.0;  // degrees
    double width_factor = 1.0;
    double oblique = 0.0;
    int halign = 0;  // group 72
    int valign = 0;  // group 73
    std::string style = "Standard";

    // Sets halign/valign from `a` and puts both points at `p`.
    void set_placement(Vec2 p, TextAlign a);
};

// MTEXT attachment points (group 71).
enum class MTextAttach {
    TopLeft = 1, TopCenter, TopRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    BottomLeft, BottomCenter, BottomRight,
};

struct MText {
    std::string text;  // may hold MTEXT formatting codes; "\P" is a paragraph break
    Vec2 insert;
    double char_height = 1.0;
    double width = 0.0;  // reference column width, 0 = no wrapping
    double rotation = 0.0;  // degrees
    MTextAttach attachment = MTextAttach::TopLeft;
    std::string style = "Standard";
};

struct Leader {
    std::vector<Vec2> vertices;  // first vertex carries the arrowhead
    bool has_arrowhead = true;
    bool spline_path = false;
    std::string dimstyle = "Standard";
};

struct Insert {
    std::string block;
    Vec2 insert;
    double xscale = 1.0;
    double yscale = 1.0;
    double rotation = 0.0;  // degrees
    // MINSERT grid (1 x 1 for a plain INSERT).
    int column_count = 1;
    int row_count = 1;
    double column_spacing = 0.0;
    double row_spacing = 0.0;
};

// DIMENSION type (low bits of group 70).
enum class DimensionKind {
    Linear = 0,
    Aligned = 1,
    Angular = 2,
    Diameter = 3,
    Radius = 4,
    Angular3P = 5,
    Ordinate = 6,
};

// A per-dimension style override: DXF dimension variable name (e.g. "DIMEXO") and value.
using DimOverride = std::pair<std::string, double>;

// Geometry follows the DXF group codes so that reader and writer agree:
//   Aligned/Linear: defpoint (10) on the dimension line, defpoint2 (13) and defpoint3 (14) the
//                   measured points; rotation (50) for Linear.
//   Angular3P:      defpoint (10) the location of the dimension arc, defpoint2 (13) and
//                   defpoint3 (14) the points on the two legs, defpoint4 (15) the vertex.
//   Radius/Diameter: defpoint (10) the centre (Diameter: far point), defpoint4 (15) the point on
//                   the curve, leader_length (40).
struct Dimension {
    DimensionKind kind = DimensionKind::Aligned;
    std::string block;  // name of the anonymous "*D<n>" block holding the graphics, "" = not rendered
    std::string dimstyle = "Standard";
    Vec2 defpoint;
    Vec2 text_midpoint;  // group 11
    Vec2 defpoint2;
    Vec2 defpoint3;
    Vec2 defpoint4;
    Vec2 defpoint5;  // group 16
    double rotation = 0.0;
    double leader_length = 0.0;
    double measurement = 0.0;  // group 42, set by rendering
    // Group 1: "" or "<>" print the measured value; "<>" inside a longer text is replaced by it.
    std::string text = "<>";
    std::vector<DimOverride> overrides;
    bool user_text_location = false;
};

struct Solid {
    // DXF corner order (10, 11, 12, 13): the outline is drawn 0-1-3-2. A triangle repeats the
    // third corner as the fourth.
    Vec2 corners[4];
};

struct Point {
    Vec2 location;
};

struct Ellipse {
    Vec2 center;
    Vec2 major_axis;  // end point of the major axis relative to the centre
    double ratio = 1.0;  // minor / major
    double start_param = 0.0;  // radians
    double end_param = 6.283185307179586;
};

struct Spline {
    int degree = 3;
    bool closed = false;
    std::vector<double> knots;
    std::vector<double> weights;
    std::vector<Vec2> control_points;
    std::vector<Vec2> fit_points;
};

// A hatch boundary loop as a polyline with bulges (edge paths are converted to vertices).
struct HatchPath {
    std::vector<PolyVertex> vertices;
    bool closed = true;
};

// One family of parallel pattern lines, as the file stores it: already rotated and scaled.
// Line k runs through base + k * offset in direction `angle`; dashes > 0 draw, < 0 leave a
// gap, 0 is a dot; no dashes is a solid line.
struct HatchPatternLine {
    double angle = 0.0;  // degrees
    Vec2 base;
    Vec2 offset;
    std::vector<double> dashes;
};

struct Hatch {
    std::string pattern = "SOLID";
    bool solid_fill = true;
    std::vector<HatchPath> paths;
    double pattern_angle = 0.0;  // degrees
    double pattern_scale = 1.0;
    // Empty for a pattern named without definition: the renderer knows the ANSI31 family.
    std::vector<HatchPatternLine> pattern_lines;
};

using EntityData = std::variant<Line, Circle, Arc, LwPolyline, Polyline, Text, MText, Leader,
                                Insert, Dimension, Solid, Point, Ellipse, Spline, Hatch>;

// An entity with the attributes every graphical DXF entity has.
struct Entity {
    EntityData data;
    std::string layer = "0";
    int color = kColorByLayer;  // ACI 0..256
    std::string linetype = "ByLayer";
    int lineweight = kLineweightByLayer;  // hundredths of a millimetre or a special code
    double linetype_scale = 1.0;

    // "LINE", "ARC", ... ("INSERT" also for MINSERT grids).
    const char* dxf_type() const;

    template <class T>
    T* get() { return std::get_if<T>(&data); }
    template <class T>
    const T* get() const { return std::get_if<T>(&data); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(data); }
};

}  // namespace dxf
