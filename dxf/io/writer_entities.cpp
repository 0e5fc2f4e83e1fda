// DXF R2010 output of graphical entities.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dxf/dimension/dimstyle_vars.hpp"
#include "dxf/model/document.hpp"
#include "dxf/io/writer_detail.hpp"

namespace dxf::detail {

// --- tag stream ------------------------------------------------------------------------------

void TagWriter::code(int c) {
    // Group codes are right-aligned in three columns, as CAD programs write them.
    if (c < 10) out_ += "  ";
    else if (c < 100) out_ += ' ';
    out_ += std::to_string(c);
    out_ += '\n';
}

// A tag is two lines, the code and then the value, so a line break inside a value would shift
// every tag after it. Free text therefore goes through single_line first.
void TagWriter::str(int c, std::string_view value) {
    code(c);
    out_ += value;
    out_ += '\n';
}

// The code is appended before format_double runs. If that throws, the output ends in a code
// without a value, and the caller must discard the whole string.
void TagWriter::num(int c, double value) {
    code(c);
    out_ += format_double(value);
    out_ += '\n';
}

void TagWriter::integer(int c, long long value) {
    code(c);
    out_ += std::to_string(value);
    out_ += '\n';
}

// Handles are text values in DXF: uppercase hexadecimal without prefix or padding, so handle 255
// is written as FF.
void TagWriter::handle(int c, std::uint64_t h) { str(c, format_handle(h)); }

// With code 11 and p = (3, 4) this writes 11 = 3.0, 21 = 4.0 and 31 = 0.0.
void TagWriter::point(int c, Vec2 p, bool with_z) {
    num(c, p.x);
    num(c + 10, p.y);
    if (with_z) num(c + 20, 0.0);
}

std::string format_double(double v) {
    // DXF has no spelling for NaN or infinity, so such a value stops the export here instead of
    // producing a file that readers reject.
    if (!std::isfinite(v)) throw DxfError("cannot write a non-finite number to DXF");
    if (v == 0.0) return "0.0";  // also folds -0
    std::string s = fmt::format("{}", v);
    // The shortest round-trip form of 5.0 may come out as "5", which becomes "5.0" here. A value
    // such as 1e-10 already contains an "e" and must not get a suffix.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

int valid_lineweight(int lw) {
    static constexpr int kValid[] = {0,  5,  9,  13, 15, 18,  20,  25,  30,  35,  40,  50,
                                     53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
    // Negative values are codes, not widths, so they skip the nearest-value search. Anything below
    // kLineweightDefault is no known code and is replaced by it.
    if (lw < 0) return lw >= kLineweightDefault ? lw : kLineweightDefault;
    int best = kValid[0];
    // Because the comparison is strict and the table ascends, a tie keeps the smaller width: 7 is
    // two away from both 5 and 9 and gives 5. Values above 211 end at 211.
    for (int v : kValid)
        if (std::abs(v - lw) < std::abs(best - lw)) best = v;
    return best;
}

std::string format_handle(std::uint64_t h) { return fmt::format("{:X}", h); }

// Replaces each line ending with line_break, which may be longer than one character, as MTEXT's
// "\P" is. Empty text gives an empty string.
std::string single_line(std::string_view text, std::string_view line_break) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // CR LF counts as one break: the LF is skipped here, so it does not produce a second
            // line_break on the next pass. A lone CR or LF also gives one.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += line_break;
        } else if (c == '\n') {
            out += line_break;
        } else {
            out += c;
        }
    }
    return out;
}

// --- entities --------------------------------------------------------------------------------

namespace {

// Visitor over the entity variant. Attributes shared by all kinds come from e, the geometry from
// the alternative passed to operator(). It holds references, so it must not outlive the
// write_entity call that builds it.
struct EntityWriter {
    TagWriter& w;
    HandleSeq& handles;
    const Entity& e;
    std::uint64_t owner;
    bool paperspace;
    // Set by begin(). Followers such as VERTEX need it as their owner, and by then the sequence
    // has moved on.
    std::uint64_t own_handle = 0;

