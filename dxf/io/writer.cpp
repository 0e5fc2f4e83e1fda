// DXF R2010 (AC1024) writer: header, classes, tables, blocks, entities and objects with unique
// handles and consistent owner pointers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "dxf/dimension/dimstyle_vars.hpp"
#include "dxf/model/document.hpp"
#include "dxf/io/writer_detail.hpp"

namespace dxf {

namespace {

using detail::HandleSeq;
using detail::TagWriter;
using Handle = std::uint64_t;

// Folds a name to upper case so that names differing just in case compare equal. The cast to
// unsigned char matters: toupper on a negative char, as bytes above 127 can be, is undefined
// behaviour.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The handles reserved for one block before anything is written: its BLOCK_RECORD entry, its BLOCK
// and its ENDBLK. The layout pointer is borrowed from the document and also serves as identity,
// since write_blocks compares addresses to recognise paper space.
struct BlockPlan {
    const Layout* layout;
    Handle record;
    Handle begin;
    Handle end;
    Handle layout_object;  // LAYOUT object for model and paper space, else 0
};

// Writes one document in one pass. run() checks the document, measures it, reserves handles and
// then emits the sections, which read those handles from the members. plan() appends to blocks_,
// so an instance is good for a single run(), and it keeps a reference, so the document must
// outlive it.
class DocWriter {
public:
    explicit DocWriter(const Document& doc) : doc_(doc) {}

    std::string run();

private:
    // Fills layers_ and throws DxfError on a name that cannot be resolved. The later steps rely on
    // it: plan() sizes the layer handles from layers_, and write_tables uses the text style lookup
    // of a dimension style without a null check.
    void validate();
    // Reserves the handles of the tables, records, dictionaries and blocks up front, because the
    // sections refer to each other in both directions. A LAYER record, for instance, names the
    // placeholder that is written much later in OBJECTS.
    void plan();
    void write_classes(TagWriter& w);
    void write_tables(TagWriter& w);
    // Starts a table but does not end it: the caller writes the records and then ENDTAB. Owner
    // handle 0 marks the table as having no owner.
    void table_head(TagWriter& w, const char* name, Handle h, std::size_t count);
    // Writes the tags symbol table records have in common, with the table as owner. The caller
    // continues with the name and the fields of its own record type.
    void record_head(TagWriter& w, const char* type, Handle h, Handle table,
                     const char* subclass, int handle_code = 5);
    void write_blocks(TagWriter& w);
    void write_entities(TagWriter& w);
    void write_objects(TagWriter& w);
    // Writes one LAYOUT object. It belongs to the layout dictionary, and its final 330 names the
    // block record, whose own 340 points back here; both directions must agree.
    void write_layout_object(TagWriter& w, Handle h, const char* name, int tab, Handle record);
    // Must run after the other sections have been written, since $HANDSEED depends on how many
    // handles they used.
    void write_header(TagWriter& w);
    // Sets has_extents_, ext_min_ and ext_max_ from the model space. It needs just the document,
    // but has to run before write_tables and write_header, which read the result.
    void compute_extents();

    // Drawing extents of the model space (header and the initial view).
    bool has_extents_ = false;
    // Meaningful only while has_extents_ is true; a drawing without a finite point leaves it
    // false.
    Vec2 ext_min_, ext_max_;

    const Document& doc_;
    // The single source of handles. plan() draws the fixed ones, then write_entity receives the
    // same sequence for entities, which keeps the two groups from colliding.
    HandleSeq handles_;
    std::vector<Layer> layers_;  // the document's layers plus layers only entities name

