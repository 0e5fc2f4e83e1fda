// Entity converters of the reader: the tags of one entity into its EntityData.
#include <cmath>

#include "dxf/dimension/dimstyle_vars.hpp"
#include "dxf/io/reader_detail.hpp"
#include "dxf/model/hatch_patterns.hpp"
#include "dxf/render/svg_text.hpp"

namespace dxf::detail {

namespace {

// Entities drawn in their object coordinate system (circles, arcs, 2D polylines, texts, solids,
// hatches, block references) whose extrusion is −Z lie mirrored in x: the arbitrary-axis rule
// turns the OCS x axis into −X and keeps Y. That is how CAD programs mirror such entities.
// Other extrusions tilt the plane out of the view; those entities are drawn in their plane.
void mirror_vertices(std::vector<PolyVertex>& vs) {
    for (auto& v : vs) {
        v.x = -v.x;
        v.bulge = -v.bulge;  // the mirror reverses the turning sense of every arc
    }
}

// Applies the reflection in x to a converted entity, in place, by asking which alternative the
// variant holds. Kinds without a branch, such as Line, Ellipse or Spline, pass through unchanged;
// DXF stores those in world coordinates, so a flip would move them to the wrong side. A new entity
// kind defined in object coordinates needs its own branch here.
void mirror_ocs(EntityData& data) {
    auto flip = [](Vec2& p) { p.x = -p.x; };
    if (auto* c = std::get_if<Circle>(&data)) {
        flip(c->center);
    } else if (auto* a = std::get_if<Arc>(&data)) {
        flip(a->center);
        // Both old angles are saved first because each new one is computed from the other. A
        // reflection sends angle a to 180 - a and reverses the direction of travel, so start and
        // end trade places to keep the arc counterclockwise: 30 to 100 degrees becomes 80 to 150.
        const double s = a->start_angle, e = a->end_angle;
        a->start_angle = 180.0 - e;
        a->end_angle = 180.0 - s;
    } else if (auto* l = std::get_if<LwPolyline>(&data)) {
        mirror_vertices(l->points);
    } else if (auto* pl = std::get_if<Polyline>(&data)) {
        mirror_vertices(pl->vertices);
    } else if (auto* t = std::get_if<Text>(&data)) {
        // Drawn readable over the box the mirrored glyphs cover: the baseline keeps its reading
        // direction, so a left-anchored text becomes right-anchored and the two points of an
        // aligned or fitted text swap.
        flip(t->insert);
        // The alignment point is flipped even where the justification does not use it, because the
        // branches below copy or swap the two points and need both in mirrored coordinates.
        flip(t->align_point);
        // A baseline at angle r points to 180 - r after the reflection; reading it in the opposite
        // direction, so that the text is not backwards, gives -r.
        t->rotation = -t->rotation;
        // Left and baseline is the one case anchored on the insert point. Any other justification
        // is anchored on the alignment point, so the change to right-anchored has to copy the
        // insert point over.
        if (t->halign == 0 && t->valign == 0) {
            t->halign = 2;
            t->valign = 0;
            t->align_point = t->insert;
        } else if (t->halign == 0) {
            // With a vertical alignment set, the alignment point is already the anchor, so
            // changing the side is enough.
            t->halign = 2;
        } else if (t->halign == 2) {
            // The reverse case: right becomes left. On the baseline the anchor moves back to the
            // insert point, which therefore takes the alignment point's position; with a vertical
            // alignment the anchor stays where it is.
            t->halign = 0;
            if (t->valign == 0) t->insert = t->align_point;
        } else if (t->halign == 3 || t->halign == 5) {
            // Aligned (3) and fitted (5) texts run from the insert point to the alignment point.
            // After the flip that run goes from right to left, and swapping the ends restores the
            // reading direction. Centred (1) and middle (4) texts are symmetric about their anchor
            // and need no change.
            std::swap(t->insert, t->align_point);
        }
    } else if (auto* i = std::get_if<Insert>(&data)) {
        flip(i->insert);
        // Reflecting a rotated and scaled block equals rotating by the opposite angle and scaling
        // x by the opposite sign, so both change together. The column spacing is measured along
        // the block's x direction and changes sign too; yscale and the row spacing stay.
        i->rotation = -i->rotation;
        i->xscale = -i->xscale;
        i->column_spacing = -i->column_spacing;
    } else if (auto* so = std::get_if<Solid>(&data)) {
        for (auto& c : so->corners) flip(c);
    } else if (auto* h = std::get_if<Hatch>(&data)) {
        for (auto& path : h->paths) mirror_vertices(path.vertices);
        // Each pattern line is mirrored like the boundary, otherwise the hatching would slant the
        // wrong way inside a correctly placed outline: a 45 degree line becomes 135. The y parts
        // of base and offset are unaffected, and so are the dash lengths, which run along the
        // line.
        for (auto& line : h->pattern_lines) {
            line.angle = 180.0 - line.angle;
            line.base.x = -line.base.x;
            line.offset.x = -line.offset.x;
        }
        h->pattern_angle = 180.0 - h->pattern_angle;
    }
}

}  // namespace

// Picks out the properties that entities of all types share and leaves the other codes to the
// converters, which walk the same tags again. A code that is absent leaves the caller's value
// alone, so defaults come from Entity and from the two flags as passed in. If a code is repeated,
// the last one wins.
void Reader::common(const EntityTags& e, Entity& ent, bool& paperspace, bool& invisible) {
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 8: ent.layer = std::string(trim(t.value)); break;
            case 62: set_int(t, ent.color); break;
            case 6: ent.linetype = std::string(trim(t.value)); break;
            case 370: set_int(t, ent.lineweight); break;
            case 48: set_num(t, ent.linetype_scale); break;
            case 67: if (auto v = integer(t)) paperspace = *v == 1; break;
            case 60: if (auto v = integer(t)) invisible = *v == 1; break;
            default: break;
        }
    }
    // Layer "0" exists in every drawing by DXF convention, so a missing or blank layer name falls
    // back to it.
    if (ent.layer.empty()) ent.layer = "0";
}