    // Writes the part that every entity starts with. Optional tags are left out when they equal
    // the value a DXF reader assumes anyway, so a plain entity stays short.
    void common(const char* type, std::uint64_t h) {
        w.str(0, type);
        w.handle(5, h);
        w.handle(330, owner);
        w.str(100, "AcDbEntity");
        if (paperspace) w.integer(67, 1);
        // An entity must name a layer, and "0" exists in every drawing, so it stands in for an
        // empty name.
        w.str(8, e.layer.empty() ? "0" : e.layer);
        if (!e.linetype.empty() && e.linetype != "ByLayer") w.str(6, e.linetype);
        if (e.color != kColorByLayer) w.integer(62, e.color);
        // Only the written value is rounded to an allowed width; the entity keeps its own.
        if (e.lineweight != kLineweightByLayer) w.integer(370, valid_lineweight(e.lineweight));
        if (e.linetype_scale != 1.0) w.num(48, e.linetype_scale);
    }

    // Must come first in each operator(): it takes the handle and writes the 0 tag that ends the
    // previous entity and opens this one.
    void begin(const char* type) {
        own_handle = handles.next();
        common(type, own_handle);
    }

    void operator()(const Line& l) {
        begin("LINE");
        w.str(100, "AcDbLine");
        w.point(10, l.start);
        w.point(11, l.end);
    }

    void operator()(const Circle& c) {
        begin("CIRCLE");
        w.str(100, "AcDbCircle");
        w.point(10, c.center);
        w.num(40, c.radius);
    }

    void operator()(const Arc& a) {
        begin("ARC");
        w.str(100, "AcDbCircle");
        w.point(10, a.center);
        w.num(40, a.radius);
        w.str(100, "AcDbArc");
        w.num(50, a.start_angle);
        w.num(51, a.end_angle);
    }

    void operator()(const LwPolyline& p) {
        begin("LWPOLYLINE");
        w.str(100, "AcDbPolyline");
        w.integer(90, static_cast<long long>(p.points.size()));
        w.integer(70, p.closed ? 1 : 0);
        // Widths are all or nothing. One vertex with a width makes every vertex carry 40 and 41,
        // and the constant width 43 is then omitted because the two forms exclude each other.
        const bool widths = std::any_of(p.points.begin(), p.points.end(), [](const auto& v) {
            return v.start_width != 0.0 || v.end_width != 0.0;
        });
        if (!widths) w.num(43, p.const_width);
        for (const auto& v : p.points) {
            w.num(10, v.x);
            w.num(20, v.y);
            if (widths) {
                w.num(40, v.start_width);
                w.num(41, v.end_width);
            }
            // A missing 42 means a straight segment, so only arc segments cost a tag.
            if (v.bulge != 0.0) w.num(42, v.bulge);
        }
    }

    void operator()(const Polyline& p) {
        begin("POLYLINE");
        // Vertices and SEQEND are entities with handles of their own, but their owner is this
        // polyline, not the block record.
        const std::uint64_t poly = own_handle;
        w.str(100, "AcDb2dPolyline");
        // Announces that VERTEX entities follow, up to the closing SEQEND.
        w.integer(66, 1);
        // The polyline's own point is a dummy at the origin; the real coordinates are in the
        // vertices.
        w.point(10, {});
        w.integer(70, p.closed ? 1 : 0);
        for (const auto& v : p.vertices) {
            w.str(0, "VERTEX");
            // Handles are drawn in file order. If the polyline has handle 10 and three vertices,
            // the vertices get 11 to 13 and SEQEND gets 14.
            w.handle(5, handles.next());
            w.handle(330, poly);
            w.str(100, "AcDbEntity");
            if (paperspace) w.integer(67, 1);
            w.str(8, e.layer.empty() ? "0" : e.layer);
            w.str(100, "AcDbVertex");
            w.str(100, "AcDb2dVertex");
            w.point(10, {v.x, v.y});
            if (v.start_width != 0.0) w.num(40, v.start_width);
            if (v.end_width != 0.0) w.num(41, v.end_width);
            if (v.bulge != 0.0) w.num(42, v.bulge);
            w.integer(70, 0);
        }
        // Written even when there are no vertices, since the 66 flag above has promised a sequence
        // and readers look for its end.
        w.str(0, "SEQEND");
        w.handle(5, handles.next());
        w.handle(330, poly);
        w.str(100, "AcDbEntity");
        if (paperspace) w.integer(67, 1);
        w.str(8, e.layer.empty() ? "0" : e.layer);
    }