    // Zero until plan() has run, and zero is written as "no owner" or "no object" elsewhere, so
    // writing before planning would produce wrong links without an error.
    Handle t_vport_ = 0, t_ltype_ = 0, t_layer_ = 0, t_style_ = 0, t_view_ = 0, t_ucs_ = 0,
           t_appid_ = 0, t_dimstyle_ = 0, t_block_record_ = 0;
    Handle vport_active_ = 0;
    // Each vector runs parallel to its list in the document (layer_h_ to layers_): entry i is the
    // handle of record i. Reordering a list after plan() would mix up the handles.
    std::vector<Handle> ltype_h_, layer_h_, style_h_, appid_h_, dimstyle_h_;
    // Index 0 is the model space and index 1 the paper space, followed by the document's blocks.
    // write_entities and write_objects depend on these positions.
    std::vector<BlockPlan> blocks_;
    Handle root_dict_ = 0, group_dict_ = 0, layout_dict_ = 0, plotstyle_dict_ = 0,
           placeholder_ = 0, layout_model_ = 0, layout_paper_ = 0;
};

// --- checks ----------------------------------------------------------------------------------

void DocWriter::validate() {
    // A working copy, because layers that only entities name are added to it while the document
    // stays const.
    layers_ = doc_.layers;
    std::set<std::string> layer_names;
    for (const auto& l : layers_) layer_names.insert(upper(l.name));
    auto check_layout = [&](const Layout& layout) {
        for (const Entity& e : layout) {
            // An entity without a layer counts as being on layer "0", so that layer is added too
            // if the document does not list it.
            const std::string layer = e.layer.empty() ? "0" : e.layer;
            // The insert succeeds just for names not seen before, ignoring case. With "WALLS" in
            // the list, an entity on "walls" adds nothing; the first entity on an unlisted "Pipes"
            // adds that layer with colour 7 and Continuous, and later ones on "PIPES" find it
            // present.
            if (layer_names.insert(upper(layer)).second)
                layers_.push_back(Layer{layer, 7, "Continuous", kLineweightDefault, true, false,
                                        false});
            if (!e.linetype.empty() && !doc_.find_linetype(e.linetype))
                throw DxfError(fmt::format("entity on layer {} uses undefined linetype {}",
                                           layer, e.linetype));
            if (auto* ins = e.get<Insert>(); ins && !doc_.find_block(ins->block))
                throw DxfError(fmt::format("INSERT of undefined block {}", ins->block));
            // A dimension needs both its style and a block holding its drawn graphics.
            // to_dxf_string renders missing graphics before the writer gets here; a block name
            // that is set but unknown still throws.
            if (auto* d = e.get<Dimension>()) {
                if (!doc_.find_dimstyle(d->dimstyle))
                    throw DxfError(fmt::format("undefined dimension style {}", d->dimstyle));
                if (d->block.empty() || !doc_.find_block(d->block))
                    throw DxfError("DIMENSION without its graphics block");
            }
            if (auto* l = e.get<Leader>(); l && !doc_.find_dimstyle(l->dimstyle))
                throw DxfError(fmt::format("undefined dimension style {}", l->dimstyle));
            // Stays null for entities other than TEXT and MTEXT, which skips the style check.
            const std::string* style = nullptr;
            if (auto* t = e.get<Text>()) style = &t->style;
            if (auto* m = e.get<MText>()) style = &m->style;
            if (style && !doc_.find_text_style(*style))
                throw DxfError(fmt::format("undefined text style {}", *style));
        }
    };
    check_layout(doc_.modelspace());
    check_layout(doc_.paperspace());
    for (const Layout* b : doc_.blocks()) check_layout(*b);
    // Has to follow the layout checks, as those may have extended layers_. An added layer uses
    // Continuous, so a document that relies on added layers must define that linetype.
    for (const auto& l : layers_)
        if (!doc_.find_linetype(l.linetype))
            throw DxfError(fmt::format("layer {} uses undefined linetype {}", l.name, l.linetype));
    for (const auto& d : doc_.dimstyles)
        if (!doc_.find_text_style(d.text_style))
            throw DxfError(fmt::format("dimension style {} uses undefined text style {}", d.name,
                                       d.text_style));
}

// --- handle plan -----------------------------------------------------------------------------

void DocWriter::plan() {
    // Reserves n handles in a row, in list order; n of zero gives an empty vector.
    auto many = [this](std::size_t n) {
        std::vector<Handle> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(handles_.next());
        return v;
    };
    // Each table is followed by its records. With two linetypes, the LTYPE table takes one draw,
    // its records the next two, and the LAYER table the one after. The order of draws decides the
    // numbers, so changing it changes the handles in the output.
    t_vport_ = handles_.next();
    vport_active_ = handles_.next();
    t_ltype_ = handles_.next();
    ltype_h_ = many(doc_.linetypes.size());
    t_layer_ = handles_.next();
    layer_h_ = many(layers_.size());
    t_style_ = handles_.next();
    style_h_ = many(doc_.text_styles.size());
    t_view_ = handles_.next();
    t_ucs_ = handles_.next();
    t_appid_ = handles_.next();
    appid_h_ = many(doc_.appids.size());
    t_dimstyle_ = handles_.next();
    dimstyle_h_ = many(doc_.dimstyles.size());
    t_block_record_ = handles_.next();

    root_dict_ = handles_.next();
    group_dict_ = handles_.next();
    layout_dict_ = handles_.next();
    plotstyle_dict_ = handles_.next();
    placeholder_ = handles_.next();
    layout_model_ = handles_.next();
    layout_paper_ = handles_.next();

    // Draws three handles per block: record, BLOCK and ENDBLK. A nonzero layout_object also tells
    // write_blocks that the contents belong in ENTITIES.
    auto add_block = [&](const Layout& l, Handle layout_object) {
        const Handle rec = handles_.next();
        const Handle b = handles_.next();
        const Handle e = handles_.next();
        blocks_.push_back({&l, rec, b, e, layout_object});
    };
    // Model space first, paper space second: other methods address them as blocks_[0] and
    // blocks_[1].
    add_block(doc_.modelspace(), layout_model_);
    add_block(doc_.paperspace(), layout_paper_);
    for (const Layout* b : doc_.blocks()) add_block(*b, 0);
}

// --- header ----------------------------------------------------------------------------------

void DocWriter::write_header(TagWriter& w) {
    w.str(0, "SECTION");
    w.str(2, "HEADER");
    // Writes one variable as its name under code 9 and then its value, with the tag form chosen by
    // the type the variant holds.
    auto var = [&](const HeaderVar& v) {
        w.str(9, v.name);
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::int64_t>) {
                    w.integer(v.code, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    w.num(v.code, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    w.str(v.code, value);
                } else {
                    // A point takes three tags whose codes are 10 apart: a variable with code 10
                    // is written as 10, 20 and 30.
                    w.num(v.code, value.x);
                    w.num(v.code + 10, value.y);
                    w.num(v.code + 20, value.z);
                }
            },
            v.value);
    };
    // $ACADVER must come first; the version is fixed by this writer.
    var(HeaderVar{"$ACADVER", 1, std::string("AC1024")});
    // Variables the document sets itself. They take precedence over the values derived from the
    // dimension style below.
    std::set<std::string> named;
    std::string current_style = "Standard";
    for (const auto& v : doc_.header.vars()) {
        named.insert(v.name);
        // The document's $DIMSTYLE decides which style supplies the derived variables. Without it,
        // or if it does not hold a string, Standard is used.
        if (v.name == "$DIMSTYLE")
            if (const auto* s = std::get_if<std::string>(&v.value)) current_style = *s;
    }
    for (const auto& v : doc_.header.vars()) {
        // These two are written by this function, first and last. Passing the document's copies
        // through would give duplicates and possibly a stale handle seed.
        if (v.name == "$ACADVER" || v.name == "$HANDSEED") continue;
        // Measured extents replace the document's values, but just where the document lists the
        // variable; none is added. With nothing measured, the document's own values go out
        // unchanged.
        if (has_extents_ && (v.name == "$EXTMIN" || v.name == "$EXTMAX")) {
            const Vec2 p = v.name == "$EXTMIN" ? ext_min_ : ext_max_;
            var(HeaderVar{v.name, 10, Vec3{p.x, p.y, 0.0}});
            continue;
        }
        var(v);
    }
    // The drawing-wide dimension variables follow the current dimension style: readers that
    // take them from the header (rather than from the style) otherwise fall back to their own
    // defaults, four decimals and text aligned with the dimension line.
    if (const DimStyle* style = doc_.find_dimstyle(current_style)) {
        for (const auto& info : detail::dim_var_table()) {
            std::string name = "$" + std::string(info.name);
            if (named.count(name)) continue;
            const double value = style->get(info.name);
            // The style returns a double even for flags and counts, so integer variables are
            // rounded: 1.0 becomes 70/1, while a real such as 2.5 becomes 40/2.5.
            if (info.integer)
                var(HeaderVar{std::move(name), 70, static_cast<std::int64_t>(std::llround(value))});
            else
                var(HeaderVar{std::move(name), 40, value});
        }
    }
    w.str(9, "$HANDSEED");
    // Peeks without drawing: this is the next free handle after everything in the body, which lets
    // a program that opens the file continue numbering without clashes.
    w.handle(5, handles_.peek());
    w.str(0, "ENDSEC");
}

// --- classes ---------------------------------------------------------------------------------

void DocWriter::write_classes(TagWriter& w) {
    w.str(0, "SECTION");
    w.str(2, "CLASSES");
    struct Cls {
        const char* dxf;
        const char* cpp;
        int count;
    };
    // The counts must match what write_objects emits: one dictionary with default, one placeholder
    // and two layouts. Adding an object of these types means changing the number here.
    const Cls classes[] = {
        {"ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault", 1},
        {"ACDBPLACEHOLDER", "AcDbPlaceHolder", 1},
        {"LAYOUT", "AcDbLayout", 2},
    };
    for (const auto& c : classes) {
        w.str(0, "CLASS");
        w.str(1, c.dxf);
        w.str(2, c.cpp);
        w.str(3, "ObjectDBX Classes");
        w.integer(90, 0);
        w.integer(91, c.count);
        w.integer(280, 0);
        w.integer(281, 0);
    }
    w.str(0, "ENDSEC");
}

// --- tables ----------------------------------------------------------------------------------

void DocWriter::table_head(TagWriter& w, const char* name, Handle h, std::size_t count) {
    w.str(0, "TABLE");
    w.str(2, name);
    w.handle(5, h);
    w.handle(330, 0);
    w.str(100, "AcDbSymbolTable");
    w.integer(70, static_cast<long long>(count));
}

// The handle goes out under handle_code, which defaults to 5; the DIMSTYLE records pass 105
// instead, as DXF requires for that table.
void DocWriter::record_head(TagWriter& w, const char* type, Handle h, Handle table,
                            const char* subclass, int handle_code) {
    w.str(0, type);
    w.handle(handle_code, h);
    w.handle(330, table);
    w.str(100, "AcDbSymbolTableRecord");
    w.str(100, subclass);
}

void DocWriter::write_tables(TagWriter& w) {
    w.str(0, "SECTION");
    w.str(2, "TABLES");

    // VPORT: one active viewport looking at the drawing's extents.
    table_head(w, "VPORT", t_vport_, 1);
    record_head(w, "VPORT", vport_active_, t_vport_, "AcDbViewportTableRecord");
    w.str(2, "*Active");
    w.integer(70, 0);
    w.num(10, 0.0);
    w.num(20, 0.0);
    w.num(11, 1.0);
    w.num(21, 1.0);
    // With no extents the view is centred on the origin, and the zero width and height below fall
    // back to the minimum height.
    const Vec2 view_center = has_extents_ ? (Vec2{(ext_min_.x + ext_max_.x) / 2,
                                                   (ext_min_.y + ext_max_.y) / 2})
                                          : Vec2{};
    // Width and height together set the view height written under code 40. A drawing 300 wide and
    // 100 high gives max(100, 300 / 1.5, 1) * 1.1 = 220, and at aspect 1.5 that view is 330 wide,
    // so both directions fit. An empty drawing gets 1.1.
    const double view_w = has_extents_ ? ext_max_.x - ext_min_.x : 0.0;
    const double view_h = has_extents_ ? ext_max_.y - ext_min_.y : 0.0;
    w.num(12, view_center.x);
    w.num(22, view_center.y);
    w.num(13, 0.0);
    w.num(23, 0.0);
    w.num(14, 10.0);
    w.num(24, 10.0);
    w.num(15, 10.0);
    w.num(25, 10.0);
    w.num(16, 0.0);
    w.num(26, 0.0);
    w.num(36, 1.0);
    w.num(17, 0.0);
    w.num(27, 0.0);
    w.num(37, 0.0);
    // View height with a margin; the aspect ratio of a typical window.
    w.num(40, std::max({view_h, view_w / 1.5, 1.0}) * 1.1);
    w.num(41, 1.5);
    w.num(42, 50.0);
    w.num(43, 0.0);
    w.num(44, 0.0);
    w.num(50, 0.0);
    w.num(51, 0.0);
    w.integer(71, 0);
    w.integer(72, 1000);
    w.integer(73, 1);
    w.integer(74, 3);
    w.integer(75, 0);
    w.integer(76, 0);
    w.integer(77, 0);
    w.integer(78, 0);
    w.integer(281, 0);
    w.integer(65, 1);
    w.point(110, {});
    w.num(111, 1.0);
    w.num(121, 0.0);
    w.num(131, 0.0);
    w.num(112, 0.0);
    w.num(122, 1.0);
    w.num(132, 0.0);
    w.integer(79, 0);
    w.num(146, 0.0);
    w.str(0, "ENDTAB");

    table_head(w, "LTYPE", t_ltype_, doc_.linetypes.size());
    for (std::size_t i = 0; i < doc_.linetypes.size(); ++i) {
        const Linetype& lt = doc_.linetypes[i];
        record_head(w, "LTYPE", ltype_h_[i], t_ltype_, "AcDbLinetypeTableRecord");
        w.str(2, lt.name);
        w.integer(70, 0);
        w.str(3, lt.description);
        w.integer(72, 65);
        w.integer(73, static_cast<long long>(lt.elements.size()));
        // A stored length of 0 means it is worked out from the pattern. Gaps are negative in DXF,
        // hence the absolute values: 12, -6 gives 18, where a plain sum would give 6. A linetype
        // without elements keeps 0.
        double total = lt.total_length;
        if (total == 0.0)
            for (double e : lt.elements) total += std::abs(e);
        w.num(40, total);
        for (double e : lt.elements) {
            w.num(49, e);
            w.integer(74, 0);
        }
    }
    w.str(0, "ENDTAB");

    table_head(w, "LAYER", t_layer_, layers_.size());
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const Layer& l = layers_[i];
        record_head(w, "LAYER", layer_h_[i], t_layer_, "AcDbLayerTableRecord");
        w.str(2, l.name);
        // Bit 1 is frozen and bit 4 is locked, so a layer that is both gets 5.
        w.integer(70, (l.frozen ? 1 : 0) | (l.locked ? 4 : 0));
        // Colour 0 means BYBLOCK, which makes no sense for a layer itself, so it becomes 7. Other
        // values pass unchanged.
        w.integer(62, l.color == 0 ? 7 : l.color);
        w.str(6, l.linetype);
        // Written just for layers that do not plot; a missing 290 means the layer plots.
        if (!l.plot) w.integer(290, 0);
        w.integer(370, detail::valid_lineweight(l.lineweight));
        // Points ahead to the plot style placeholder, which write_objects emits under the name
        // Normal.
        w.handle(390, placeholder_);
    }
    w.str(0, "ENDTAB");

