// R2010 writer output, checked on the raw group-code/value pairs.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dxf/model/document.hpp"

namespace {

struct Tag {
    int code;
    std::string value;
};

// DXF text alternates a line with the group code and a line with its value, so lines are read in
// pairs. A value containing a line break would shift every later pair, and std::stoi throws once
// it meets a code that is not a number.
std::vector<Tag> tags_of(const std::string& dxf) {
    std::vector<Tag> out;
    std::istringstream in(dxf);
    std::string code, value;
    while (std::getline(in, code) && std::getline(in, value)) out.push_back({std::stoi(code), value});
    return out;
}

// One object/entity: the tags from its "0" tag up to the next one.
struct Record {
    std::string type;
    std::vector<Tag> tags;
    // nth counts from zero among the tags with this code: it is decremented only on a match, so
    // get(330, 2) is the third 330. The "<missing>" result keeps an absent tag distinct from an
    // empty value.
    std::string get(int code, int nth = 0) const {
        for (const auto& t : tags)
            if (t.code == code && nth-- == 0) return t.value;
        return "<missing>";
    }
    int count(int code) const {
        int n = 0;
        for (const auto& t : tags) n += t.code == code;
        return n;
    }
};

// A "0" tag opens a record and gives its type without being stored in it. Header variables have no
// "0" tags of their own, so they all collect in the first SECTION record.
std::vector<Record> records_of(const std::vector<Tag>& tags) {
    std::vector<Record> out;
    for (const auto& t : tags) {
        if (t.code == 0) out.push_back({t.value, {}});
        else if (!out.empty()) out.back().tags.push_back(t);
    }
    return out;
}

// Keeps the order of the file, which lets the tests pick entities by position.
std::vector<Record> of_type(const std::vector<Record>& recs, const std::string& type) {
    std::vector<Record> out;
    for (const auto& r : recs)
        if (r.type == type) out.push_back(r);
    return out;
}

// Shared fixture whose order matters: the aligned dimension is rendered first and gets block *D1,
// the angular one gets *D2, and the tests look for those names.
dxf::Document rich_document() {
    dxf::Document doc;
    doc.add_layer("Geometry", 7, 60);
    // The first number is the total pattern length, left at 0 here; the other four are the dashes
    // and gaps.
    doc.add_linetype("Dashed", {0.0, 2.0, -1.0, 1.0, -1.0});
    auto& blk = doc.new_block("IComponent1");
    // The last number of the second vertex is its bulge, the only non-zero one in this polyline.
    blk.add_lwpolyline({{-30, 20}, {0, 20, 0, 0, 0.5}, {0, -20}}, true).layer = "Geometry";
    auto& dash = blk.add_line({0, 0}, {-30, 0});
    dash.linetype = "Dashed";
    dash.lineweight = 10;
    blk.add_aligned_dim({-27, 20}, {-27, -20}, 0).render();
    auto& msp = doc.modelspace();
    msp.add_blockref("IComponent1", {0, 0});
    // No add_layer call names this layer; the writer has to supply it.
    msp.add_arc({0, 0}, 5, 90, 180).layer = "Unlisted";
    msp.add_text("two\nlines", {1, 2}, 2.5, 30, dxf::TextAlign::MiddleCenter);
    msp.add_mtext("a\nb", {0, 0}, 1.5, dxf::MTextAttach::TopRight);
    msp.add_angular_dim_3p({0, 0}, {1, 0}, {0, 1}, {3, 3}, {.overrides = {{"DIMEXO", 2.0}}})
        .render();
    return doc;
}

TEST(DxfWriter, HandlesAreUniqueAndOwnersExist) {
    const auto tags = tags_of(rich_document().to_dxf_string());
    std::set<std::string> handles;
    std::vector<std::string> owners;
    bool header = false;
    std::string handseed;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto& t = tags[i];
        // The header is skipped for handle collection because $HANDSEED's own value is a group 5
        // tag and would be taken for an object's handle.
        if (t.code == 2 && t.value == "HEADER") header = true;
        if (t.code == 0 && t.value == "ENDSEC") header = false;
        if (header) {
            if (t.code == 9 && t.value == "$HANDSEED") handseed = tags[i + 1].value;
            continue;
        }
        // DIMSTYLE entries carry their handle in group 105 instead of 5.
        if (t.code == 5 || t.code == 105) {
            EXPECT_TRUE(handles.insert(t.value).second) << t.value;
        }
        // Owners are only collected here and checked after the loop, since an object may point at
        // one written further down. The value "0" means no owner.
        if (t.code == 330 && t.value != "0") owners.push_back(t.value);
    }
    for (const auto& o : owners) EXPECT_TRUE(handles.count(o)) << "dangling owner " << o;
    ASSERT_FALSE(handseed.empty());
    // Handles are hexadecimal and compared as numbers, because as text "9" would sort after "1F".
    // The seed is the next free handle, so it must exceed each one in use.
    const auto seed = std::stoull(handseed, nullptr, 16);
    for (const auto& h : handles) EXPECT_LT(std::stoull(h, nullptr, 16), seed) << h;
}

