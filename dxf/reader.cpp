/*
 * Turns DXF text into a Document by walking its sections tag by tag. Each entity's tags are first
 * collected up to the next group code 0, then converted to a typed value, mirrored if its
 * extrusion points down, and added to the model space, paper space or a block. Readers that meet a
 * tag belonging to their caller push it back, and this hand-over keeps the nested loops in step.
 * Strict mode throws on broken structure or values, recover mode carries on with what it can read,
 * and the limits on size and counts hold in both. Input that is not valid UTF-8 can be converted
 * from code page 1252 first.
 */
#include "dxf/reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "dxf/dimstyle_vars.hpp"
#include "dxf/svg_text.hpp"

namespace dxf {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Lower-cases byte by byte for comparing block names. The cast to unsigned char is required
// because tolower is undefined for negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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

// Changes the entity in place. Types without a branch here, such as Line, MText, Leader, Ellipse,
// Spline and Dimension, are left as they are.
void mirror_ocs(EntityData& data) {
    auto flip = [](Vec2& p) { p.x = -p.x; };
    if (auto* c = std::get_if<Circle>(&data)) {
        flip(c->center);
    } else if (auto* a = std::get_if<Arc>(&data)) {
        flip(a->center);
        // A direction at angle v mirrors to 180 - v, and the ends change places because the mirror
        // reverses the sweep. An arc from 0 to 90 becomes one from 90 to 180. Both old values are
        // saved first since each new one needs the other's.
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
        flip(t->align_point);
        // Mirroring sends the baseline direction to 180 - rotation. Turning that by 180 degrees to
        // keep the text readable leaves -rotation, so 30 becomes -30.
        t->rotation = -t->rotation;
        // Left-aligned baseline text is placed by its insertion point. As right-aligned text it is
        // placed by the alignment point, so the point has to be copied over.
        if (t->halign == 0 && t->valign == 0) {
            t->halign = 2;
            t->valign = 0;
            t->align_point = t->insert;
        } else if (t->halign == 0) {
            t->halign = 2;
        } else if (t->halign == 2) {
            t->halign = 0;
            // The reverse case: left-aligned baseline text goes by the insertion point, which must
            // take over the old alignment point. With another vertical alignment the alignment
            // point stays in use.
            if (t->valign == 0) t->insert = t->align_point;
        } else if (t->halign == 3 || t->halign == 5) {
            std::swap(t->insert, t->align_point);
        }
    } else if (auto* i = std::get_if<Insert>(&data)) {
        flip(i->insert);
        // A mirror in x followed by nothing else equals the opposite rotation with a negated x
        // scale. The columns run along the x axis of the reference, so their spacing changes sign
        // too, while rows keep theirs.
        i->rotation = -i->rotation;
        i->xscale = -i->xscale;
        i->column_spacing = -i->column_spacing;
    } else if (auto* so = std::get_if<Solid>(&data)) {
        for (auto& c : so->corners) flip(c);
    } else if (auto* h = std::get_if<Hatch>(&data)) {
        // Only the boundary outlines are mirrored, including the bulges of their arcs.
        for (auto& path : h->paths) mirror_vertices(path.vertices);
    }
}

// One entity: its type and its tags up to the next group code 0, without extension-dictionary
// groups and without embedded objects (whose codes would clash with the entity's own).
struct EntityTags {
    // A view into the source text, like the tag values, so an EntityTags must not outlive that
    // text.
    std::string_view type;
    std::size_t line = 0;
    std::vector<Tag> tags;
};

// Holds the state of one pass over a drawing: the tokenizer's position, the Document being built
// and the running totals for the limits. run() moves the Document out at its end, so a Reader is
// good for a single run.
class Reader {
public:
    Reader(std::string_view text, bool recover, const ReadLimits& limits)
        : tok_(text, recover), recover_(recover), limits_(limits) {}

    Document run();

private:
    // --- tag helpers ---------------------------------------------------------------------
    [[noreturn]] void structure_error(const std::string& msg) const { throw StructureError(msg); }

    bool next(Tag& t) { return tok_.next(t); }
    void push_back(const Tag& t) { tok_.push_back(t); }
    // The value is trimmed but the comparison is case-sensitive, so "section" does not match
    // "SECTION".
    static bool is(const Tag& t, int code, std::string_view value) {
        return t.code == code && trim(t.value) == value;
    }

    // Strict mode never returns an empty result from here, because value_error throws. In recover
    // mode the caller sees nullopt and skips the value.
    std::optional<double> num(const Tag& t) const {
        if (auto v = parse_double(t.value)) return v;
        value_error(t);
        return std::nullopt;
    }
    std::optional<std::int64_t> integer(const Tag& t) const {
        if (auto v = parse_int(t.value)) return v;
        value_error(t);
        return std::nullopt;
    }
    void value_error(const Tag& t) const {
        // Tags carry the line of their group code. The value stands one line below it, hence the +
        // 1.
        if (!recover_)
            throw DxfError(fmt::format("Invalid value \"{}\" for group code {} in line {}",
                                       std::string(trim(t.value).substr(0, 40)), t.code, t.line + 1));
    }
    void set_num(const Tag& t, double& out) const {
        // A value that does not parse in recover mode leaves out untouched, so the field keeps its
        // default or its earlier value.
        if (auto v = num(t)) out = *v;
    }
    void set_int(const Tag& t, int& out) const {
        // Values beyond the int range are clamped instead of wrapping: 3000000000 becomes
        // 2147483647.
        if (auto v = integer(t)) out = static_cast<int>(std::clamp<std::int64_t>(*v, -2147483647, 2147483647));
    }

    // Extrusion (210/220/230) along −Z, within the arbitrary-axis rule's 1/64 tolerance.
    bool flipped_extrusion(const EntityTags& e) const {
        // The default is the upward extrusion (0, 0, 1), so an entity without these groups is not
        // mirrored. A file may also give just some of the three.
        double x = 0, y = 0, z = 1;
        for (const auto& t : e.tags) {
            if (t.code == 210) set_num(t, x);
            else if (t.code == 220) set_num(t, y);
            else if (t.code == 230) set_num(t, z);
        }
        return std::abs(x) < 1.0 / 64 && std::abs(y) < 1.0 / 64 && z < 0;
    }