    table_head(w, "STYLE", t_style_, doc_.text_styles.size());
    for (std::size_t i = 0; i < doc_.text_styles.size(); ++i) {
        const TextStyle& s = doc_.text_styles[i];
        record_head(w, "STYLE", style_h_[i], t_style_, "AcDbTextStyleTableRecord");
        w.str(2, s.name);
        w.integer(70, 0);
        w.num(40, s.height);
        w.num(41, s.width_factor);
        w.num(50, s.oblique);
        w.integer(71, 0);
        // The last used height must be a usable size even when the style's height is 0, which
        // means the height is not fixed; 2.5 stands in then.
        w.num(42, s.height > 0 ? s.height : 2.5);
        w.str(3, s.font);
        w.str(4, s.bigfont);
    }
    w.str(0, "ENDTAB");

    // VIEW and UCS have no records here but are still written as empty tables with their own
    // handles.
    table_head(w, "VIEW", t_view_, 0);
    w.str(0, "ENDTAB");
    table_head(w, "UCS", t_ucs_, 0);
    w.str(0, "ENDTAB");

    table_head(w, "APPID", t_appid_, doc_.appids.size());
    for (std::size_t i = 0; i < doc_.appids.size(); ++i) {
        record_head(w, "APPID", appid_h_[i], t_appid_, "AcDbRegAppTableRecord");
        w.str(2, doc_.appids[i]);
        w.integer(70, 0);
    }
    w.str(0, "ENDTAB");