// Reads one entity from its group code 0 tag to the point where the next entity starts, and adds
// the result to a layout. The order is fixed: collect the tags, gather any owned sequence,
// convert, mirror, count, add. The sequence has to be consumed before any early return, or its
// VERTEX and ATTRIB records would come up as entities of their own.
void Reader::read_entity(const Tag& start, Layout& target, Layout* paper) {
    EntityTags e;
    e.type = trim(start.value);
    e.line = start.line;
    collect(e);
    std::string type(e.type);

    // Entities that own a following sequence: POLYLINE with VERTEX, INSERT with ATTRIB.
    std::vector<EntityTags> seq;
    bool has_attribs = false;
    // Code 66 set to 1 announces that ATTRIB records follow the INSERT. Without it the sequence
    // loop is not entered and the next tag is left for the caller.
    if (type == "INSERT")
        for (const auto& t : e.tags)
            if (t.code == 66) has_attribs = integer(t).value_or(0) == 1;
    if (type == "POLYLINE" || has_attribs) {
        Tag t;
        while (next(t)) {
            // collect() stops in front of each group code 0, so normally the loop sees only those;
            // stray tags in between are passed over.
            if (t.code != 0) continue;
            std::string_view v = trim(t.value);
            if (v == "SEQEND") {
                // SEQEND carries tags of its own, such as a handle and a layer. They are collected
                // and dropped so that the tokenizer stands at the next entity.
                EntityTags end;
                collect(end);
                break;
            }
            if (v == "VERTEX" || v == "ATTRIB") {
                EntityTags sub;
                sub.type = v;
                sub.line = t.line;
                collect(sub);
                seq.push_back(std::move(sub));
                // Checked while the records are gathered, because the vertex count further down
                // comes after the whole sequence is already in memory.
                if (seq.size() > limits_.max_vertices) throw LimitError("A polyline of the drawing is too large");
                continue;
            }
            // A sequence without SEQEND: the next entity starts here.
            push_back(t);
            break;
        }
    }

    Entity ent;
    bool paperspace = false, invisible = false;
    common(e, ent, paperspace, invisible);
    std::optional<EntityData> data;
    if (type == "POLYLINE") {
        int flags = 0;
        for (const auto& t : e.tags)
            if (t.code == 70) set_int(t, flags);
        // Bit 16 marks a polygon mesh and bit 64 a polyface mesh. Returning here leaves the stream
        // in order, since the vertices have already been read.
        if (flags & (16 | 64)) return;  // polygon meshes and polyface meshes are not 2D outlines
        Polyline pl;
        pl.closed = (flags & 1) != 0;
        // Counts all records of the sequence, including those the loop then leaves out, so the
        // limit follows what was read and not what is drawn.
        count_vertices(seq.size());
        for (const auto& v : seq) {
            if (v.type != "VERTEX") continue;
            PolyVertex pv;
            int vflags = 0;
            for (const auto& t : v.tags) {
                switch (t.code) {
                    case 10: set_num(t, pv.x); break;
                    case 20: set_num(t, pv.y); break;
                    case 40: set_num(t, pv.start_width); break;
                    case 41: set_num(t, pv.end_width); break;
                    case 42: set_num(t, pv.bulge); break;
                    case 70: set_int(t, vflags); break;
                    default: break;
                }
            }
            if (vflags & 16) continue;  // spline frame control point, not on the curve
            pl.vertices.push_back(pv);
        }
        data = std::move(pl);
    } else {
        data = convert(e);
    }
    // No data means a type that is not drawn. Such an entity is dropped without counting towards
    // the entity limit.
    if (!data) return;
    // Tested after the conversion, so in strict mode a malformed value in an invisible entity
    // still throws. An invisible INSERT takes its attributes with it.
    if (invisible) return;
    // The converters take coordinates as written and know nothing of the extrusion; the reflection
    // is applied once, here, to the finished data. For a hatch this comes after the pattern lines
    // have been filled in, so they are mirrored as well.
    if (flipped_extrusion(e)) mirror_ocs(*data);
    ent.data = std::move(*data);
    count_entity();
    // When the caller passes no paper layout, an entity flagged for paper space stays in the
    // target layout.
    Layout& dest = (paperspace && paper) ? *paper : target;
    dest.add(std::move(ent));

    if (type == "INSERT") {
        // Attributes are placed texts of the reference; they follow it in drawing order.
        for (auto& a : seq) {
            if (a.type != "ATTRIB") continue;
            int flags = 0;
            for (const auto& t : a.tags)
                if (t.code == 70) set_int(t, flags);
            if (flags & 1) continue;  // invisible attribute
            Entity att;
            // The attribute's own paper-space flag is read but not used for placing it: an
            // attribute goes to the layout of its INSERT, so that the two stay together.
            bool ps = false, inv = false;
            common(a, att, ps, inv);
            if (inv) continue;
            att.data = make_text(a, true);
            // An attribute has its own extrusion tags, so it is mirrored by those and not by the
            // ones of its INSERT.
            if (flipped_extrusion(a)) mirror_ocs(att.data);
            count_entity();
            dest.add(std::move(att));
        }
    }
}