TEST(DxfWriter, SectionsAndOwnership) {
    const auto recs = records_of(tags_of(rich_document().to_dxf_string()));
    std::vector<std::string> sections;
    for (const auto& r : recs)
        if (r.type == "SECTION") sections.push_back(r.get(2));
    EXPECT_EQ(sections, (std::vector<std::string>{"HEADER", "CLASSES", "TABLES", "BLOCKS",
                                                  "ENTITIES", "OBJECTS"}));
    EXPECT_EQ(recs.back().type, "EOF");
    EXPECT_EQ(recs[0].get(9), "$ACADVER");
    EXPECT_EQ(recs[0].get(1), "AC1024");

    // Block records by name, and the owners of block contents and model-space entities.
    std::map<std::string, std::string> record_of;
    for (const auto& r : of_type(recs, "BLOCK_RECORD")) record_of[r.get(2)] = r.get(5);
    // Stops here if a name is absent: operator[] below would otherwise insert an empty handle and
    // compare against that.
    ASSERT_TRUE(record_of.count("*Model_Space") && record_of.count("*Paper_Space"));
    ASSERT_TRUE(record_of.count("IComponent1") && record_of.count("*D1") &&
                record_of.count("*D2"));
    for (const auto& r : of_type(recs, "INSERT")) EXPECT_EQ(r.get(330), record_of["*Model_Space"]);
    for (const auto& r : of_type(recs, "LWPOLYLINE")) EXPECT_EQ(r.get(330), record_of["IComponent1"]);
    // The solids are the arrowheads of rendered dimensions, so they belong to the anonymous blocks
    // and not to the space holding the DIMENSION.
    for (const auto& r : of_type(recs, "SOLID")) {
        const std::string owner = r.get(330);
        EXPECT_TRUE(owner == record_of["*D1"] || owner == record_of["*D2"]);
    }
    // Anonymous blocks carry flag 1; LAYOUT objects point at the layout block records.
    for (const auto& r : of_type(recs, "BLOCK"))
        EXPECT_EQ(r.get(70), r.get(2).rfind("*D", 0) == 0 ? "1" : "0") << r.get(2);
    std::set<std::string> layout_records;
    // The block record is the third 330 of a LAYOUT; another 330 written ahead of it would shift
    // this index.
    for (const auto& r : of_type(recs, "LAYOUT")) layout_records.insert(r.get(330, 2));
    EXPECT_EQ(layout_records,
              (std::set<std::string>{record_of["*Model_Space"], record_of["*Paper_Space"]}));
}

TEST(DxfWriter, EntityFields) {
    const auto recs = records_of(tags_of(rich_document().to_dxf_string()));
    const auto poly = of_type(recs, "LWPOLYLINE").at(0);
    // Three vertices, closed flag 1, and a single group 42: vertices with zero bulge write none.
    EXPECT_EQ(poly.get(90), "3");
    EXPECT_EQ(poly.get(70), "1");
    EXPECT_EQ(poly.count(42), 1);
    EXPECT_EQ(poly.get(42), "0.5");

    const auto text = of_type(recs, "TEXT").at(0);
    EXPECT_EQ(text.get(1), "two lines");  // a line break would end the value
    EXPECT_EQ(text.get(72), "1");
    EXPECT_EQ(text.get(73), "2");
    // Group 11 is the x of the alignment point, from {1, 2} in the fixture.
    EXPECT_EQ(text.get(11), "1.0");
    EXPECT_EQ(text.get(50), "30.0");
    EXPECT_EQ(of_type(recs, "MTEXT").back().get(1), "a\\Pb");  // the others are dimension texts

    const auto arc = of_type(recs, "ARC").at(1);  // [0] is the angular dimension's arc
    EXPECT_EQ(arc.get(50), "90.0");
    EXPECT_EQ(arc.get(51), "180.0");
    EXPECT_EQ(arc.get(8), "Unlisted");

    // Invalid lineweights are snapped to the nearest one DXF allows (10 -> 9).
    const auto dash = of_type(recs, "LINE").at(0);
    EXPECT_EQ(dash.get(6), "Dashed");
    EXPECT_EQ(dash.get(370), "9");

    // A layer that only an entity names is written to the LAYER table.
    std::set<std::string> layers;
    for (const auto& r : of_type(recs, "LAYER")) layers.insert(r.get(2));
    // Comparing the whole set also shows that rendering the dimensions brings in no further layer.
    EXPECT_EQ(layers, (std::set<std::string>{"0", "Geometry", "Unlisted"}));

    // A missing linetype yields an empty Record, so the checks below fail on "<missing>" instead
    // of an exception.
    const auto ltype = [&] {
        for (const auto& r : of_type(recs, "LTYPE"))
            if (r.get(2) == "Dashed") return r;
        return Record{};
    }();
    EXPECT_EQ(ltype.get(73), "4");
    // Gaps count by their absolute length: 2 + 1 + 1 + 1 = 5.
    EXPECT_EQ(ltype.get(40), "5.0");  // the given total 0 is replaced by the pattern length
    EXPECT_EQ(ltype.count(49), 4);
}