    void operator()(const Text& t) {
        begin("TEXT");
        w.str(100, "AcDbText");
        w.point(10, t.insert);
        w.num(40, t.height);
        // TEXT holds a single line, so breaks become spaces, whereas MTEXT below keeps them as
        // paragraph marks.
        w.str(1, single_line(t.text, " "));
        if (t.rotation != 0.0) w.num(50, t.rotation);
        if (t.width_factor != 1.0) w.num(41, t.width_factor);
        if (t.oblique != 0.0) w.num(51, t.oblique);
        w.str(7, t.style);
        if (t.halign != 0) w.integer(72, t.halign);
        // Once either alignment is not the default, readers place the text by point 11 instead of
        // point 10, so it has to be present.
        if (t.halign != 0 || t.valign != 0) w.point(11, t.align_point);
        // The subclass marker appears twice in TEXT, and the vertical alignment 73 belongs after
        // the second one.
        w.str(100, "AcDbText");
        if (t.valign != 0) w.integer(73, t.valign);
    }

    void operator()(const MText& m) {
        begin("MTEXT");
        w.str(100, "AcDbMText");
        w.point(10, m.insert);
        w.num(40, m.char_height);
        w.num(41, m.width);
        w.integer(71, static_cast<int>(m.attachment));
        w.integer(72, 1);  // left to right
        // Breaks are converted before the text is cut, so the chunk lengths below count the
        // inserted "\P" marks too.
        const std::string text = single_line(m.text, "\\P");
        // Long texts go in chunks of 250 bytes: leading chunks as code 3, the rest as code 1,
        // never splitting a UTF-8 sequence.
        std::size_t pos = 0;
        // The strict comparison guarantees that text[pos + 250] exists when the loop looks at it.
        // A text of 600 bytes in ASCII gives chunks of 250 and 250 as code 3 and the last 100 as
        // code 1.
        while (text.size() - pos > 250) {
            std::size_t len = 250;
            while (len > 0 && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) --len;
            w.str(3, std::string_view(text).substr(pos, len));
            pos += len;
        }
        // Always written, even for an empty text, because code 1 is what closes the chunk
        // sequence.
        w.str(1, std::string_view(text).substr(pos));
        w.str(7, m.style);
        if (m.rotation != 0.0) w.num(50, m.rotation);
        w.integer(73, 1);
        w.num(44, 1.0);
    }

    void operator()(const Leader& l) {
        begin("LEADER");
        w.str(100, "AcDbLeader");
        w.str(3, l.dimstyle);
        w.integer(71, l.has_arrowhead ? 1 : 0);
        w.integer(72, l.spline_path ? 1 : 0);
        w.integer(73, 3);  // created without annotation
        w.integer(74, 1);
        w.integer(75, 0);
        w.num(40, 1.0);
        w.num(41, 1.0);
        // The count must equal the number of 10 points that follow, and it comes before them.
        w.integer(76, static_cast<long long>(l.vertices.size()));
        for (const auto& v : l.vertices) w.point(10, v);
    }

    void operator()(const Insert& i) {
        begin("INSERT");
        // More than one row or column turns the insert into an array, which has a subclass marker
        // of its own.
        const bool grid = i.column_count > 1 || i.row_count > 1;
        w.str(100, grid ? "AcDbMInsertBlock" : "AcDbBlockReference");
        w.str(2, i.block);
        w.point(10, i.insert);
        if (i.xscale != 1.0) w.num(41, i.xscale);
        if (i.yscale != 1.0) w.num(42, i.yscale);
        if (i.rotation != 0.0) w.num(50, i.rotation);
        if (grid) {
            // A grid may set just one direction. With 3 columns and a row count of 0, this writes
            // 3 and 1.
            w.integer(70, std::max(1, i.column_count));
            w.integer(71, std::max(1, i.row_count));
            w.num(44, i.column_spacing);
            w.num(45, i.row_spacing);
        }
    }