    void count_entity() {
        // The total covers the whole drawing, block contents and attributes included. Exactly
        // max_entities are accepted, the next one throws.
        if (++entities_ > limits_.max_entities)
            throw LimitError(fmt::format("The drawing has more than {} entities", limits_.max_entities));
    }
    void count_vertices(std::size_t n) {
        // The total runs over the whole drawing and is shared by polylines, leaders, splines,
        // hatch paths, faces and linetype elements.
        vertices_ += n;
        if (vertices_ > limits_.max_vertices)
            throw LimitError(fmt::format("The drawing has more than {} vertices", limits_.max_vertices));
    }

    // --- sections --------------------------------------------------------------------------
    void read_header();
    void read_tables();
    void read_table(std::string_view name);
    void read_blocks();
    void read_entities(Layout& target);
    void skip_section();
    // Reads tags until the next group code 0 (pushed back).
    void collect(EntityTags& e);
    // True when t is "0 ENDSEC"; in recover mode a new SECTION or EOF also ends a section.
    bool section_end(const Tag& t);

    // --- entities --------------------------------------------------------------------------
    void read_entity(const Tag& start, Layout& target, Layout* paper);
    void common(const EntityTags& e, Entity& ent, bool& paperspace, bool& invisible);
    std::optional<EntityData> convert(EntityTags& e);
    EntityData make_line(const EntityTags& e);
    EntityData make_circle(const EntityTags& e);
    EntityData make_arc(const EntityTags& e);
    EntityData make_lwpolyline(const EntityTags& e);
    EntityData make_text(const EntityTags& e, bool attrib);
    EntityData make_mtext(const EntityTags& e);
    EntityData make_leader(const EntityTags& e);
    EntityData make_insert(const EntityTags& e);
    EntityData make_dimension(const EntityTags& e);
    EntityData make_solid(const EntityTags& e);
    EntityData make_point(const EntityTags& e);
    EntityData make_ellipse(const EntityTags& e);
    EntityData make_spline(const EntityTags& e);
    EntityData make_hatch(const EntityTags& e);
    EntityData make_face(const EntityTags& e);