// Chooses the converter by the exact type name. An empty result tells read_entity to drop the
// entity without an error. POLYLINE is missing here because read_entity builds it from its VERTEX
// records. Some types share a result type: TRACE becomes a Solid, a 3DFACE a closed LwPolyline and
// an ACAD_TABLE an Insert.
std::optional<EntityData> Reader::convert(EntityTags& e) {
    const std::string_view t = e.type;
    if (t == "LINE") return make_line(e);
    if (t == "CIRCLE") return make_circle(e);
    if (t == "ARC") return make_arc(e);
    if (t == "LWPOLYLINE") return make_lwpolyline(e);
    if (t == "TEXT") return make_text(e, false);
    if (t == "ATTDEF") return std::nullopt;  // attribute templates are not drawn
    if (t == "MTEXT") return make_mtext(e);
    if (t == "LEADER") return make_leader(e);
    if (t == "INSERT") return make_insert(e);
    if (t == "DIMENSION" || t == "ARC_DIMENSION") return make_dimension(e);
    if (t == "SOLID" || t == "TRACE") return make_solid(e);
    if (t == "3DFACE") return make_face(e);
    if (t == "POINT") return make_point(e);
    if (t == "ELLIPSE") return make_ellipse(e);
    if (t == "SPLINE") return make_spline(e);
    if (t == "HATCH") return make_hatch(e);
    if (t == "ACAD_TABLE") return make_table(e);
    // Entities we do not draw (VIEWPORT, IMAGE, 3DSOLID, ...) are skipped in both modes.
    return std::nullopt;
}

// As in the other converters, the z codes fall through to the default branch, since the model is
// two-dimensional. A coordinate that is absent, or unreadable in recover mode, keeps the value the
// struct starts with.
EntityData Reader::make_line(const EntityTags& e) {
    Line l;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 10: set_num(t, l.start.x); break;
            case 20: set_num(t, l.start.y); break;
            case 11: set_num(t, l.end.x); break;
            case 21: set_num(t, l.end.y); break;
            default: break;
        }
    }
    return l;
}

EntityData Reader::make_circle(const EntityTags& e) {
    Circle c;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 10: set_num(t, c.center.x); break;
            case 20: set_num(t, c.center.y); break;
            case 40: set_num(t, c.radius); break;
            default: break;
        }
    }
    return c;
}

EntityData Reader::make_arc(const EntityTags& e) {
    Arc a;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 10: set_num(t, a.center.x); break;
            case 20: set_num(t, a.center.y); break;
            case 40: set_num(t, a.radius); break;
            // Angles are in degrees and, as DXF defines it, run counterclockwise from start to
            // end; mirror_ocs keeps to this.
            case 50: set_num(t, a.start_angle); break;
            case 51: set_num(t, a.end_angle); break;
            default: break;
        }
    }
    return a;
}

EntityData Reader::make_lwpolyline(const EntityTags& e) {
    LwPolyline pl;
    int flags = 0;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 70: set_int(t, flags); break;
            case 43: set_num(t, pl.const_width); break;
            // Code 10 opens a new vertex, and the codes 20, 40, 41 and 42 that follow belong to
            // the latest one. Before the first 10 there is no vertex to write to, hence the empty
            // checks; such tags are ignored.
            case 10: pl.points.emplace_back(); set_num(t, pl.points.back().x); break;
            case 20: if (!pl.points.empty()) set_num(t, pl.points.back().y); break;
            case 40: if (!pl.points.empty()) set_num(t, pl.points.back().start_width); break;
            case 41: if (!pl.points.empty()) set_num(t, pl.points.back().end_width); break;
            case 42: if (!pl.points.empty()) set_num(t, pl.points.back().bulge); break;
            default: break;
        }
    }
    pl.closed = (flags & 1) != 0;
    count_vertices(pl.points.size());
    return pl;
}