    table_head(w, "DIMSTYLE", t_dimstyle_, doc_.dimstyles.size());
    // This table carries an extra subclass section with the count and the handles of its records.
    // They can be listed before the records exist because plan() has already assigned them.
    w.str(100, "AcDbDimStyleTable");
    w.integer(71, static_cast<long long>(doc_.dimstyles.size()));
    for (Handle h : dimstyle_h_) w.handle(340, h);
    for (std::size_t i = 0; i < doc_.dimstyles.size(); ++i) {
        const DimStyle& d = doc_.dimstyles[i];
        record_head(w, "DIMSTYLE", dimstyle_h_[i], t_dimstyle_, "AcDbDimStyleTableRecord", 105);
        w.str(2, d.name);
        w.integer(70, 0);
        if (!d.post.empty()) w.str(3, d.post);
        for (const auto& info : detail::dim_var_table()) {
            const double v = d.get(info.name);
            if (info.integer) w.integer(info.code, std::lround(v));
            else w.num(info.code, v);
        }
        // Turns the style's name into its handle: the distance from the start of text_styles is
        // the index into style_h_, so the third style gives style_h_[2]. This needs
        // find_text_style to return a pointer into that very vector, and validate() has ruled out
        // null.
        const auto* ts = doc_.find_text_style(d.text_style);
        w.handle(340, style_h_[static_cast<std::size_t>(ts - doc_.text_styles.data())]);
    }
    w.str(0, "ENDTAB");