    TagTokenizer tok_;
    bool recover_;
    ReadLimits limits_;
    Document doc_;
    std::size_t entities_ = 0;
    std::size_t vertices_ = 0;
    // Lower-cased names of the blocks accepted so far, so that "Bolt" and "BOLT" count as the same
    // block.
    std::unordered_set<std::string> block_names_;
    // Tells a file with no named section at all, which is an error in both modes, from one whose
    // sections are just empty.
    bool saw_section_ = false;
};

// Expects the group code 0 of the entity to be read already and leaves the next one pushed back
// for the caller. At the end of the text it simply returns, and the caller's next read then
// reports or accepts the missing end. Old tags are cleared first, so one EntityTags can be reused.
void Reader::collect(EntityTags& e) {
    e.tags.clear();
    Tag t;
    int brace_depth = 0;
    bool embedded = false;
    while (next(t)) {
        if (t.code == 0) {
            push_back(t);
            return;
        }
        if (t.code == 102) {
            std::string_view v = trim(t.value);
            // Groups open with a name such as "{ACAD_REACTORS" and close with a plain "}". A stray
            // closing brace is ignored so that the depth cannot go below zero and hide later
            // groups.
            if (!v.empty() && v.front() == '{') ++brace_depth;
            else if (v == "}" && brace_depth > 0) --brace_depth;
            continue;
        }
        if (brace_depth > 0) continue;
        if (t.code == 101) embedded = true;
        // The 101 tag itself is dropped here too. Extended data, from code 1000 on, belongs to the
        // entity again and ends the skipping.
        if (embedded && t.code < 1000) continue;
        if (t.code >= 1000) embedded = false;
        e.tags.push_back(t);
        // The vertex limit doubles as the limit on tags per entity, which bounds memory before any
        // vertex has been counted.
        if (e.tags.size() > limits_.max_vertices)
            throw LimitError("An entity of the drawing is too large");
    }
}

// An ENDSEC is consumed, as it belongs to the section that ends.
bool Reader::section_end(const Tag& t) {
    if (t.code != 0) return false;
    std::string_view v = trim(t.value);
    if (v == "ENDSEC") return true;
    if (v == "SECTION" || v == "EOF") {
        if (!recover_) structure_error(fmt::format("Section not closed before {} in line {}", std::string(v), t.line));
        // SECTION or EOF has to be seen by run(), or the section that starts here would be lost.
        push_back(t);
        return true;
    }
    return false;
}

// The main loop reads the SECTION tag and its name, and each section reader then consumes
// everything up to the section's end. Sections are handled in file order and may occur more than
// once, adding to the same Document. Text after EOF is not read.
Document Reader::run() {
    Tag t;
    while (next(t)) {
        if (is(t, 0, "EOF")) break;
        if (!is(t, 0, "SECTION")) {
            if (!recover_)
                structure_error(fmt::format("Expected a SECTION in line {}, found group code {} \"{}\"", t.line,
                                            t.code, std::string(trim(t.value).substr(0, 40))));
            // In recover mode stray tags between sections are passed over until the next SECTION
            // turns up.
            continue;
        }
        Tag name;
        if (!next(name)) {
            if (!recover_) structure_error("Premature end of file after SECTION");
            break;
        }
        if (name.code != 2) {
            if (!recover_) structure_error(fmt::format("SECTION without name in line {}", t.line));
            // The tag may itself be the next "0 SECTION", so it is read again by the loop instead
            // of being swallowed.
            push_back(name);
            continue;
        }
        saw_section_ = true;
        std::string section(trim(name.value));
        if (section == "HEADER") read_header();
        else if (section == "TABLES") read_tables();
        else if (section == "BLOCKS") read_blocks();
        else if (section == "ENTITIES") read_entities(doc_.modelspace());
        else skip_section();
    }
    if (!saw_section_) {
        // This is a plain DxfError, since a recovering read has no further fallback. The strict
        // StructureError below is what makes read_file try recovery.
        if (recover_) throw DxfError("No DXF data found");
        structure_error("No DXF sections found");
    }
    return std::move(doc_);
}

// Also keeps the tokenizer in step for sections whose content is not used, since their tags are
// still read pair by pair.
void Reader::skip_section() {
    Tag t;
    while (next(t))
        if (section_end(t)) return;
    if (!recover_) structure_error("Premature end of file: section not closed");
}

// A variable is a code 9 name followed by its value, whose group code decides how it is stored.
// Values that arrive without a preceding $ name are ignored.
void Reader::read_header() {
    Tag t;
    std::size_t count = 0;
    std::string name;
    bool have = false;
    while (next(t)) {
        if (section_end(t)) return;
        if (t.code == 9) {
            name = std::string(trim(t.value));
            // Names without the leading $ switch storing off until the next code 9.
            have = !name.empty() && name[0] == '$';
            if (++count > limits_.max_header_vars) throw LimitError("The drawing header is too large");
            continue;
        }
        if (!have || t.code == 0) continue;
        have = false;  // only the first value (the point's x) starts a variable
        if (t.code == 10) {
            Vec3 p;
            set_num(t, p.x);
            Tag c;
            // The y and z of a point are optional. The first tag that is neither is usually the
            // next variable's code 9, so it goes back to the tokenizer.
            while (next(c)) {
                if (c.code == 20) set_num(c, p.y);
                else if (c.code == 30) set_num(c, p.z);
                else {
                    push_back(c);
                    break;
                }
            }
            // Points are stored under code 10 as one value, with missing coordinates left at the
            // defaults of Vec3.
            doc_.header.set(name, 10, p);
            continue;
        }
        switch (value_type(t.code)) {
            case ValueType::Double:
                if (auto v = num(t)) doc_.header.set(name, t.code, *v);
                break;
            case ValueType::Int:
            case ValueType::Bool:
                // Flags and integers share a path, so a Bool variable is kept as a number.
                if (auto v = integer(t)) doc_.header.set(name, t.code, *v);
                break;
            case ValueType::String:
                doc_.header.set(name, t.code, std::string(trim(t.value)));
                break;
        }
    }
    if (!recover_) structure_error("Premature end of file in HEADER section");
}

// Finds each TABLE with its name and passes the entries on to read_table, which consumes up to and
// including ENDTAB.
void Reader::read_tables() {
    Tag t;
    while (next(t)) {
        if (section_end(t)) return;
        if (is(t, 0, "TABLE")) {
            Tag name;
            if (!next(name)) break;
            if (name.code != 2) {
                if (!recover_) structure_error(fmt::format("TABLE without name in line {}", t.line));
                // The tag after TABLE may start something else, such as an ENDSEC, so the loop has
                // to see it.
                push_back(name);
                continue;
            }
            read_table(trim(name.value));
            continue;
        }
        if (!recover_ && t.code == 0)
            structure_error(fmt::format("Unexpected {} in TABLES section, line {}", std::string(trim(t.value)), t.line));
    }
    if (!recover_) structure_error("Premature end of file in TABLES section");
}

// Each entry is collected like an entity and handled by its own type, not by the name of the
// table, which is used only in messages. An entry whose name is already in the Document updates
// that record, so its groups override the present values and the others stay.
void Reader::read_table(std::string_view table) {
    Tag t;
    EntityTags e;
    std::size_t entries = 0;
    // Tags of the table head (handles, counts) up to the first entry.
    collect(e);
    while (next(t)) {
        if (is(t, 0, "ENDTAB")) return;
        if (t.code != 0) continue;
        std::string_view v = trim(t.value);
        if (v == "ENDSEC" || v == "TABLE" || v == "SECTION" || v == "EOF") {
            if (!recover_) structure_error(fmt::format("Table {} not closed in line {}", std::string(table), t.line));
            // These tags end an unclosed table but belong to read_tables, which handles a new
            // TABLE or the end of the section.
            push_back(t);
            return;
        }
        e.type = v;
        e.line = t.line;
        collect(e);
        // Table lookups are linear: the entry count is what keeps reading a hostile table fast.
        if (++entries > limits_.max_table_entries)
            throw LimitError(fmt::format("Table {} has more than {} entries", std::string(table),
                                         limits_.max_table_entries));
        std::string name;
        for (const auto& tag : e.tags)
            if (tag.code == 2) {
                name = std::string(trim(tag.value));
                // The first code 2 is the entry's name, so later ones are not looked at.
                break;
            }
        if (name.empty()) continue;
        try {
            if (v == "LAYER") {
                Layer* layer = doc_.find_layer(name);
                if (!layer) layer = &doc_.add_layer(name);
                for (const auto& tag : e.tags) {
                    switch (tag.code) {
                        case 62: set_int(tag, layer->color); break;
                        case 6: layer->linetype = std::string(trim(tag.value)); break;
                        case 370: set_int(tag, layer->lineweight); break;
                        case 290: if (auto b = integer(tag)) layer->plot = *b != 0; break;
                        case 70:
                            if (auto f = integer(tag)) {
                                // The flags are single bits: 1 is frozen and 4 is locked, so a
                                // value of 5 sets both.
                                layer->frozen = (*f & 1) != 0;
                                layer->locked = (*f & 4) != 0;
                            }
                            break;
                        default: break;
                    }
                }
            } else if (v == "STYLE") {
                int flags = 0;
                for (const auto& tag : e.tags)
                    if (tag.code == 70) set_int(tag, flags);
                // The flags are checked in a loop of their own because they must be known before a
                // style is created. The continue goes on with the next table entry.
                if (flags & 1) continue;  // shape file, not a text style
                TextStyle* style = doc_.find_text_style(name);
                if (!style) style = &doc_.add_text_style(name);
                for (const auto& tag : e.tags) {
                    switch (tag.code) {
                        case 3: style->font = std::string(trim(tag.value)); break;
                        case 4: style->bigfont = std::string(trim(tag.value)); break;
                        case 40: set_num(tag, style->height); break;
                        case 41: set_num(tag, style->width_factor); break;
                        case 50: set_num(tag, style->oblique); break;
                        default: break;
                    }
                }
            } else if (v == "LTYPE") {
                Linetype* lt = doc_.find_linetype(name);
                if (!lt) lt = &doc_.add_linetype(name, {});
                // Dash lengths are gathered apart and moved in at the end, so a repeated linetype
                // replaces its pattern instead of extending it.
                std::vector<double> elements;
                for (const auto& tag : e.tags) {
                    if (tag.code == 3) lt->description = std::string(tag.value);
                    else if (tag.code == 40) set_num(tag, lt->total_length);
                    else if (tag.code == 49) {
                        if (auto d = num(tag)) elements.push_back(*d);
                    }
                }
                count_vertices(elements.size());
                lt->elements = std::move(elements);
            } else if (v == "DIMSTYLE") {
                DimStyle* ds = doc_.find_dimstyle(name);
                if (!ds) ds = &doc_.add_dimstyle(name);
                for (const auto& tag : e.tags) {
                    if (tag.code == 3) {
                        // Kept untrimmed, because blanks in the text around a measurement can be
                        // meant, as in "<> mm".
                        ds->post = std::string(tag.value);
                        continue;
                    }
                    if (tag.code == 2) continue;
                    // Variables are matched by group code in a shared table, which make_dimension
                    // uses for overrides as well. Codes the table lacks are ignored.
                    for (const auto& var : detail::dim_var_table()) {
                        if (var.code != tag.code) continue;
                        if (auto d = num(tag); d && std::isfinite(*d)) ds->set(var.name, *d);
                        break;
                    }
                }
            }
            // BLOCK_RECORD, VIEW, VPORT, UCS, APPID: the blocks themselves carry what we draw.
        } catch (const std::invalid_argument&) {
            // A name or value the model refuses: the entry is left out.
        } catch (const LimitError&) {
            // LimitError and StructureError derive from DxfError, so these handlers must come
            // before the general one, which would otherwise drop the entry and go on.
            throw;
        } catch (const StructureError&) {
            throw;
        } catch (const DxfError& err) {
            // Invalid or duplicate table names: the entry is left out in both modes; values that
            // do not parse already failed the strict read above.
            if (!recover_ && std::string_view(err.what()).rfind("Invalid value", 0) == 0) throw;
        }
    }
    if (!recover_) structure_error(fmt::format("Premature end of file in table {}", std::string(table)));
}

// The block head supplies name, base point and flags, then the entities up to ENDBLK go to the
// chosen target. Model and paper space blocks feed the document's own layouts, other names get a
// new block.
void Reader::read_blocks() {
    Tag t;
    while (next(t)) {
        if (section_end(t)) return;
        if (!is(t, 0, "BLOCK")) {
            if (!recover_ && t.code == 0)
                structure_error(fmt::format("Unexpected {} in BLOCKS section, line {}", std::string(trim(t.value)), t.line));
            continue;
        }
        EntityTags head;
        head.type = "BLOCK";
        collect(head);
        std::string name;
        Vec2 base;
        int flags = 0;
        for (const auto& tag : head.tags) {
            // Code 2 wins over code 3, which serves only while no name has been found.
            if (tag.code == 2) name = std::string(trim(tag.value));
            else if (tag.code == 3 && name.empty()) name = std::string(trim(tag.value));
            else if (tag.code == 10) set_num(tag, base.x);
            else if (tag.code == 20) set_num(tag, base.y);
            else if (tag.code == 70) set_int(tag, flags);
        }
        Layout* target = nullptr;
        Layout* paper = nullptr;
        std::unique_ptr<Document> scratch;  // receives the entities of blocks we do not keep
        std::string key = lower(name);
        if (key == "*model_space" || key == "$model_space") {
            // Entities listed inside these blocks join the ones from the ENTITIES section in the
            // same layout.
            target = &doc_.modelspace();
        } else if (key.rfind("*paper_space", 0) == 0 || key.rfind("$paper_space", 0) == 0) {
            // Matching by prefix sends numbered layouts such as *Paper_Space0 to the single paper
            // space too.
            target = &doc_.paperspace();
        } else if (!name.empty() && !block_names_.count(key)) {
            // Tested before the block is created, so at most max_blocks blocks are made.
            if (block_names_.size() >= limits_.max_blocks)
                throw LimitError(fmt::format("The drawing has more than {} blocks", limits_.max_blocks));
            try {
                target = &doc_.new_block(name, base);
                // Recorded after new_block has succeeded, so a refused name does not count towards
                // the limit or as a duplicate.
                block_names_.insert(key);
            } catch (const DxfError&) {
                target = nullptr;  // a name the model refuses
            }
        } else if (!recover_ && !name.empty()) {
            structure_error(fmt::format("Block {} defined twice (line {})", name, t.line));
        }
        if (!target) {
            // The entities still have to be read to reach ENDBLK, and they count towards the
            // limits. In recover mode this also means that the first definition of a repeated
            // block stays and later ones go here.
            scratch = std::make_unique<Document>();
            target = &scratch->modelspace();
        }
        // Inside a block the paper space flag has no effect: both destinations are the block
        // itself.
        paper = target;
        // Entities up to ENDBLK.
        bool closed = false;
        while (next(t)) {
            if (is(t, 0, "ENDBLK")) {
                EntityTags end;
                // ENDBLK has its own handle and layer groups, which must be consumed or they would
                // show up as stray tags.
                collect(end);
                closed = true;
                break;
            }
            if (t.code == 0) {
                std::string_view v = trim(t.value);
                if (v == "BLOCK" || v == "ENDSEC" || v == "SECTION" || v == "EOF") {
                    if (!recover_) structure_error(fmt::format("Block {} not closed (line {})", name, t.line));
                    // A new BLOCK or the end of the section is handled by the outer loop, so it
                    // has to be read again there.
                    push_back(t);
                    closed = true;
                    break;
                }
                read_entity(t, *target, paper);
                continue;
            }
            if (!recover_) structure_error(fmt::format("Unexpected group code {} in block {}, line {}", t.code, name, t.line));
        }
        if (!closed) {
            if (!recover_) structure_error("Premature end of file in BLOCKS section");
            return;
        }
    }
    if (!recover_) structure_error("Premature end of file in BLOCKS section");
}

// Every group code 0 that does not end the section starts an entity, and read_entity consumes all
// that belongs to it.
void Reader::read_entities(Layout& target) {
    Tag t;
    while (next(t)) {
        if (section_end(t)) return;
        if (t.code != 0) {
            if (!recover_) structure_error(fmt::format("Unexpected group code {} in line {}", t.code, t.line));
            continue;
        }
        read_entity(t, target, &doc_.paperspace());
    }
    if (!recover_) structure_error("Premature end of file in ENTITIES section");
}

// Reads the groups that entities of all types share. The two flags are written only if their group
// is present, so the caller has to initialise them.
void Reader::common(const EntityTags& e, Entity& ent, bool& paperspace, bool& invisible) {
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 8: ent.layer = std::string(trim(t.value)); break;
            case 62: set_int(t, ent.color); break;
            case 6: ent.linetype = std::string(trim(t.value)); break;
            case 370: set_int(t, ent.lineweight); break;
            case 48: set_num(t, ent.linetype_scale); break;
            // Only the value 1 selects paper space. With an unreadable value in recover mode the
            // flag stays as it was.
            case 67: if (auto v = integer(t)) paperspace = *v == 1; break;
            case 60: if (auto v = integer(t)) invisible = *v == 1; break;
            default: break;
        }
    }
    // Layer "0" is the DXF default for an entity that names none.
    if (ent.layer.empty()) ent.layer = "0";
}