EntityData Reader::make_text(const EntityTags& e, bool attrib) {
    Text tx;
    bool have_align = false;
    for (const auto& t : e.tags) {
        switch (t.code) {
            // The text is not trimmed, unlike names such as the style, because leading and
            // trailing blanks are part of what is drawn.
            case 1: tx.text = text::decode_unicode_escapes(text::decode_carets(t.value)); break;
            case 7: tx.style = std::string(trim(t.value)); break;
            case 10: set_num(t, tx.insert.x); break;
            case 20: set_num(t, tx.insert.y); break;
            case 11: set_num(t, tx.align_point.x); have_align = true; break;
            case 21: set_num(t, tx.align_point.y); break;
            case 40: set_num(t, tx.height); break;
            case 41: set_num(t, tx.width_factor); break;
            case 50: set_num(t, tx.rotation); break;
            case 51: set_num(t, tx.oblique); break;
            case 72: set_int(t, tx.halign); break;
            // ATTRIB keeps its vertical alignment in 74 (73 is the field length).
            case 73: if (!attrib) set_int(t, tx.valign); break;
            case 74: if (attrib) set_int(t, tx.valign); break;
            default: break;
        }
    }
    // Gives the alignment point a usable position when the file has none, so a justification that
    // is anchored on it does not fall back to the struct's default.
    if (!have_align) tx.align_point = tx.insert;
    if (tx.style.empty()) tx.style = "Standard";
    return tx;
}

EntityData Reader::make_mtext(const EntityTags& e) {
    MText mt;
    std::string head, last;
    bool have_dir = false;
    Vec2 dir{1, 0};
    int attach = 1;
    for (const auto& t : e.tags) {
        switch (t.code) {
            // Chunks with code 3 are appended in file order, while code 1 is kept apart as the
            // tail. They are joined raw and decoded afterwards, so an escape sequence cut in two
            // by a chunk border is still recognised.
            case 3: head.append(t.value); break;
            case 1: last.assign(t.value); break;
            case 7: mt.style = std::string(trim(t.value)); break;
            case 10: set_num(t, mt.insert.x); break;
            case 20: set_num(t, mt.insert.y); break;
            case 11: set_num(t, dir.x); have_dir = true; break;
            case 21: set_num(t, dir.y); break;
            case 40: set_num(t, mt.char_height); break;
            case 41: set_num(t, mt.width); break;
            case 50: set_num(t, mt.rotation); break;
            case 71: set_int(t, attach); break;
            default: break;
        }
    }
    // The 3-chunks come first, the 1-chunk holds the end of the text. Formatting codes stay:
    // the renderer draws colours, underlines, stacks and paragraphs from them.
    mt.text = text::decode_unicode_escapes(text::decode_carets(head + last));
    // A direction vector takes precedence over the angle in code 50, wherever the two stand in the
    // tags. For example (0, 1) gives atan2(1, 0), which is 90 degrees. The zero vector has no
    // direction and leaves the angle as it is.
    if (have_dir && (dir.x != 0 || dir.y != 0)) mt.rotation = std::atan2(dir.y, dir.x) * 180.0 / kPi;
    // Attachment points are numbered 1 to 9. Anything else becomes 1, top left, before the cast,
    // so the enum never holds a value outside that range.
    if (attach < 1 || attach > 9) attach = 1;
    mt.attachment = static_cast<MTextAttach>(attach);
    if (mt.style.empty()) mt.style = "Standard";
    return mt;
}

EntityData Reader::make_leader(const EntityTags& e) {
    Leader l;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 3: l.dimstyle = std::string(trim(t.value)); break;
            // Any non-zero value asks for an arrowhead, while the path type in 72 means a spline
            // only when it is exactly 1. If a tag is absent the struct's default stands.
            case 71: if (auto v = integer(t)) l.has_arrowhead = *v != 0; break;
            case 72: if (auto v = integer(t)) l.spline_path = *v == 1; break;
            case 10: l.vertices.emplace_back(); set_num(t, l.vertices.back().x); break;
            case 20: if (!l.vertices.empty()) set_num(t, l.vertices.back().y); break;
            default: break;
        }
    }
    count_vertices(l.vertices.size());
    if (l.dimstyle.empty()) l.dimstyle = "Standard";
    return l;
}

EntityData Reader::make_insert(const EntityTags& e) {
    Insert in;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 2: in.block = std::string(trim(t.value)); break;
            case 10: set_num(t, in.insert.x); break;
            case 20: set_num(t, in.insert.y); break;
            case 41: set_num(t, in.xscale); break;
            case 42: set_num(t, in.yscale); break;
            case 50: set_num(t, in.rotation); break;
            case 70: set_int(t, in.column_count); break;
            case 71: set_int(t, in.row_count); break;
            case 44: set_num(t, in.column_spacing); break;
            case 45: set_num(t, in.row_spacing); break;
            default: break;
        }
    }
    // Missing, zero or negative counts mean a single reference, so code that repeats the block
    // over rows and columns gets at least one of each.
    in.column_count = std::max(1, in.column_count);
    in.row_count = std::max(1, in.row_count);
    return in;
}