    void operator()(const Dimension& d) {
        begin("DIMENSION");
        w.str(100, "AcDbDimension");
        // Names the block that holds the drawn picture of the dimension; the points below describe
        // what it measures.
        w.str(2, d.block);
        w.point(10, d.defpoint);
        w.point(11, d.text_midpoint);
        // 32: the block is referenced by this dimension only; 128: user-placed text.
        w.integer(70, static_cast<int>(d.kind) | 32 | (d.user_text_location ? 128 : 0));
        w.integer(71, 5);
        w.integer(72, 1);
        w.num(41, 1.0);
        w.num(42, d.measurement);
        // Empty text and "<>" both mean that the measured value is shown, which is also what a
        // missing tag means.
        if (!d.text.empty() && d.text != "<>") w.str(1, single_line(d.text, " "));
        w.str(3, d.dimstyle);
        // The point codes are fixed by DXF, but which of them are used depends on the kind. Here
        // defpoint2 to defpoint5 map to codes 13 to 16 throughout.
        switch (d.kind) {
            case DimensionKind::Linear:
            case DimensionKind::Aligned:
                w.str(100, "AcDbAlignedDimension");
                w.point(13, d.defpoint2);
                w.point(14, d.defpoint3);
                // A linear dimension is an aligned one plus a rotation, so it writes both subclass
                // markers, with the angle before the second.
                if (d.kind == DimensionKind::Linear) {
                    w.num(50, d.rotation);
                    w.str(100, "AcDbRotatedDimension");
                }
                break;
            case DimensionKind::Angular:
                w.str(100, "AcDb2LineAngularDimension");
                w.point(13, d.defpoint2);
                w.point(14, d.defpoint3);
                w.point(15, d.defpoint4);
                w.point(16, d.defpoint5);
                break;
            case DimensionKind::Angular3P:
                w.str(100, "AcDb3PointAngularDimension");
                w.point(13, d.defpoint2);
                w.point(14, d.defpoint3);
                w.point(15, d.defpoint4);
                break;
            case DimensionKind::Radius:
            case DimensionKind::Diameter:
                w.str(100, d.kind == DimensionKind::Radius ? "AcDbRadialDimension"
                                                           : "AcDbDiametricDimension");
                w.point(15, d.defpoint4);
                w.num(40, d.leader_length);
                break;
            case DimensionKind::Ordinate:
                w.str(100, "AcDbOrdinateDimension");
                w.point(13, d.defpoint2);
                w.point(14, d.defpoint3);
                break;
        }
        // Overrides travel as extended data under the ACAD application: a DSTYLE list in braces
        // made of pairs, first the variable's group code as 1070, then its value. ACAD must be in
        // the APPID table.
        if (!d.overrides.empty()) {
            w.str(1001, "ACAD");
            w.str(1000, "DSTYLE");
            w.str(1002, "{");
            for (const auto& [name, value] : d.overrides) {
                const DimVarInfo* info = find_dim_var(name);
                if (!info) throw DxfError(fmt::format("unknown dimension variable {}", name));
                w.integer(1070, info->code);
                // Integer variables are held as doubles in the overrides, so they are rounded
                // rather than cut: 2.9999999 becomes 3, not 2.
                if (info->integer) w.integer(1070, std::lround(value));
                else w.num(1040, value);
            }
            w.str(1002, "}");
        }
    }

    void operator()(const Solid& s) {
        begin("SOLID");
        w.str(100, "AcDbTrace");
        // Corners go out in stored order as codes 10 to 13. DXF takes the last two crosswise, so a
        // rectangle needs its third and fourth corners swapped compared with walking around it.
        for (int i = 0; i < 4; ++i) w.point(10 + i, s.corners[i]);
    }

    void operator()(const Point& p) {
        begin("POINT");
        w.str(100, "AcDbPoint");
        w.point(10, p.location);
    }

    void operator()(const Ellipse& el) {
        begin("ELLIPSE");
        w.str(100, "AcDbEllipse");
        w.point(10, el.center);
        // The major axis end is relative to the center, not an absolute point.
        w.point(11, el.major_axis);
        w.num(210, 0.0);
        w.num(220, 0.0);
        w.num(230, 1.0);
        w.num(40, el.ratio);
        w.num(41, el.start_param);
        w.num(42, el.end_param);
    }