    table_head(w, "BLOCK_RECORD", t_block_record_, blocks_.size());
    for (const auto& b : blocks_) {
        record_head(w, "BLOCK_RECORD", b.record, t_block_record_, "AcDbBlockTableRecord");
        w.str(2, b.layout->name());
        // Links the record to its LAYOUT object. For ordinary blocks the value is 0, meaning there
        // is none.
        w.handle(340, b.layout_object);
        w.integer(70, 0);
        w.integer(280, 1);
        w.integer(281, 0);
    }
    w.str(0, "ENDTAB");

    w.str(0, "ENDSEC");
}

// --- blocks and entities ---------------------------------------------------------------------

void DocWriter::write_blocks(TagWriter& w) {
    w.str(0, "SECTION");
    w.str(2, "BLOCKS");
    // Model and paper space get a BLOCK and ENDBLK pair as well, but an empty one.
    for (const auto& b : blocks_) {
        // Compares addresses rather than names, which works because plan() stored a pointer to
        // this same layout.
        const bool paper = b.layout == &doc_.paperspace();
        const bool is_layout = b.layout_object != 0;
        w.str(0, "BLOCK");
        w.handle(5, b.begin);
        w.handle(330, b.record);
        w.str(100, "AcDbEntity");
        // Code 67 with value 1 marks paper space; it is left out otherwise. The ENDBLK below
        // repeats the choice so that the pair agrees.
        if (paper) w.integer(67, 1);
        w.str(8, "0");
        w.str(100, "AcDbBlockBegin");
        w.str(2, b.layout->name());
        // The anonymous flag is for ordinary blocks. Layouts are excluded, so they get 0 whatever
        // is_anonymous() says about their name.
        w.integer(70, b.layout->is_anonymous() && !is_layout ? 1 : 0);
        w.point(10, b.layout->base_point);
        w.str(3, b.layout->name());
        w.str(1, "");
        // Layout contents are written in the ENTITIES section.
        if (!is_layout)
            for (const Entity& e : *b.layout) detail::write_entity(w, handles_, e, b.record, false);
        // ENDBLK is an object with its own handle, but it shares the owner record with its BLOCK.
        w.str(0, "ENDBLK");
        w.handle(5, b.end);
        w.handle(330, b.record);
        w.str(100, "AcDbEntity");
        if (paper) w.integer(67, 1);
        w.str(8, "0");
        w.str(100, "AcDbBlockEnd");
    }
    w.str(0, "ENDSEC");
}