// A table draws itself through its anonymous block (*T…), placed like a block reference by the
// tags before its AcDbTable part (whose 70/71/41… mean other things).
EntityData Reader::make_table(const EntityTags& e) {
    // The result is an ordinary Insert with just a block name and a position. Scale, rotation and
    // the row and column values keep their defaults.
    Insert in;
    for (const auto& t : e.tags) {
        if (t.code == 100 && trim(t.value) == "AcDbTable") break;
        switch (t.code) {
            case 2: in.block = std::string(trim(t.value)); break;
            case 10: set_num(t, in.insert.x); break;
            case 20: set_num(t, in.insert.y); break;
            default: break;
        }
    }
    return in;
}

// Walks the tags by index instead of by range, because a DSTYLE list in the extended data is
// consumed several tags at a time.
EntityData Reader::make_dimension(const EntityTags& e) {
    Dimension d;
    int type = 0;
    bool have_text = false;
    for (std::size_t i = 0; i < e.tags.size(); ++i) {
        const Tag& t = e.tags[i];
        switch (t.code) {
            case 1: d.text = text::decode_unicode_escapes(text::decode_carets(t.value)); have_text = true; break;
            case 2: d.block = std::string(trim(t.value)); break;
            case 3: d.dimstyle = std::string(trim(t.value)); break;
            case 10: set_num(t, d.defpoint.x); break;
            case 20: set_num(t, d.defpoint.y); break;
            case 11: set_num(t, d.text_midpoint.x); break;
            case 21: set_num(t, d.text_midpoint.y); break;
            case 13: set_num(t, d.defpoint2.x); break;
            case 23: set_num(t, d.defpoint2.y); break;
            case 14: set_num(t, d.defpoint3.x); break;
            case 24: set_num(t, d.defpoint3.y); break;
            case 15: set_num(t, d.defpoint4.x); break;
            case 25: set_num(t, d.defpoint4.y); break;
            case 16: set_num(t, d.defpoint5.x); break;
            case 26: set_num(t, d.defpoint5.y); break;
            case 40: set_num(t, d.leader_length); break;
            case 42: set_num(t, d.measurement); break;
            case 50: set_num(t, d.rotation); break;
            case 70: set_int(t, type); break;
            case 1000:
                // Per-dimension style overrides: 1000 DSTYLE, 1002 {, pairs (1070 var, value), 1002 }.
                if (trim(t.value) == "DSTYLE") {
                    std::size_t j = i + 1;
                    // Steps over the opening brace. Then each pair is a 1070 tag with the
                    // variable's number, followed by the value; the closing brace has code 1002
                    // and so ends the loop. Testing j + 1 ensures that a number at the very end
                    // without a value is not read as a pair.
                    if (j < e.tags.size() && e.tags[j].code == 1002) ++j;
                    while (j + 1 < e.tags.size() && e.tags[j].code == 1070) {
                        auto var = parse_int(e.tags[j].value);
                        const Tag& val = e.tags[j + 1];
                        // Only real and integer values are taken. Strings and handles are left
                        // out, but j still moves past the whole pair, so the following pairs stay
                        // in step.
                        if (var && (val.code == 1040 || val.code == 1070 || val.code == 1071)) {
                            for (const auto& info : detail::dim_var_table())
                                if (info.code == *var) {
                                    // The number is translated to the variable's name through the
                                    // table, and a number not listed there is dropped.
                                    // parse_double is called directly and not through num(), so an
                                    // unreadable override is ignored in strict mode too.
                                    if (auto v = parse_double(val.value)) d.overrides.emplace_back(std::string(info.name), *v);
                                    break;
                                }
                        }
                        j += 2;
                    }
                    // j rests on the tag that ended the pairs, normally the closing brace, and the
                    // loop's own ++i moves past it.
                    i = j;
                }
                break;
            default: break;
        }
    }
    // "<>" is the DXF placeholder for the measured value, so a dimension without a text tag shows
    // its measurement.
    if (!have_text) d.text = "<>";
    d.user_text_location = (type & 128) != 0;
    // The low four bits hold the kind and the higher bits are flags. A value of 160 is 128 + 32:
    // the text was placed by the user and the kind is 0. Kinds above 6 fall back to 1, an aligned
    // dimension, before the cast.
    int kind = type & 0x0F;
    if (kind > 6) kind = 1;
    d.kind = static_cast<DimensionKind>(kind);
    if (d.dimstyle.empty()) d.dimstyle = "Standard";
    return d;
}

EntityData Reader::make_solid(const EntityTags& e) {
    Solid s;
    bool have4 = false;
    for (const auto& t : e.tags) {
        int idx = -1;
        bool y = false;
        // Codes 10 to 13 are the x values of corners 0 to 3 and 20 to 23 their y values, so 22
        // gives index 2 with y set. All other codes leave the index at -1 and are skipped, which
        // also keeps the array access in range.
        if (t.code >= 10 && t.code <= 13) idx = t.code - 10;
        else if (t.code >= 20 && t.code <= 23) { idx = t.code - 20; y = true; }
        if (idx < 0) continue;
        if (idx == 3) have4 = true;
        set_num(t, y ? s.corners[idx].y : s.corners[idx].x);
    }
    // A triangle may be written with three corners. Repeating the third keeps the missing one from
    // being drawn at the struct's default position.
    if (!have4) s.corners[3] = s.corners[2];
    return s;
}