TEST(DxfWriter, DimensionEntityAndOverrides) {
    const auto recs = records_of(tags_of(rich_document().to_dxf_string()));
    const auto dims = of_type(recs, "DIMENSION");
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_EQ(dims[0].get(2), "*D1");
    EXPECT_EQ(dims[0].get(3), "Standard");
    EXPECT_EQ(dims[0].get(70), "33");  // aligned | block referenced by this dimension only
    // The measured distance from (-27, 20) to (-27, -20).
    EXPECT_EQ(dims[0].get(42), "40.0");
    EXPECT_EQ(dims[1].get(2), "*D2");
    // 5 for the three-point angular type plus the same 32 as above.
    EXPECT_EQ(dims[1].get(70), "37");  // three-point angular
    // Per-dimension DIMEXO (group 42) override as ACAD DSTYLE extended data.
    const auto& t = dims[1].tags;
    auto it = std::find_if(t.begin(), t.end(),
                           [](const Tag& x) { return x.code == 1000 && x.value == "DSTYLE"; });
    // Must hold before the iterator is advanced. With a single override the list is exactly brace,
    // variable number, value, brace; a second one would move the closing brace.
    ASSERT_NE(it, t.end());
    EXPECT_EQ((it + 1)->value, "{");
    EXPECT_EQ((it + 2)->code, 1070);
    EXPECT_EQ((it + 2)->value, "42");
    EXPECT_EQ((it + 3)->code, 1040);
    EXPECT_EQ((it + 3)->value, "2.0");
    EXPECT_EQ((it + 4)->value, "}");
}

TEST(DxfWriter, UnrenderedDimensionsAreDrawnIntoTheOutputOnly) {
    dxf::Document doc;
    doc.modelspace().add_aligned_dim({0, 0}, {10, 0}, 3);
    const auto recs = records_of(tags_of(doc.to_dxf_string()));
    EXPECT_EQ(of_type(recs, "DIMENSION").at(0).get(2), "*D1");
    // Two arrowheads prove that the dimension was drawn although render() was never called.
    EXPECT_EQ(of_type(recs, "SOLID").size(), 2u);
    EXPECT_TRUE(doc.blocks().empty());
    // The block name given in the output is not stored back, so writing leaves the document as it
    // was.
    EXPECT_TRUE(doc.modelspace().entities()[0].get<dxf::Dimension>()->block.empty());
}

TEST(DxfWriter, RefusesDanglingReferences) {
    {
        dxf::Document doc;
        doc.new_block("B");
        doc.modelspace().add_blockref("B", {0, 0});
        // Deleting a block that is still referenced succeeds; the leftover reference is caught
        // only on writing.
        doc.delete_block("B");
        EXPECT_THROW(doc.to_dxf_string(), dxf::DxfError);
    }
    {
        dxf::Document doc;
        // A plain field, so the assignment itself checks nothing. Unlike an unlisted layer, an
        // unknown linetype is refused, not created.
        doc.modelspace().add_line({0, 0}, {1, 1}).linetype = "NoSuch";
        EXPECT_THROW(doc.to_dxf_string(), dxf::DxfError);
    }
    {
        dxf::Document doc;
        doc.modelspace().add_point({std::nan(""), 0});
        EXPECT_THROW(doc.to_dxf_string(), dxf::DxfError);
    }
}

TEST(DxfWriter, LongMTextIsChunkedOnCharacterBoundaries) {
    dxf::Document doc;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\xC3\xA4";  // 400 bytes of 'ä'
    doc.modelspace().add_mtext(text, {0, 0}, 1);
    const auto m = of_type(records_of(tags_of(doc.to_dxf_string())), "MTEXT").at(0);
    // Group 3 carries the leading chunks and group 1 the last: 400 bytes at no more than 250 each
    // make one of both.
    ASSERT_EQ(m.count(3), 1);
    const std::string a = m.get(3), b = m.get(1);
    EXPECT_EQ(a + b, text);
    EXPECT_EQ(a.size() % 2, 0u);  // no 'ä' split in two
    EXPECT_LE(a.size(), 250u);
}