void DocWriter::write_entities(TagWriter& w) {
    w.str(0, "SECTION");
    w.str(2, "ENTITIES");
    // Entities are owned by the block record of their layout, not by the layout object. Their
    // handles are drawn as they are written, after those used inside the blocks.
    for (const Entity& e : doc_.modelspace())
        detail::write_entity(w, handles_, e, blocks_[0].record, false);
    for (const Entity& e : doc_.paperspace())
        detail::write_entity(w, handles_, e, blocks_[1].record, true);
    w.str(0, "ENDSEC");
}

// --- objects ---------------------------------------------------------------------------------

void DocWriter::write_layout_object(TagWriter& w, Handle h, const char* name, int tab,
                                    Handle record) {
    w.str(0, "LAYOUT");
    w.handle(5, h);
    w.str(102, "{ACAD_REACTORS");
    // The layout dictionary appears twice on purpose: once as a reactor inside the braces and once
    // as the owner.
    w.handle(330, layout_dict_);
    w.str(102, "}");
    w.handle(330, layout_dict_);
    w.str(100, "AcDbPlotSettings");
    w.str(1, "");
    w.str(2, "");
    w.str(4, "");
    w.str(6, "");
    for (int c : {40, 41, 42, 43}) w.num(c, 0.0);
    w.num(44, 420.0);
    w.num(45, 297.0);
    for (int c : {46, 47, 48, 49, 140, 141}) w.num(c, 0.0);
    w.num(142, 1.0);
    w.num(143, 1.0);
    // Tab 0 is the model space. The two values differ by exactly 1024, so the other flag bits are
    // the same for both layouts.
    w.integer(70, tab == 0 ? 1712 : 688);
    w.integer(72, 1);  // millimetres
    w.integer(73, 0);
    w.integer(74, 5);
    w.str(7, "");
    w.integer(75, 16);
    w.num(147, 1.0);
    w.integer(76, 0);
    w.integer(77, 2);
    w.integer(78, 300);
    w.num(148, 0.0);
    w.num(149, 0.0);
    w.str(100, "AcDbLayout");
    w.str(1, name);
    w.integer(70, 1);
    w.integer(71, tab);
    w.num(10, 0.0);
    w.num(20, 0.0);
    // The upper limits repeat the paper size given under 44 and 45, so a different sheet means
    // changing both places.
    w.num(11, 420.0);
    w.num(21, 297.0);
    w.point(12, {});
    w.point(14, {});
    w.point(15, {});
    w.num(146, 0.0);
    w.point(13, {});
    w.num(16, 1.0);
    w.num(26, 0.0);
    w.num(36, 0.0);
    w.num(17, 0.0);
    w.num(27, 1.0);
    w.num(37, 0.0);
    w.integer(76, 0);
    w.handle(330, record);
}

void DocWriter::write_objects(TagWriter& w) {
    w.str(0, "SECTION");
    w.str(2, "OBJECTS");

    // The root dictionary has to come first in OBJECTS, since readers take the first object as the
    // root. Its owner is 0, and the other dictionaries are reached through its entries.
    w.str(0, "DICTIONARY");
    w.handle(5, root_dict_);
    w.handle(330, 0);
    w.str(100, "AcDbDictionary");
    w.integer(281, 1);
    w.str(3, "ACAD_GROUP");
    w.handle(350, group_dict_);
    w.str(3, "ACAD_LAYOUT");
    w.handle(350, layout_dict_);
    w.str(3, "ACAD_PLOTSTYLENAME");
    w.handle(350, plotstyle_dict_);

    // Starts a dictionary owned by the root and leaves it open: name and handle pairs written
    // right after the call become its entries.
    auto sub_dict = [&](Handle h) {
        w.str(0, "DICTIONARY");
        w.handle(5, h);
        w.str(102, "{ACAD_REACTORS");
        w.handle(330, root_dict_);
        w.str(102, "}");
        w.handle(330, root_dict_);
        w.str(100, "AcDbDictionary");
        w.integer(281, 1);
    };
    // No entries follow, so the group dictionary stays empty.
    sub_dict(group_dict_);
    sub_dict(layout_dict_);
    // These entries belong to the layout dictionary opened just above. The keys must equal the
    // names passed to write_layout_object below.
    w.str(3, "Layout1");
    w.handle(350, layout_paper_);
    w.str(3, "Model");
    w.handle(350, layout_model_);

    w.str(0, "ACDBDICTIONARYWDFLT");
    w.handle(5, plotstyle_dict_);
    w.str(102, "{ACAD_REACTORS");
    w.handle(330, root_dict_);
    w.str(102, "}");
    w.handle(330, root_dict_);
    w.str(100, "AcDbDictionary");
    w.integer(281, 1);
    w.str(3, "Normal");
    w.handle(350, placeholder_);
    w.str(100, "AcDbDictionaryWithDefault");
    // The default entry is the same placeholder as Normal, so a lookup of an unknown plot style
    // name also ends there.
    w.handle(340, placeholder_);

    w.str(0, "ACDBPLACEHOLDER");
    w.handle(5, placeholder_);
    w.str(102, "{ACAD_REACTORS");
    w.handle(330, plotstyle_dict_);
    w.str(102, "}");
    w.handle(330, plotstyle_dict_);

    write_layout_object(w, layout_model_, "Model", 0, blocks_[0].record);
    write_layout_object(w, layout_paper_, "Layout1", 1, blocks_[1].record);

    w.str(0, "ENDSEC");
}