EntityData Reader::make_face(const EntityTags& e) {
    // The Solid serves here only as four numbered corners to fill; it is not what the method
    // returns.
    Solid s;
    for (const auto& t : e.tags) {
        if (t.code >= 10 && t.code <= 13) set_num(t, s.corners[t.code - 10].x);
        else if (t.code >= 20 && t.code <= 23) set_num(t, s.corners[t.code - 20].y);
    }
    // A 3DFACE is drawn as its edges, in corner order 0-1-2-3.
    LwPolyline pl;
    for (const auto& c : s.corners) pl.points.push_back(PolyVertex{c.x, c.y, 0, 0, 0});
    pl.closed = true;
    count_vertices(4);
    return pl;
}

EntityData Reader::make_point(const EntityTags& e) {
    Point p;
    for (const auto& t : e.tags) {
        if (t.code == 10) set_num(t, p.location.x);
        else if (t.code == 20) set_num(t, p.location.y);
    }
    return p;
}

EntityData Reader::make_ellipse(const EntityTags& e) {
    Ellipse el;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 10: set_num(t, el.center.x); break;
            case 20: set_num(t, el.center.y); break;
            // The major axis is a vector from the centre and not a point in the drawing; the minor
            // axis follows from it through the ratio. The parameters in 41 and 42 are in radians,
            // unlike the degrees of an ARC.
            case 11: set_num(t, el.major_axis.x); break;
            case 21: set_num(t, el.major_axis.y); break;
            case 40: set_num(t, el.ratio); break;
            case 41: set_num(t, el.start_param); break;
            case 42: set_num(t, el.end_param); break;
            default: break;
        }
    }
    return el;
}

EntityData Reader::make_spline(const EntityTags& e) {
    Spline s;
    int flags = 0;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 70: set_int(t, flags); break;
            case 71: set_int(t, s.degree); break;
            case 40: if (auto v = num(t)) s.knots.push_back(*v); break;
            case 41: if (auto v = num(t)) s.weights.push_back(*v); break;
            // Control points and fit points go to separate lists, each with the same rule as
            // polyline vertices: the x code opens a point and the y code completes the latest one.
            case 10: s.control_points.emplace_back(); set_num(t, s.control_points.back().x); break;
            case 20: if (!s.control_points.empty()) set_num(t, s.control_points.back().y); break;
            case 11: s.fit_points.emplace_back(); set_num(t, s.fit_points.back().x); break;
            case 21: if (!s.fit_points.empty()) set_num(t, s.fit_points.back().y); break;
            default: break;
        }
    }
    s.closed = (flags & 1) != 0;
    // Keeps the degree between 1 and 10 whatever the file says, so 0 becomes 1 and 25 becomes 10.
    // This bounds the work of evaluating the curve.
    s.degree = std::clamp(s.degree, 1, 10);
    count_vertices(s.control_points.size() + s.fit_points.size() + s.knots.size());
    return s;
}