    void operator()(const Spline& s) {
        begin("SPLINE");
        w.str(100, "AcDbSpline");
        w.num(210, 0.0);
        w.num(220, 0.0);
        w.num(230, 1.0);
        // A copy, because a missing knot vector is filled in below while the entity stays
        // unchanged.
        std::vector<double> knots = s.knots;
        const std::size_t n = s.control_points.size();
        if (knots.empty() && n > 0) {
            // Clamped uniform knot vector: order + n knots.
            const int order = s.degree + 1;
            // With degree 3 and 5 control points there are 9 knots and 2 spans. Clamping k - 3 to
            // 0..2 gives 0 0 0 0 1 2 2 2 2, so the curve starts and ends on its outer control
            // points.
            const std::size_t count = n + static_cast<std::size_t>(order);
            const double spans = static_cast<double>(n) - s.degree;
            for (std::size_t k = 0; k < count; ++k) {
                const double kk = static_cast<double>(k);
                knots.push_back(std::clamp(kk - s.degree, 0.0, spans));
            }
        }
        const bool rational = !s.weights.empty();
        // Bit 8 marks the spline as planar, 1 as closed and 4 as rational. A closed rational
        // spline gets 13.
        w.integer(70, 8 | (s.closed ? 1 : 0) | (rational ? 4 : 0));
        w.integer(71, s.degree);
        // Counts the knots actually written, including generated ones, which is why it comes after
        // the fill-in above.
        w.integer(72, static_cast<long long>(knots.size()));
        w.integer(73, static_cast<long long>(n));
        w.integer(74, static_cast<long long>(s.fit_points.size()));
        w.num(42, 1e-10);
        w.num(43, 1e-10);
        if (!s.fit_points.empty()) w.num(44, 1e-10);
        for (double k : knots) w.num(40, k);
        for (double wt : s.weights) w.num(41, wt);
        for (const auto& p : s.control_points) w.point(10, p);
        for (const auto& p : s.fit_points) w.point(11, p);
    }

    void operator()(const Hatch& h) {
        begin("HATCH");
        w.str(100, "AcDbHatch");
        w.point(10, {});
        w.num(210, 0.0);
        w.num(220, 0.0);
        w.num(230, 1.0);
        w.str(2, h.solid_fill ? "SOLID" : h.pattern);
        w.integer(70, h.solid_fill ? 1 : 0);
        w.integer(71, 0);
        w.integer(91, static_cast<long long>(h.paths.size()));
        for (const auto& path : h.paths) {
            w.integer(92, 2 | 1);  // polyline path, external
            // The flag in 72 tells readers whether each vertex has a 42 value, so one curved
            // segment makes all vertices of this path write one, zeros included.
            const bool bulges = std::any_of(path.vertices.begin(), path.vertices.end(),
                                            [](const auto& v) { return v.bulge != 0.0; });
            w.integer(72, bulges ? 1 : 0);
            w.integer(73, path.closed ? 1 : 0);
            w.integer(93, static_cast<long long>(path.vertices.size()));
            for (const auto& v : path.vertices) {
                w.num(10, v.x);
                w.num(20, v.y);
                if (bulges) w.num(42, v.bulge);
            }
            w.integer(97, 0);
        }
        w.integer(75, 0);
        w.integer(76, 1);
        // A solid fill has no angle, scale or line definitions, so the whole pattern block is left
        // out.
        if (!h.solid_fill) {
            w.num(52, h.pattern_angle);
            w.num(41, h.pattern_scale);
            w.integer(77, 0);
            w.integer(78, static_cast<long long>(h.pattern_lines.size()));
            for (const auto& line : h.pattern_lines) {
                w.num(53, line.angle);
                w.num(43, line.base.x);
                w.num(44, line.base.y);
                w.num(45, line.offset.x);
                w.num(46, line.offset.y);
                // The dash count precedes the dashes; 0 stands for a continuous line.
                w.integer(79, static_cast<long long>(line.dashes.size()));
                for (double d : line.dashes) w.num(49, d);
            }
        }
        w.integer(98, 0);
    }
};

}  // namespace

void write_entity(TagWriter& w, HandleSeq& handles, const Entity& e, std::uint64_t owner,
                  bool paperspace) {
    EntityWriter ew{w, handles, e, owner, paperspace};
    // Picks the operator() for the stored alternative. A new entity kind without an overload in
    // EntityWriter fails to compile here.
    std::visit(ew, e.data);
}

}  // namespace dxf::detail