// Extents of what the model space shows, following INSERTs and dimension blocks (a bounded
// depth, so that a block that contains itself cannot loop). Arcs and circles count with their
// full circle, texts with their insertion point: close enough for the initial view.
void DocWriter::compute_extents() {
    // Maps block coordinates to those of the containing layout: scale, then rotate, then move.
    // With sx = 2, rot = 90 degrees and offset (10, 5), the point (1, 0) becomes (2, 0), then (0,
    // 2), then (10, 7).
    struct Xform {
        Vec2 offset;
        double sx = 1, sy = 1, rot = 0;  // rot in radians
        Vec2 apply(Vec2 p) const {
            const double x = p.x * sx, y = p.y * sy;
            const double c = std::cos(rot), s = std::sin(rot);
            return {offset.x + x * c - y * s, offset.y + x * s + y * c};
        }
    };
    // Grows the box by one point. Points with NaN or infinite coordinates are dropped, since one
    // of them would spoil the whole view, and the first good point sets both corners.
    auto add = [&](Vec2 p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        if (!has_extents_) {
            ext_min_ = ext_max_ = p;
            has_extents_ = true;
            return;
        }
        ext_min_ = {std::min(ext_min_.x, p.x), std::min(ext_min_.y, p.y)};
        ext_max_ = {std::max(ext_max_.x, p.x), std::max(ext_max_.y, p.y)};
    };
    // Visits are capped as well, so that blocks inserting each other many times stay cheap.
    std::size_t budget = 1'000'000;
    std::function<void(const Layout&, const std::vector<Xform>&, int)> walk;
    walk = [&](const Layout& layout, const std::vector<Xform>& chain, int depth) {
        auto put = [&](Vec2 p) {
            // The chain runs from the outermost insert to the innermost, so it is applied from the
            // back: a point leaves its own block first.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = it->apply(p);
            add(p);
        };
        // Adds the four corners of the square around a circle. Two opposite corners would not do:
        // turned by 45 degrees they end up on one vertical line and the box loses its width.
        auto round = [&](Vec2 c, double r) {
            put({c.x - r, c.y - r});
            put({c.x + r, c.y + r});
            put({c.x - r, c.y + r});
            put({c.x + r, c.y - r});
        };
        for (const Entity& e : layout) {
            // The budget is shared by the whole walk, nested blocks included. Once it is spent the
            // walk ends quietly and the extents cover what was visited so far.
            if (budget == 0) return;
            --budget;
            if (auto* l = e.get<Line>()) {
                put(l->start);
                put(l->end);
            } else if (auto* c = e.get<Circle>()) {
                round(c->center, c->radius);
            } else if (auto* a = e.get<Arc>()) {
                // Only the span the arc covers: its ends, the quarter points it passes and samples
                // in between (a rotating insert moves the extremes off the quarter points).
                double start = std::fmod(a->start_angle, 360.0), sweep = std::fmod(a->end_angle, 360.0) - start;
                if (!std::isfinite(start) || !std::isfinite(sweep)) continue;
                // The arc runs counterclockwise from start to end, possibly through 0. From 350 to
                // 10 the difference is -340, which becomes a sweep of 20; 0 to 360 reduces to 0
                // and becomes the full 360.
                if (sweep <= 0) sweep += 360.0;
                auto at = [&](double deg) {
                    const double r = deg * 3.14159265358979323846 / 180.0;
                    put({a->center.x + a->radius * std::cos(r), a->center.y + a->radius * std::sin(r)});
                };
                at(start);
                at(start + sweep);
                // Begins at the first multiple of 90 at or after the start. For 350 with sweep 20
                // that is 360, which lies before 370 and is added; the next, 450, ends the loop.
                for (double q = std::ceil(start / 90.0) * 90.0; q < start + sweep; q += 90.0) at(q);
                // With samples at most 15 degrees apart, an extreme is at most 7.5 degrees from
                // one, which costs less than one percent of the radius.
                for (double s = 15.0; s < sweep; s += 15.0) at(start + s);
            } else if (auto* p = e.get<LwPolyline>()) {
                for (const auto& v : p->points) put({v.x, v.y});
            } else if (auto* p = e.get<Polyline>()) {
                for (const auto& v : p->vertices) put({v.x, v.y});
            } else if (auto* t = e.get<Text>()) {
                // Once a text has a horizontal or vertical alignment, DXF positions it by the
                // alignment point; the insertion point counts just for the default alignment.
                put(t->halign || t->valign ? t->align_point : t->insert);
            } else if (auto* m = e.get<MText>()) {
                put(m->insert);
            } else if (auto* l = e.get<Leader>()) {
                for (const auto& v : l->vertices) put(v);
            } else if (auto* s = e.get<Solid>()) {
                for (const auto& v : s->corners) put(v);
            } else if (auto* p = e.get<Point>()) {
                put(p->location);
            } else if (auto* el = e.get<Ellipse>()) {
                // Uses the circle over the major axis, ignoring the axis ratio: a major axis of
                // (3, 4) counts as radius 5. The box can be larger than the ellipse.
                round(el->center, std::hypot(el->major_axis.x, el->major_axis.y));
            } else if (auto* sp = e.get<Spline>()) {
                // Control points can lie off the curve, so the box may come out somewhat too
                // large.
                for (const auto& v : sp->control_points) put(v);
                for (const auto& v : sp->fit_points) put(v);
            } else if (auto* h = e.get<Hatch>()) {
                for (const auto& path : h->paths)
                    for (const auto& v : path.vertices) put({v.x, v.y});
            } else if (depth < 16) {
                // The model space is depth 0, so blocks are entered down to depth 16; inserts and
                // dimensions found there are not followed further.
                const Layout* blk = nullptr;
                Xform x;
                if (auto* i = e.get<Insert>()) {
                    blk = doc_.find_block(i->block);
                    x.sx = i->xscale;
                    x.sy = i->yscale;
                    x.rot = i->rotation * 3.14159265358979323846 / 180.0;
                    x.offset = i->insert;
                    if (blk) {
                        // The block's base point lands on the insertion point.
                        const Vec2 b = blk->base_point;
                        // The shift is pushed last and so applied first. With base point (5, 5),
                        // scale 2 and insertion at (100, 0), the block point (6, 5) becomes (1,
                        // 0), then (2, 0), then (102, 0). The chain is copied, which leaves it
                        // unchanged for the next entities of this layout.
                        const Xform shift{{-b.x, -b.y}};
                        auto sub = chain;
                        sub.push_back(x);
                        sub.push_back(shift);
                        walk(*blk, sub, depth + 1);
                    }
                } else if (auto* d = e.get<Dimension>()) {
                    // The chain is passed on without a new transform, because a dimension's
                    // graphics are drawn in the coordinates of the layout that holds the
                    // dimension.
                    if ((blk = doc_.find_block(d->block))) walk(*blk, chain, depth + 1);
                }
            }
        }
    };
    // Starts with an empty chain, so model space points count as they are. Paper space is not
    // measured.
    walk(doc_.modelspace(), {}, 0);
}