// The variable's name is followed by x and y in the next two tags. An absent name gives an empty
// vector, so callers check the size before indexing.
std::vector<double> header_point(const std::vector<Tag>& tags, const std::string& name) {
    for (std::size_t i = 0; i + 3 < tags.size(); ++i)
        if (tags[i].code == 9 && tags[i].value == name)
            return {std::stod(tags[i + 1].value), std::stod(tags[i + 2].value)};
    return {};
}

TEST(DxfWriter, ExtentsFollowInsertsAndStayBoundedOnCycles) {
    dxf::Document doc;
    auto& b = doc.new_block("Square", {1, 1});
    b.add_line({1, 1}, {3, 1});  // from the base point 2 units along x
    // Inserted at (10, 0), scaled by 2 and turned by 90 degrees: the line runs (10,0)-(10,4).
    doc.modelspace().add_blockref("Square", {10, 0}, 2, 2, 90);
    doc.modelspace().add_point({0, -1});
    auto& loop = doc.new_block("Loop");
    // The block inserts itself one unit further along x, so following it without a stop would
    // never end. It holds no geometry, and the maximum x must stay at 10.
    loop.add_blockref("Loop", {1, 0});
    doc.modelspace().add_blockref("Loop", {0, 0});
    const auto tags = tags_of(doc.to_dxf_string());
    const auto mn = header_point(tags, "$EXTMIN"), mx = header_point(tags, "$EXTMAX");
    ASSERT_EQ(mn.size(), 2u);
    EXPECT_NEAR(mn[0], 0, 1e-9);
    EXPECT_NEAR(mn[1], -1, 1e-9);
    EXPECT_NEAR(mx[0], 10, 1e-9);
    EXPECT_NEAR(mx[1], 4, 1e-9);
}

TEST(DxfWriter, ExtentsCountOnlyTheSpanOfArcs) {
    struct Case {
        double start, end;
        double min_x, min_y, max_x, max_y;
    };
    // Besides its end points, an arc reaches the radius wherever it crosses an axis: 300 to 60
    // passes 0 degrees, so x goes up to 10 while the ends give x = 5 and y = ±8.66.
    for (const Case& c : std::vector<Case>{{0, 90, 0, 0, 10, 10},       // a quarter: not the full circle
                                           {300, 60, 5, -8.660254, 10, 8.660254},  // across 0 degrees
                                           {45, 135, -7.071068, 7.071068, 7.071068, 10}}) {
        dxf::Document doc;
        doc.modelspace().add_arc({0, 0}, 10.0, c.start, c.end);
        const auto tags = tags_of(doc.to_dxf_string());
        const auto mn = header_point(tags, "$EXTMIN"), mx = header_point(tags, "$EXTMAX");
        ASSERT_EQ(mn.size(), 2u);
        EXPECT_NEAR(mn[0], c.min_x, 1e-5) << c.start;
        EXPECT_NEAR(mn[1], c.min_y, 1e-5) << c.start;
        EXPECT_NEAR(mx[0], c.max_x, 1e-5) << c.start;
        EXPECT_NEAR(mx[1], c.max_y, 1e-5) << c.start;
    }
}

TEST(DxfWriter, HeaderDimensionVariablesFollowTheCurrentStyle) {
    dxf::Document doc;
    doc.dimstyle("Standard").set("DIMTXT", 1.5);
    doc.dimstyle("Standard").set("DIMTIH", 1);
    doc.dimstyle("Standard").set("DIMDEC", 2);
    const auto tags = tags_of(doc.to_dxf_string());
    auto header_value = [&](const std::string& name) -> std::optional<Tag> {
        for (std::size_t i = 0; i + 1 < tags.size(); ++i)
            if (tags[i].code == 9 && tags[i].value == name) return tags[i + 1];
        return std::nullopt;
    };
    const auto txt = header_value("$DIMTXT"), tih = header_value("$DIMTIH"), dec = header_value("$DIMDEC");
    ASSERT_TRUE(txt && tih && dec);
    // The group code follows the variable's type: 40 for reals, 70 for integers, although the
    // style takes and returns both as double.
    EXPECT_EQ(txt->code, 40);
    EXPECT_DOUBLE_EQ(std::stod(txt->value), 1.5);
    EXPECT_EQ(tih->code, 70);
    EXPECT_EQ(std::stoi(tih->value), 1);
    EXPECT_EQ(std::stoi(dec->value), 2);
    // Written once: the style's value, not a second copy beside a variable already in the header.
    std::size_t n = 0;
    for (const auto& t : tags) n += t.code == 9 && t.value == "$DIMSTYLE";
    EXPECT_EQ(n, 1u);
}

}  // namespace