// Collects the entity and any sequence that follows it, converts and mirrors it, then adds it to
// its layout. All tags are consumed before the first early return, so a skipped entity leaves the
// tokenizer at the next one. In a block, paper equals target.
void Reader::read_entity(const Tag& start, Layout& target, Layout* paper) {
    EntityTags e;
    e.type = trim(start.value);
    e.line = start.line;
    collect(e);
    std::string type(e.type);

    // Entities that own a following sequence: POLYLINE with VERTEX, INSERT with ATTRIB.
    std::vector<EntityTags> seq;
    bool has_attribs = false;
    // Group 66 with value 1 announces attributes. Without it an INSERT ends at its own tags and
    // the next entity is independent.
    if (type == "INSERT")
        for (const auto& t : e.tags)
            if (t.code == 66) has_attribs = integer(t).value_or(0) == 1;
    if (type == "POLYLINE" || has_attribs) {
        Tag t;
        while (next(t)) {
            if (t.code != 0) continue;
            std::string_view v = trim(t.value);
            if (v == "SEQEND") {
                EntityTags end;
                // SEQEND carries common groups such as a layer, which are read and thrown away.
                collect(end);
                break;
            }
            if (v == "VERTEX" || v == "ATTRIB") {
                EntityTags sub;
                sub.type = v;
                sub.line = t.line;
                collect(sub);
                seq.push_back(std::move(sub));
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
        // The vertices were consumed above, so returning here skips the whole mesh and not just
        // its head.
        if (flags & (16 | 64)) return;  // polygon meshes and polyface meshes are not 2D outlines
        Polyline pl;
        pl.closed = (flags & 1) != 0;
        // Checked before the vertices are copied. It counts collected records, including those
        // that are filtered out below.
        count_vertices(seq.size());
        for (const auto& v : seq) {
            if (v.type != "VERTEX") continue;
            PolyVertex pv;
            // Each vertex starts from the defaults, so widths and bulge are not inherited from the
            // vertex before.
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
    // An empty result stands for a type that is not drawn.
    if (!data) return;
    // Hidden entities are tested after conversion, so a strict read still reports their bad
    // values. For an INSERT the return also drops its attributes.
    if (invisible) return;
    // Mirroring works on the converted data, because it depends on fields such as the text
    // alignment that come from several groups.
    if (flipped_extrusion(e)) mirror_ocs(*data);
    ent.data = std::move(*data);
    count_entity();
    // A null paper or an unset flag keeps the entity in the target layout.
    Layout& dest = (paperspace && paper) ? *paper : target;
    dest.add(std::move(ent));

    if (type == "INSERT") {
        // Attributes are placed texts of the reference; they follow it in drawing order.
        for (auto& a : seq) {
            // The sequence loop accepts VERTEX as well as ATTRIB, so the type is checked here.
            if (a.type != "ATTRIB") continue;
            int flags = 0;
            for (const auto& t : a.tags)
                if (t.code == 70) set_int(t, flags);
            if (flags & 1) continue;  // invisible attribute
            Entity att;
            bool ps = false, inv = false;
            // The attribute's own paper space flag is read but not used: it goes to the same
            // layout as its INSERT.
            common(a, att, ps, inv);
            if (inv) continue;
            att.data = make_text(a, true);
            // Attributes have an extrusion of their own, so they are tested apart from the
            // reference.
            if (flipped_extrusion(a)) mirror_ocs(att.data);
            count_entity();
            dest.add(std::move(att));
        }
    }
}

// Picks the maker for an entity type. POLYLINE does not come through here, as read_entity builds
// it from its vertex sequence.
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
    // Entities we do not draw (VIEWPORT, IMAGE, 3DSOLID, ...) are skipped in both modes.
    return std::nullopt;
}

// The makers for simple shapes share one scheme: start from the defaults and overwrite a field for
// each known group. The z groups, such as 30 and 31 here, are dropped because the drawing is flat.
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

// Angles stay in degrees as the file gives them, and nothing orders start and end: an arc from 350
// to 10 passes through 0.
EntityData Reader::make_arc(const EntityTags& e) {
    Arc a;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 10: set_num(t, a.center.x); break;
            case 20: set_num(t, a.center.y); break;
            case 40: set_num(t, a.radius); break;
            case 50: set_num(t, a.start_angle); break;
            case 51: set_num(t, a.end_angle); break;
            default: break;
        }
    }
    return a;
}

// Group order carries meaning here. A code 10 opens a vertex, and the y, widths and bulge that
// follow belong to that last vertex.
EntityData Reader::make_lwpolyline(const EntityTags& e) {
    LwPolyline pl;
    int flags = 0;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 70: set_int(t, flags); break;
            case 43: set_num(t, pl.const_width); break;
            case 10: pl.points.emplace_back(); set_num(t, pl.points.back().x); break;
            // A y without a preceding x has no vertex to go to and is ignored. The same guard
            // protects back() in the cases below.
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

// Serves TEXT and, with attrib set, ATTRIB. The two keep their vertical alignment under different
// codes, so a wrong flag would read a field length as an alignment.
EntityData Reader::make_text(const EntityTags& e, bool attrib) {
    Text tx;
    bool have_align = false;
    for (const auto& t : e.tags) {
        switch (t.code) {
            // The text is not trimmed, as leading and trailing blanks are part of it.
            case 1: tx.text = text::decode_unicode_escapes(t.value); break;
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
    // Runs after the loop because the insertion point may be complete only then. It gives code
    // that uses the alignment point a usable position.
    if (!have_align) tx.align_point = tx.insert;
    if (tx.style.empty()) tx.style = "Standard";
    return tx;
}

EntityData Reader::make_mtext(const EntityTags& e) {
    MText mt;
    std::string head, last;
    bool have_dir = false;
    // The default direction is the x axis, so a file that gives just one component still yields a
    // defined vector.
    Vec2 dir{1, 0};
    int attach = 1;
    for (const auto& t : e.tags) {
        switch (t.code) {
            // Chunks are appended exactly as read, because a blank at the end of one may separate
            // two words.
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
    // The 3-chunks come first, the 1-chunk holds the end of the text.
    mt.text = text::strip_mtext_formatting(text::decode_unicode_escapes(head + last));
    // A direction vector overrides the angle of group 50, whichever comes first in the file. (0,
    // 1) gives atan2(1, 0), which is 90 degrees. The zero vector has no direction and keeps the
    // angle.
    if (have_dir && (dir.x != 0 || dir.y != 0)) mt.rotation = std::atan2(dir.y, dir.x) * 180.0 / kPi;
    // The range check has to precede the cast, since the enumeration is filled from a raw file
    // number. Anything outside 1 to 9 becomes 1.
    if (attach < 1 || attach > 9) attach = 1;
    mt.attachment = static_cast<MTextAttach>(attach);
    if (mt.style.empty()) mt.style = "Standard";
    return mt;
}

// As in make_lwpolyline, each code 10 opens a vertex and the code 20 after it completes that one.
EntityData Reader::make_leader(const EntityTags& e) {
    Leader l;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 3: l.dimstyle = std::string(trim(t.value)); break;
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
    // A missing, zero or negative count means a single reference and not none at all.
    in.column_count = std::max(1, in.column_count);
    in.row_count = std::max(1, in.row_count);
    return in;
}

// Reads the definition points, text and style, and picks the style overrides out of the extended
// data. The loop uses an index because overrides span several tags and have to be consumed
// together.
EntityData Reader::make_dimension(const EntityTags& e) {
    Dimension d;
    int type = 0;
    bool have_text = false;
    for (std::size_t i = 0; i < e.tags.size(); ++i) {
        const Tag& t = e.tags[i];
        switch (t.code) {
            case 1: d.text = text::decode_unicode_escapes(t.value); have_text = true; break;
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
                    // The opening brace is optional here, so a list without it is read as well.
                    if (j < e.tags.size() && e.tags[j].code == 1002) ++j;
                    while (j + 1 < e.tags.size() && e.tags[j].code == 1070) {
                        auto var = parse_int(e.tags[j].value);
                        const Tag& val = e.tags[j + 1];
                        // Only numeric values are taken over. A pair holding something else, such
                        // as a handle, is stepped over as a pair below, so the ones after it stay
                        // aligned.
                        if (var && (val.code == 1040 || val.code == 1070 || val.code == 1071)) {
                            for (const auto& info : detail::dim_var_table())
                                if (info.code == *var) {
                                    // parse_double is called directly, so an unreadable override
                                    // is left out in strict mode too.
                                    if (auto v = parse_double(val.value)) d.overrides.emplace_back(std::string(info.name), *v);
                                    break;
                                }
                        }
                        j += 2;
                    }
                    // j stands at the first tag that is not part of a pair, normally the closing
                    // brace, and the loop's own increment then passes it.
                    i = j;
                }
                break;
            default: break;
        }
    }
    // "<>" stands for the measured value. An explicitly empty text is kept apart from a missing
    // one.
    if (!have_text) d.text = "<>";
    d.user_text_location = (type & 128) != 0;
    // The low four bits hold the kind and the higher ones are flags. For 160, 160 & 128 is set and
    // 160 & 15 gives kind 0. Kinds above 6 become 1, so the cast gets a value from 0 to 6.
    int kind = type & 0x0F;
    if (kind > 6) kind = 1;
    d.kind = static_cast<DimensionKind>(kind);
    if (d.dimstyle.empty()) d.dimstyle = "Standard";
    return d;
}

// The codes encode corner and axis: 10 to 13 are the x of corners 0 to 3, 20 to 23 the y. Code 22
// gives index 2 with y set.
EntityData Reader::make_solid(const EntityTags& e) {
    Solid s;
    bool have4 = false;
    for (const auto& t : e.tags) {
        int idx = -1;
        bool y = false;
        if (t.code >= 10 && t.code <= 13) idx = t.code - 10;
        else if (t.code >= 20 && t.code <= 23) { idx = t.code - 20; y = true; }
        if (idx < 0) continue;
        if (idx == 3) have4 = true;
        set_num(t, y ? s.corners[idx].y : s.corners[idx].x);
    }
    // Without a fourth corner the third is doubled, which makes the shape a triangle. This must
    // wait until all corners are read.
    if (!have4) s.corners[3] = s.corners[2];
    return s;
}

// Gathers the four corners in a Solid and returns them as a closed polyline, so the rest of the
// program sees an LwPolyline and no face type.
EntityData Reader::make_face(const EntityTags& e) {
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

// The major axis is an end point relative to the centre, and 41 and 42 are parameters in radians,
// unlike the degrees of an arc.
EntityData Reader::make_ellipse(const EntityTags& e) {
    Ellipse el;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 10: set_num(t, el.center.x); break;
            case 20: set_num(t, el.center.y); break;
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

// Knots, weights and points arrive as repeated groups and are kept in file order. No check is made
// here that their numbers agree with the degree.
EntityData Reader::make_spline(const EntityTags& e) {
    Spline s;
    int flags = 0;
    for (const auto& t : e.tags) {
        switch (t.code) {
            case 70: set_int(t, flags); break;
            case 71: set_int(t, s.degree); break;
            case 40: if (auto v = num(t)) s.knots.push_back(*v); break;
            case 41: if (auto v = num(t)) s.weights.push_back(*v); break;
            case 10: s.control_points.emplace_back(); set_num(t, s.control_points.back().x); break;
            case 20: if (!s.control_points.empty()) set_num(t, s.control_points.back().y); break;
            case 11: s.fit_points.emplace_back(); set_num(t, s.fit_points.back().x); break;
            case 21: if (!s.fit_points.empty()) set_num(t, s.fit_points.back().y); break;
            default: break;
        }
    }
    s.closed = (flags & 1) != 0;
    // The degree comes unchecked from the file, so it is limited to 1 to 10: a 0 becomes 1 and a
    // 50 becomes 10.
    s.degree = std::clamp(s.degree, 1, 10);
    count_vertices(s.control_points.size() + s.fit_points.size() + s.knots.size());
    return s;
}

// HATCH reuses group codes inside its boundary definition, so it is read in sequence.
EntityData Reader::make_hatch(const EntityTags& e) {
    Hatch h;
    const auto& tags = e.tags;
    // i is the shared cursor of the whole method. The lambdas below capture it by reference and
    // move it on.
    std::size_t i = 0, n = tags.size();
    auto at = [&](int code) { return i < n && tags[i].code == code; };
    // Consumes a tag only if it has the expected code. An absent optional group thus leaves both
    // the cursor and the default value alone, and the next call tries the same tag. The return
    // value tells whether the group was there.
    auto get_num = [&](int code, double& out) {
        if (at(code)) {
            set_num(tags[i], out);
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
        // These codes mean other things after the 91, which is why the loop stops there: 70 is the
        // solid flag only in this part.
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
    // The count comes from the file, so the loop also ends with the tags. A huge count costs
    // nothing once they run out.
    for (int p = 0; p < path_count && i < n; ++p) {
        while (i < n && tags[i].code != 92) ++i;
        int type = 0;
        if (!get_int(92, type)) break;
        HatchPath path;
        // Bit 2 of the path type marks a polyline. Other paths are lists of edges, which the
        // branch below joins into one vertex list.
        if (type & 2) {
            // Polyline path: 72 has-bulge, 73 closed, 93 count, then 10/20 (42).
            int has_bulge = 0, closed = 1, count = 0;
            get_int(72, has_bulge);
            get_int(73, closed);
            get_int(93, count);
            // A hatch boundary is a closed loop whatever the flag says.
            path.closed = true;
            // The loop runs for as long as vertex groups follow and does not rely on the stated
            // count.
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
                // Each edge starts with its type in 72. If another tag stands here, the edges end
                // and the vertices read so far are kept.
                if (!get_int(72, et)) break;
                if (et == 1) {
                    Vec2 a, b;
                    get_num(10, a.x); get_num(20, a.y); get_num(11, b.x); get_num(21, b.y);
                    // Line edges normally start where the previous edge ended. The start point is
                    // added only if it differs by more than 1e-9, so joined edges do not produce
                    // doubled vertices.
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
                    // Adding 720 before fmod makes an edge across 0 come out positive: from 350 to
                    // 10 is 10 - 350 + 720 = 380, so 20 degrees. A clockwise edge starts at -sa
                    // and runs backwards: 270 to 360 goes from -270 to -360, that is from 90 down
                    // to 0.
                    double sweep = ccw ? std::fmod(ea - sa + 720.0, 360.0) : -std::fmod(ea - sa + 720.0, 360.0);
                    // A full circle from 0 to 360 also reduces to 0. The raw difference tells it
                    // from an edge whose two angles are equal, which stays empty.
                    if (std::fabs(sweep) < 1e-9 && std::fabs(ea - sa) > 1e-9) sweep = ccw ? 360.0 : -360.0;
                    Vec2 p0{c.x + r * std::cos(a0 * kPi / 180), c.y + r * std::sin(a0 * kPi / 180)};
                    Vec2 p1{c.x + r * std::cos((a0 + sweep) * kPi / 180), c.y + r * std::sin((a0 + sweep) * kPi / 180)};
                    // A bulge is stored on the vertex where its arc starts. The end point of the
                    // previous edge is therefore removed and added again below with the bulge. It
                    // carried a bulge of 0, so nothing is lost.
                    if (!path.vertices.empty() && std::hypot(path.vertices.back().x - p0.x, path.vertices.back().y - p0.y) < 1e-9)
                        path.vertices.pop_back();
                    // Split full circles into two halves: a bulge describes at most a half turn well.
                    if (std::fabs(sweep) > 180.0) {
                        double half = sweep / 2;
                        Vec2 pm{c.x + r * std::cos((a0 + half) * kPi / 180), c.y + r * std::sin((a0 + half) * kPi / 180)};
                        // A bulge is the tangent of a quarter of the arc's angle. A full circle
                        // gives two halves of 180 degrees with tan(45) = 1 each, whereas 360 in
                        // one piece would start and end at the same point.
                        path.vertices.push_back(PolyVertex{p0.x, p0.y, 0, 0, std::tan(half * kPi / 180 / 4)});
                        path.vertices.push_back(PolyVertex{pm.x, pm.y, 0, 0, std::tan(half * kPi / 180 / 4)});
                    } else {
                        // Clockwise edges have a negative sweep and so a negative bulge. A quarter
                        // turn gives tan(22.5), about 0.414.
                        path.vertices.push_back(PolyVertex{p0.x, p0.y, 0, 0, std::tan(sweep * kPi / 180 / 4)});
                    }
                    // The end vertex has no bulge, so the connection to the next edge is straight
                    // until an arc replaces this vertex.
                    path.vertices.push_back(PolyVertex{p1.x, p1.y, 0, 0, 0});
                } else if (et == 3) {
                    Vec2 c, m;
                    double ratio = 1, sa = 0, ea = 360;
                    int ccw = 1;
                    get_num(10, c.x); get_num(20, c.y); get_num(11, m.x); get_num(21, m.y);
                    get_num(40, ratio); get_num(50, sa); get_num(51, ea); get_int(73, ccw);
                    double a0 = (ccw ? sa : -sa) * kPi / 180;
                    double sweep = std::fmod(ea - sa + 720.0, 360.0);
                    // Unlike for arcs, equal angles are taken as a full ellipse here.
                    if (std::fabs(sweep) < 1e-9) sweep = 360.0;
                    sweep = (ccw ? sweep : -sweep) * kPi / 180;
                    // The minor axis is the major one turned by 90 degrees and scaled: a major
                    // axis (4, 0) with ratio 0.5 gives (0, 2).
                    Vec2 minor{-m.y * ratio, m.x * ratio};
                    const int steps = 32;
                    // The curve is replaced by 32 straight pieces, so 33 points including both
                    // ends. The count is fixed, whatever the size or sweep.
                    for (int s = 0; s <= steps; ++s) {
                        double a = a0 + sweep * s / steps;
                        path.vertices.push_back(PolyVertex{c.x + m.x * std::cos(a) + minor.x * std::sin(a),
                                                           c.y + m.y * std::cos(a) + minor.y * std::sin(a), 0, 0, 0});
                    }
                } else if (et == 4) {
                    // Spline edge: its control points (or fit points) approximate the boundary.
                    int degree = 3, rational = 0, periodic = 0, nknots = 0, nctrl = 0;
                    get_int(94, degree); get_int(73, rational); get_int(74, periodic);
                    get_int(95, nknots); get_int(96, nctrl);
                    std::vector<Vec2> ctrl, fit;
                    // Knots (40), weights (42) and tangents (12/22, 13/23) are consumed without
                    // being used. They must be passed over so that the cursor reaches the next
                    // edge.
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
                    // Fit points lie on the curve and are preferred, but it takes at least two of
                    // them to form an outline. Otherwise the control points are joined by straight
                    // lines.
                    for (const auto& q : (fit.size() >= 2 ? fit : ctrl)) path.vertices.push_back(PolyVertex{q.x, q.y, 0, 0, 0});
                } else {
                    break;  // unknown edge type: the rest of this path is unreadable
                }
            }
        }
        // Source boundary objects (97 count, 330 handles) follow each path.
        while (i < n && (tags[i].code == 97 || tags[i].code == 330)) ++i;
        // Counted before the path is dropped or moved, since the move empties it. A path with
        // fewer than two vertices encloses nothing and is left out.
        count_vertices(path.vertices.size());
        if (path.vertices.size() >= 2) h.paths.push_back(std::move(path));
    }
    return h;
}

}  // namespace

// Decodes each sequence far enough to check its value, and the callers use the result to choose
// between reading the bytes as they are and converting them. Empty text and plain ASCII are valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // The number of leading one bits gives the length, and the remaining bits start the code
        // point. For 0xC3 0xA9 that is 3, then (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // i + extra is the index of the last byte of the sequence, so a sequence cut off by the
        // end of the text is refused before it is read.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {
// Writes one to three bytes. That is enough for its callers, which pass single bytes or 16-bit
// table entries, so there is no four-byte form.
void append_cp(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // The reserve is a guess for mostly ASCII text. Each byte from 0x80 on becomes two bytes, and
    // the string grows by itself if that is more.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) append_cp(out, static_cast<unsigned char>(c));
    return out;
}

// Differs from Latin-1 only in the range 0x80 to 0x9F, which goes through the table. It cannot
// fail, as every byte has a code point.
std::string cp1252_to_utf8(std::string_view bytes) {
    static constexpr std::uint16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // The range test keeps the table index within 0 to 31. A byte such as 0xE9 stands for its
        // own code point and comes out as 0xC3 0xA9.
        append_cp(out, (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c);
    }
    return out;
}

// Runs before a Reader exists, so oversized or binary input is turned away without any parsing.
static void check_input(std::string_view text, const ReadLimits& limits) {
    if (text.size() > limits.max_bytes)
        throw LimitError(fmt::format("The DXF file is too large ({} bytes, at most {} are read)", text.size(),
                                     limits.max_bytes));
    if (text.rfind("AutoCAD Binary DXF", 0) == 0) throw DxfError("Binary DXF files are not supported");
}

// Strict reading of text that the caller has already brought to UTF-8: the encoding is not
// examined here. The text has to stay alive only during the call.
Document read(std::string_view text, const ReadLimits& limits) {
    check_input(text, limits);
    return Reader(text, false, limits).run();
}

// Takes raw bytes in either encoding. The size limit applies to the bytes as given, before a
// conversion can lengthen them.
Document read_recover(std::string_view bytes, const ReadLimits& limits) {
    check_input(bytes, limits);
    if (is_valid_utf8(bytes)) return Reader(bytes, true, limits).run();
    // The Reader keeps views into this string, so it has to live until run() has returned.
    std::string text = cp1252_to_utf8(bytes);
    return Reader(text, true, limits).run();
}

// Tries a strict read first and falls back to recovery only for a broken structure. Bad values,
// exceeded limits and binary files are reported to the caller without a second attempt.
Document read_file(const std::filesystem::path& file, const ReadLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) throw DxfError(fmt::format("Cannot read {}: {}", file.string(), ec.message()));
    // Checked against the size on disk, so that an oversized file is not loaded into memory first.
    if (size > limits.max_bytes)
        throw LimitError(fmt::format("The DXF file is too large ({} bytes, at most {} are read)", size, limits.max_bytes));
    // Binary mode keeps the bytes unchanged. The tokenizer deals with both kinds of line ends
    // itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DxfError(fmt::format("Cannot open {}", file.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        if (is_valid_utf8(bytes)) return read(bytes, limits);
        return read(cp1252_to_utf8(bytes), limits);
    } catch (const StructureError&) {
        // Starts again from the original bytes with a new Reader, so nothing of the failed strict
        // pass ends up in the result. Errors thrown from here reach the caller.
        return read_recover(bytes, limits);
    }
}

}  // namespace dxf