// The order is fixed: validate() completes layers_ before plan() reserves a handle per layer, and
// the extents must exist before the tables.
std::string DocWriter::run() {
    validate();
    compute_extents();
    plan();
    std::string body;
    body.reserve(64 * 1024);
    TagWriter bw(body);
    write_classes(bw);
    write_tables(bw);
    write_blocks(bw);
    write_entities(bw);
    write_objects(bw);
    bw.str(0, "EOF");

    // The header comes first in the file but is produced last, in its own buffer, because
    // $HANDSEED is known only after the body has drawn its handles. The body is then appended.
    std::string out;
    out.reserve(body.size() + 4096);
    TagWriter hw(out);
    write_header(hw);
    out += body;
    return out;
}

}  // namespace

// Returns the complete file as a string. DxfError from the writer's checks passes through to the
// caller.
std::string to_dxf_string(const Document& doc) {
    // Dimensions that were never rendered get their graphics in a copy, so that the written
    // file is complete while the caller's document stays as it is.
    bool unrendered = false;
    auto scan = [&](const Layout& l) {
        for (const Entity& e : l)
            if (auto* d = e.get<Dimension>(); d && d->block.empty()) unrendered = true;
    };
    scan(doc.modelspace());
    scan(doc.paperspace());
    for (const Layout* b : doc.blocks()) scan(*b);
    // The usual case writes straight from the caller's document and avoids the cost of copying it.
    if (!unrendered) return DocWriter(doc).run();

    Document copy = doc;
    // Renders just the dimensions whose block name is empty; existing graphics are kept as they
    // are.
    auto render_all = [&](Layout& l) {
        for (Entity& e : l)
            if (auto* d = e.get<Dimension>(); d && d->block.empty()) copy.render_dimension(e);
    };
    render_all(copy.modelspace());
    render_all(copy.paperspace());
    for (Layout* b : copy.blocks())
        if (!b->is_anonymous()) render_all(*b);
    return DocWriter(copy).run();
}

}  // namespace dxf