// HATCH reuses group codes inside its boundary definition, so it is read in sequence.
EntityData Reader::make_hatch(const EntityTags& e) {
    Hatch h;
    const auto& tags = e.tags;
    // i is the one cursor shared by the helper lambdas and the loops below. A helper reads and
    // advances only if the tag at the cursor has the expected code; otherwise cursor and output
    // stay as they are. Optional tags thus keep their defaults, but the calls must follow the
    // order in which DXF writes the codes.
    std::size_t i = 0, n = tags.size();
    auto at = [&](int code) { return i < n && tags[i].code == code; };
    auto get_num = [&](int code, double& out) {
        if (at(code)) {
            set_num(tags[i], out);
            // The cursor advances even if the value was unreadable in recover mode, so one bad
            // number does not stall the rest of the hatch.
            ++i;
            return true;
        }
        return false;
    };
    auto get_int = [&](int code, int& out) {
        if (at(code)) {
            set_int(tags[i], out);
            ++i;
            return true;
        }
        return false;
    };
    // Header up to the number of paths.
    while (i < n && tags[i].code != 91) {
        if (tags[i].code == 2) h.pattern = std::string(trim(tags[i].value));
        else if (tags[i].code == 70) {
            int solid = 0;
            set_int(tags[i], solid);
            h.solid_fill = solid == 1;
        }
        ++i;
    }
    int path_count = 0;
    get_int(91, path_count);
    // The path count comes from the file, so the loop also stops when the tags run out. Each round
    // first looks for the next 92, which also skips whatever an unreadable previous path left
    // behind.
    for (int p = 0; p < path_count && i < n; ++p) {
        while (i < n && tags[i].code != 92) ++i;
        int type = 0;
        if (!get_int(92, type)) break;
        HatchPath path;
        if (type & 2) {
            // Polyline path: 72 has-bulge, 73 closed, 93 count, then 10/20 (42).
            int has_bulge = 0, closed = 1, count = 0;
            // These three tags must be stepped over in this order to reach the vertices. The
            // vertex loop then goes by the run of 10, 20 and 42 tags and not by the declared
            // count.
            get_int(72, has_bulge);
            get_int(73, closed);
            get_int(93, count);
            // A hatch boundary is a closed loop whatever the flag says.
            path.closed = true;
            while (i < n && (tags[i].code == 10 || tags[i].code == 20 || tags[i].code == 42)) {
                if (tags[i].code == 10) {
                    path.vertices.emplace_back();
                    set_num(tags[i], path.vertices.back().x);
                } else if (!path.vertices.empty()) {
                    set_num(tags[i], tags[i].code == 20 ? path.vertices.back().y : path.vertices.back().bulge);
                }
                ++i;
            }
        } else {
            int edges = 0;
            get_int(93, edges);
            for (int k = 0; k < edges && i < n; ++k) {
                int et = 0;
                if (!get_int(72, et)) break;
                if (et == 1) {
                    Vec2 a, b;
                    get_num(10, a.x); get_num(20, a.y); get_num(11, b.x); get_num(21, b.y);
                    // Consecutive edges share an endpoint. The start is added only if it differs
                    // from the last vertex by more than 1e-9, so a chain of lines yields each
                    // corner once.
                    if (path.vertices.empty() || std::hypot(path.vertices.back().x - a.x, path.vertices.back().y - a.y) > 1e-9)
                        path.vertices.push_back(PolyVertex{a.x, a.y, 0, 0, 0});
                    path.vertices.push_back(PolyVertex{b.x, b.y, 0, 0, 0});
                } else if (et == 2) {
                    Vec2 c;
                    double r = 0, sa = 0, ea = 360;
                    int ccw = 1;
                    get_num(10, c.x); get_num(20, c.y); get_num(40, r); get_num(50, sa); get_num(51, ea);
                    get_int(73, ccw);
                    // Clockwise edges store their angles mirrored.
                    double a0 = ccw ? sa : -sa;
                    // Adding 720 before the modulo keeps the result positive when the arc crosses
                    // zero: from 350 to 10 gives -340 + 720 = 380, hence a sweep of 20 degrees. A
                    // clockwise edge gets the same amount with a negative sign.
                    double sweep = ccw ? std::fmod(ea - sa + 720.0, 360.0) : -std::fmod(ea - sa + 720.0, 360.0);
                    // A full circle from 0 to 360 also comes out of the modulo as zero. The
                    // difference between the raw angles tells it apart from an arc whose two
                    // angles are equal, which stays empty.
                    if (std::fabs(sweep) < 1e-9 && std::fabs(ea - sa) > 1e-9) sweep = ccw ? 360.0 : -360.0;
                    Vec2 p0{c.x + r * std::cos(a0 * kPi / 180), c.y + r * std::sin(a0 * kPi / 180)};
                    Vec2 p1{c.x + r * std::cos((a0 + sweep) * kPi / 180), c.y + r * std::sin((a0 + sweep) * kPi / 180)};
                    // A bulge is stored on the vertex where its segment begins. If the previous
                    // edge ended at this point, that vertex, which has no bulge, is removed and
                    // replaced below by one that carries the arc.
                    if (!path.vertices.empty() && std::hypot(path.vertices.back().x - p0.x, path.vertices.back().y - p0.y) < 1e-9)
                        path.vertices.pop_back();
                    // Split full circles into two halves: a bulge describes at most a half turn well.
                    if (std::fabs(sweep) > 180.0) {
                        double half = sweep / 2;
                        Vec2 pm{c.x + r * std::cos((a0 + half) * kPi / 180), c.y + r * std::sin((a0 + half) * kPi / 180)};
                        // The bulge is the tangent of a quarter of the swept angle, negative for
                        // clockwise. A full circle splits into halves of 180 degrees, each with
                        // tan(45°) = 1; the middle point starts the second half.
                        path.vertices.push_back(PolyVertex{p0.x, p0.y, 0, 0, std::tan(half * kPi / 180 / 4)});
                        path.vertices.push_back(PolyVertex{pm.x, pm.y, 0, 0, std::tan(half * kPi / 180 / 4)});
                    } else {
                        // A quarter circle, for example, gets tan(22.5°), about 0.414.
                        path.vertices.push_back(PolyVertex{p0.x, p0.y, 0, 0, std::tan(sweep * kPi / 180 / 4)});
                    }
                    path.vertices.push_back(PolyVertex{p1.x, p1.y, 0, 0, 0});
                } else if (et == 3) {
                    Vec2 c, m;
                    double ratio = 1, sa = 0, ea = 360;
                    int ccw = 1;
                    get_num(10, c.x); get_num(20, c.y); get_num(11, m.x); get_num(21, m.y);
                    get_num(40, ratio); get_num(50, sa); get_num(51, ea); get_int(73, ccw);
                    double a0 = (ccw ? sa : -sa) * kPi / 180;
                    double sweep = std::fmod(ea - sa + 720.0, 360.0);
                    // A sweep of zero is taken as the whole ellipse, which covers the usual 0 to
                    // 360. Unlike the circular arc above, equal start and end angles also count as
                    // a full turn.
                    if (std::fabs(sweep) < 1e-9) sweep = 360.0;
                    sweep = (ccw ? sweep : -sweep) * kPi / 180;
                    // The minor axis is the major one turned by 90 degrees counterclockwise and
                    // scaled: (4, 0) with ratio 0.5 gives (0, 2).
                    Vec2 minor{-m.y * ratio, m.x * ratio};
                    const int steps = 32;
                    // A bulge can only describe a circular arc, so the elliptical edge becomes 32
                    // chords. The loop includes both ends and adds 33 points; for a full ellipse
                    // each chord spans 11.25 degrees of the parameter.
                    for (int s = 0; s <= steps; ++s) {
                        double a = a0 + sweep * s / steps;
                        path.vertices.push_back(PolyVertex{c.x + m.x * std::cos(a) + minor.x * std::sin(a),
                                                           c.y + m.y * std::cos(a) + minor.y * std::sin(a), 0, 0, 0});
                    }
                } else if (et == 4) {
                    // Spline edge: its control points (or fit points) approximate the boundary.
                    int degree = 3, rational = 0, periodic = 0, nknots = 0, nctrl = 0;
                    // The header values are read to bring the cursor to the point data. The loop
                    // below goes by the codes themselves and skips knots, weights and tangents.
                    get_int(94, degree); get_int(73, rational); get_int(74, periodic);
                    get_int(95, nknots); get_int(96, nctrl);
                    std::vector<Vec2> ctrl, fit;
                    while (i < n && (tags[i].code == 40 || tags[i].code == 10 || tags[i].code == 20 ||
                                     tags[i].code == 42 || tags[i].code == 97 || tags[i].code == 11 ||
                                     tags[i].code == 21 || tags[i].code == 12 || tags[i].code == 22 ||
                                     tags[i].code == 13 || tags[i].code == 23)) {
                        if (tags[i].code == 10) { ctrl.emplace_back(); set_num(tags[i], ctrl.back().x); }
                        else if (tags[i].code == 20 && !ctrl.empty()) set_num(tags[i], ctrl.back().y);
                        else if (tags[i].code == 11) { fit.emplace_back(); set_num(tags[i], fit.back().x); }
                        else if (tags[i].code == 21 && !fit.empty()) set_num(tags[i], fit.back().y);
                        ++i;
                    }
                    // Fit points lie on the curve, so two or more of them are preferred to the
                    // control points, which in general lie beside it. Either way the edge becomes
                    // straight segments.
                    for (const auto& q : (fit.size() >= 2 ? fit : ctrl)) path.vertices.push_back(PolyVertex{q.x, q.y, 0, 0, 0});
                } else {
                    break;  // unknown edge type: the rest of this path is unreadable
                }
            }
        }
        // Source boundary objects (97 count, 330 handles) follow each path.
        while (i < n && (tags[i].code == 97 || tags[i].code == 330)) ++i;
        // Counted before the size test, so that paths which are then dropped also use up the
        // vertex limit. A path with fewer than two vertices bounds nothing.
        count_vertices(path.vertices.size());
        if (path.vertices.size() >= 2) h.paths.push_back(std::move(path));
    }
    // After the boundary: style, pattern type, angle, scale and the definition lines.
    while (i < n && tags[i].code != 78) {
        if (tags[i].code == 52) set_num(tags[i], h.pattern_angle);
        else if (tags[i].code == 41) set_num(tags[i], h.pattern_scale);
        else if (tags[i].code == 10 || tags[i].code == 98) break;  // seed points
        ++i;
    }
    int line_count = 0;
    if (get_int(78, line_count)) {
        // Every definition line starts with code 53. Testing for it ends the loop early when the
        // file declares more lines than it contains.
        for (int l = 0; l < line_count && i < n && tags[i].code == 53; ++l) {
            HatchPatternLine line;
            get_num(53, line.angle);
            get_num(43, line.base.x);
            get_num(44, line.base.y);
            get_num(45, line.offset.x);
            get_num(46, line.offset.y);
            int dash_count = 0;
            get_int(79, dash_count);
            // The dashes are taken as long as code 49 continues; reading 79 beforehand moves the
            // cursor to the first of them.
            while (i < n && tags[i].code == 49) {
                double d = 0;
                set_num(tags[i], d);
                line.dashes.push_back(d);
                ++i;
            }
            // The extra one stands for the line itself, so continuous lines without dashes also
            // count towards the limit.
            count_vertices(line.dashes.size() + 1);
            h.pattern_lines.push_back(std::move(line));
        }
    }
    // A standard pattern named without its definition gets it here, so that it is mirrored with
    // the boundary and written back complete. Drawings are metric unless the header says inches.
    if (!h.solid_fill && h.pattern_lines.empty()) {
        bool metric = true;
        // The header has to be read before the entities for this to take effect. $MEASUREMENT is 0
        // for inches; a missing variable or one that is not an integer leaves the pattern metric.
        if (const auto* v = doc_.header.find("$MEASUREMENT"))
            if (auto* m = std::get_if<std::int64_t>(&v->value)) metric = *m != 0;
        // Angle and scale are passed on only for a standard pattern. Definition lines from the
        // file are used as they stand, because DXF writes them already turned and scaled.
        h.pattern_lines = standard_pattern(h.pattern, h.pattern_angle, h.pattern_scale, metric);
    }
    return h;
}


}  // namespace dxf::detail
