// Reader of ASCII DXF: hand-written fixtures of several versions, the writer's own output, damaged
// and hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "dxf/model/document.hpp"
#include "dxf/io/reader.hpp"
#include "dxf/render/svg.hpp"
#include "dxf/render/svg_text.hpp"
#include "dxf/model/tags.hpp"

namespace {

// Reads in binary mode, so the CRLF line ends of the R12 file and the single-byte umlauts of the
// Latin-1 file reach the reader exactly as stored. A missing file marks the test as failed but
// does not stop it, and the caller then goes on with an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_FIXTURES) + "/dxf/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects the entities of one type in the order the layout stores them. The pointers are borrowed
// from the layout, so the document must outlive them; calling this on a temporary document works
// only within the same full expression.
template <class T>
std::vector<const T*> all(const dxf::Layout& layout) {
    std::vector<const T*> out;
    for (const auto& e : layout)
        if (auto* p = e.get<T>()) out.push_back(p);
    return out;
}

// A minimal ENTITIES-only file around the given entity tags.
std::string entities_file(const std::string& body) {
    // The body must consist of whole code/value pairs and end with a newline, otherwise the
    // closing "0" and "ENDSEC" lines pair up wrongly. The error cases below rely on this frame
    // being correct, so that the only defect is the one in the body.
    return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}

TEST(DxfReader, ReadsR12FileWithCrlfAndRightAlignedCodes) {
    // Uses the strict reader on purpose: CRLF and padded group codes are ordinary DXF and must not
    // need recovery.
    dxf::Document doc = dxf::read(fixture("r12_basic.dxf"));
    EXPECT_EQ(doc.header.get_string("$ACADVER"), "AC1009");

    const dxf::Layer* red = doc.find_layer("RED");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->color, 1);
    EXPECT_EQ(red->linetype, "DASHED");
    ASSERT_NE(doc.find_layer("HIDDEN"), nullptr);
    EXPECT_EQ(doc.find_layer("HIDDEN")->color, -3);  // layer off
    const dxf::Linetype* dashed = doc.find_linetype("DASHED");
    ASSERT_NE(dashed, nullptr);
    // Positive lengths are dashes and negative ones gaps: 0.5 drawn, then 0.25 left open.
    EXPECT_EQ(dashed->elements, (std::vector<double>{0.5, -0.25}));

    const auto& ms = doc.modelspace();
    // The count is asserted first because the checks below address the entities by position, 0 to
    // 6 in file order.
    ASSERT_EQ(ms.size(), 7u);  // LINE CIRCLE ARC TEXT POLYLINE POINT SOLID; the comment is skipped
    const auto* line = ms.entities()[0].get<dxf::Line>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(ms.entities()[0].layer, "RED");
    EXPECT_DOUBLE_EQ(line->end.x, 100.0);
    EXPECT_DOUBLE_EQ(line->end.y, 50.0);
    EXPECT_EQ(ms.entities()[1].color, 3);
    EXPECT_DOUBLE_EQ(ms.entities()[2].get<dxf::Arc>()->end_angle, 90.0);

    const auto* text = ms.entities()[3].get<dxf::Text>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "R12 %%c20");  // specials are kept; the renderer draws them
    // Text that is not left-aligned is placed by its second point, so the alignment is of use only
    // together with align_point.
    EXPECT_EQ(text->halign, 1);
    EXPECT_DOUBLE_EQ(text->align_point.x, 20.0);

    const auto* pl = ms.entities()[4].get<dxf::Polyline>();
    ASSERT_NE(pl, nullptr);
    EXPECT_TRUE(pl->closed);
    ASSERT_EQ(pl->vertices.size(), 3u);
    // A bulge is the tangent of a quarter of the arc's angle: 1.0 = tan(45°) stands for a half
    // circle from this vertex to the next.
    EXPECT_DOUBLE_EQ(pl->vertices[1].bulge, 1.0);
    EXPECT_DOUBLE_EQ(pl->vertices[2].y, 10.0);

    const auto* solid = ms.entities()[6].get<dxf::Solid>();
    ASSERT_NE(solid, nullptr);
    EXPECT_DOUBLE_EQ(solid->corners[3].y, 1.0);  // a triangle repeats its third corner
}

TEST(DxfReader, ReadsLwpolylineVerticesWithBulges) {
    dxf::Document doc = dxf::read(fixture("lwpolyline_bulges.dxf"));
    auto pls = all<dxf::LwPolyline>(doc.modelspace());
    ASSERT_EQ(pls.size(), 1u);
    const auto& p = *pls[0];
    EXPECT_TRUE(p.closed);
    ASSERT_EQ(p.points.size(), 4u);
    // The zeros at points 0 and 2 matter as much as the set values: a bulge belongs to the vertex
    // it follows in the file and must not slip to a neighbour. At point 3, -0.41421356 =
    // -tan(22.5°) is a clockwise quarter circle on the closing segment.
    EXPECT_DOUBLE_EQ(p.points[0].bulge, 0.0);
    EXPECT_DOUBLE_EQ(p.points[1].x, 20.0);
    EXPECT_DOUBLE_EQ(p.points[1].bulge, 1.0);
    EXPECT_DOUBLE_EQ(p.points[2].bulge, 0.0);
    EXPECT_DOUBLE_EQ(p.points[3].bulge, -0.41421356);
}

TEST(DxfReader, Latin1FileIsReadByTheRecoveringReaderAsWindows1252) {
    const std::string bytes = fixture("latin1_umlauts.dxf");
    // Guards the test's premise: if the fixture were ever saved as UTF-8, the Windows-1252
    // fallback would no longer be exercised.
    ASSERT_FALSE(dxf::is_valid_utf8(bytes));
    dxf::Document doc = dxf::read_recover(bytes);
    auto texts = all<dxf::Text>(doc.modelspace());
    ASSERT_EQ(texts.size(), 1u);
    // The literal is split after \x9F because a hex escape takes every hex digit that follows; the
    // "e" would otherwise become part of it. The same holds for the splits before "b" and "f"
    // below.
    EXPECT_EQ(texts[0]->text, "Schwei\xC3\x9Fnaht Gr\xC3\xB6\xC3\x9F" "e \xC3\x84");
    auto mtexts = all<dxf::MText>(doc.modelspace());
    ASSERT_EQ(mtexts.size(), 1u);
    // Formatting codes are kept for the renderer; the text under them is decoded.
    EXPECT_EQ(mtexts[0]->text, "{\\fArial|b1;Naht\xC3\xBC" "berh\xC3\xB6hung}\\P\xC3\x96" "ffnungswinkel 60%%d");
    // The braces and the font code up to its semicolon vanish, \P starts the second line, and %%d
    // becomes the degree sign.
    EXPECT_EQ(dxf::text::mtext_plain_lines(mtexts[0]->text),
              (std::vector<std::string>{"Naht\xC3\xBC" "berh\xC3\xB6hung", "\xC3\x96" "ffnungswinkel 60\xC2\xB0"}));
    // The same bytes decoded as Latin-1 read strictly too.
    EXPECT_EQ(all<dxf::Text>(dxf::read(dxf::latin1_to_utf8(bytes)).modelspace())[0]->text, texts[0]->text);
}

TEST(DxfReader, DamagedSectionFailsStrictlyAndIsRecovered) {
    const std::string bytes = fixture("damaged_section.dxf");
    EXPECT_THROW(dxf::read(bytes), dxf::StructureError);
    dxf::Document doc = dxf::read_recover(bytes);
    // Both lines around the junk line and the circle of the unterminated section survive.
    EXPECT_EQ(all<dxf::Line>(doc.modelspace()).size(), 2u);
    ASSERT_EQ(all<dxf::Circle>(doc.modelspace()).size(), 1u);
    EXPECT_DOUBLE_EQ(all<dxf::Circle>(doc.modelspace())[0]->radius, 2.0);
}

TEST(DxfReader, StrictErrorsDistinguishStructureFromValues) {
    struct Case {
        const char* name;
        std::string text;
        bool structural;
    };
    // Structural cases break the pairing of lines or the nesting of sections; in the second, the
    // final code 10 has no value line. The last case is well paired and well nested, and only the
    // value "abc" cannot be read as a number.
    const Case cases[] = {
        {"bad group code", entities_file("0\nLINE\nxx\n0\n"), true},
        {"odd number of lines", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10", true},
        {"section never closed", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n", true},
        {"tags outside a section", "10\n1.0\n0\nEOF\n", true},
        {"no DXF at all", "", true},
        {"malformed number", entities_file("0\nLINE\n10\nabc\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // StructureError is caught ahead of DxfError, so a structural error lands in its own
        // handler even though the more general one could take it too. Swapping the handlers would
        // make the distinction untestable.
        try {
            dxf::read(c.text);
            ADD_FAILURE() << "no error";
        } catch (const dxf::StructureError&) {
            EXPECT_TRUE(c.structural);
        } catch (const dxf::DxfError&) {
            EXPECT_FALSE(c.structural);
        }
    }
    // Recover mode keeps what it can: the malformed coordinate is left at its default.
    dxf::Document doc = dxf::read_recover(entities_file("0\nLINE\n10\nabc\n20\n2\n11\n5\n"));
    auto lines = all<dxf::Line>(doc.modelspace());
    ASSERT_EQ(lines.size(), 1u);
    // Only the unreadable tag is lost: the codes 20 and 11 after it still reach the same line.
    EXPECT_DOUBLE_EQ(lines[0]->start.x, 0.0);
    EXPECT_DOUBLE_EQ(lines[0]->start.y, 2.0);
    EXPECT_DOUBLE_EQ(lines[0]->end.x, 5.0);
    // Text that is no DXF at all is refused in recover mode too.
    EXPECT_THROW(dxf::read_recover("PNG\x89 not a drawing"), dxf::DxfError);
}

TEST(DxfReader, TokenizerSkipsBlankLinesAndComments) {
    // The 999 pair is dropped whole, and empty lines are skipped where a group code is expected.
    // The padding around "10" and the blanks and carriage return around "1.5" must not disturb the
    // values. After the EOF tag only blank lines remain, so next() reports the end.
    dxf::TagTokenizer tok("999\nhello\n\n  10\n 1.5 \r\n\n\n0\nEOF\n\n", false);
    dxf::Tag t;
    ASSERT_TRUE(tok.next(t));
    EXPECT_EQ(t.code, 10);
    EXPECT_EQ(dxf::parse_double(t.value), 1.5);
    ASSERT_TRUE(tok.next(t));
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.value, "EOF");
    EXPECT_FALSE(tok.next(t));
}

TEST(DxfReader, ReadsWhatTheWriterWrites) {
    dxf::Document doc;
    doc.add_layer("Geometry", 7, 60);
    doc.add_layer("Dimension", 7, 0);
    doc.text_style("Standard").font = "Arial.ttf";
    doc.dimstyle().set("DIMTXT", 1.5);
    // This reference is used again after the file is read back, to compare sizes, so it must stay
    // valid through the additions to the document in between.
    auto& block = doc.new_block("Part1");
    // The fifth number of a vertex is its bulge, so the 0.5 belongs to the second vertex; the
    // third vertex leaves the rest at their defaults.
    block.add_lwpolyline({{0, 0, 0, 0, 0}, {20, 0, 0, 0, 0.5}, {20, 10}}, true).layer = "Geometry";
    block.add_text("1", {5, 5}, 5.0, 0.0, dxf::TextAlign::MiddleCenter);
    auto dim = block.add_aligned_dim({0, 0}, {20, 0}, -6.0, {"", "Standard", {{"DIMEXO", 2.0}}});
    dim.render();
    dim.entity().layer = "Dimension";
    doc.modelspace().add_blockref("Part1", {0, 0});
    doc.modelspace().add_mtext("a\\Pb", {0, 30}, 2.0);

    dxf::Document back = dxf::read(doc.to_dxf_string());
    EXPECT_EQ(back.find_layer("Geometry")->lineweight, 60);
    EXPECT_EQ(back.text_style("Standard").font, "Arial.ttf");
    EXPECT_DOUBLE_EQ(back.dimstyle().get("DIMTXT"), 1.5);
    const dxf::Layout* part = back.find_block("Part1");
    ASSERT_NE(part, nullptr);
    // Equal sizes also fix the positions used below: polyline, text and dimension in the order
    // they were added.
    ASSERT_EQ(part->size(), block.size());
    const auto* pl = part->entities()[0].get<dxf::LwPolyline>();
    ASSERT_NE(pl, nullptr);
    EXPECT_DOUBLE_EQ(pl->points[1].bulge, 0.5);
    EXPECT_EQ(part->entities()[0].layer, "Geometry");
    const auto* d = part->entities()[2].get<dxf::Dimension>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->block, dim.dimension().block);
    // Exactly one override may come back. DIMTXT was set on the style, not on this dimension, and
    // must not show up here.
    ASSERT_EQ(d->overrides.size(), 1u);
    EXPECT_EQ(d->overrides[0].first, "DIMEXO");
    EXPECT_DOUBLE_EQ(d->overrides[0].second, 2.0);
    // The dimension refers by name to a block holding its drawn form; both the name and the number
    // of entities in that block have to survive the round trip.
    const dxf::Layout* dblock = back.find_block(d->block);
    ASSERT_NE(dblock, nullptr);
    EXPECT_EQ(dblock->size(), doc.block(d->block).size());
    ASSERT_EQ(back.modelspace().size(), 2u);
    EXPECT_EQ(back.modelspace().entities()[1].get<dxf::MText>()->text, "a\\Pb");
}

TEST(DxfReader, ReadsInsertsHatchesSplinesAndEllipses) {
    // The meaning of a code depends on where it stands. In the polyline path 72 announces bulges,
    // while in the edge path it gives the edge type, 1 for a line and 2 for an arc. The reader
    // therefore has to follow the counts in 91 and 93 to know which path or edge a tag belongs to.
    const std::string body =
        "0\nINSERT\n2\nB\n10\n1\n20\n2\n41\n2\n42\n3\n50\n45\n70\n2\n71\n3\n44\n5\n45\n6\n"
        "0\nHATCH\n2\nSOLID\n70\n1\n91\n2\n"
        // polyline path: a square with one bulge
        "92\n2\n72\n1\n73\n1\n93\n3\n10\n0\n20\n0\n42\n0.5\n10\n4\n20\n0\n10\n4\n20\n4\n97\n0\n"
        // edge path: line + counter-clockwise half circle
        "92\n1\n93\n2\n72\n1\n10\n0\n20\n0\n11\n10\n21\n0\n"
        "72\n2\n10\n5\n20\n0\n40\n5\n50\n0\n51\n180\n73\n1\n97\n0\n"
        "75\n0\n76\n1\n98\n0\n"
        "0\nSPLINE\n70\n8\n71\n3\n72\n8\n73\n4\n74\n0\n"
        "40\n0\n40\n0\n40\n0\n40\n0\n40\n1\n40\n1\n40\n1\n40\n1\n"
        "10\n0\n20\n0\n10\n1\n20\n1\n10\n2\n20\n1\n10\n3\n20\n0\n"
        "0\nELLIPSE\n10\n0\n20\n0\n11\n4\n21\n0\n40\n0.5\n41\n0\n42\n3.14159\n";
    dxf::Document doc = dxf::read(entities_file(body));
    const auto& ms = doc.modelspace();
    ASSERT_EQ(ms.size(), 4u);
    const auto* in = ms.entities()[0].get<dxf::Insert>();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->block, "B");
    EXPECT_DOUBLE_EQ(in->yscale, 3.0);
    EXPECT_DOUBLE_EQ(in->rotation, 45.0);
    EXPECT_EQ(in->column_count, 2);
    EXPECT_EQ(in->row_count, 3);
    EXPECT_DOUBLE_EQ(in->row_spacing, 6.0);

    const auto* h = ms.entities()[1].get<dxf::Hatch>();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->solid_fill);
    ASSERT_EQ(h->paths.size(), 2u);
    ASSERT_EQ(h->paths[0].vertices.size(), 3u);
    EXPECT_DOUBLE_EQ(h->paths[0].vertices[0].bulge, 0.5);
    // Line (0,0)-(10,0), then the arc from (10,0) to (0,0) as one bulge of a half turn.
    const auto& edge = h->paths[1].vertices;
    // The line gives (0,0) and (10,0). The arc around (5,0) with radius 5 runs from 0 to 180
    // degrees and ends at 5 - 5 = 0. Its bulge, tan(180°/4) = 1, sits on vertex 1, where the arc
    // starts. The end point comes from trigonometry, hence the tolerance.
    ASSERT_EQ(edge.size(), 3u);
    EXPECT_DOUBLE_EQ(edge[1].x, 10.0);
    EXPECT_NEAR(edge[1].bulge, 1.0, 1e-12);
    EXPECT_NEAR(edge[2].x, 0.0, 1e-9);

    const auto* s = ms.entities()[2].get<dxf::Spline>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->degree, 3);
    // Knots number control points plus degree plus one: 4 + 3 + 1 = 8.
    EXPECT_EQ(s->knots.size(), 8u);
    EXPECT_EQ(s->control_points.size(), 4u);
    const auto* el = ms.entities()[3].get<dxf::Ellipse>();
    ASSERT_NE(el, nullptr);
    EXPECT_DOUBLE_EQ(el->ratio, 0.5);
    EXPECT_DOUBLE_EQ(el->major_axis.x, 4.0);
}

TEST(DxfReader, PaperSpaceAndInvisibleEntitiesStayOutOfTheModel) {
    // Code 67 puts the first line in paper space and code 60 hides the second. The end points 1, 2
    // and 3 differ so that the survivor can be told apart; the paper space count of 1 shows that
    // the hidden line did not end up there either.
    dxf::Document doc = dxf::read(entities_file("0\nLINE\n67\n1\n11\n1\n0\nLINE\n60\n1\n11\n2\n0\nLINE\n11\n3\n"));
    ASSERT_EQ(doc.modelspace().size(), 1u);
    EXPECT_DOUBLE_EQ(doc.modelspace().entities()[0].get<dxf::Line>()->end.x, 3.0);
    EXPECT_EQ(doc.paperspace().size(), 1u);
}

TEST(DxfReader, MtextFormattingToPlainLines) {
    struct Case {
        const char* in;
        std::vector<std::string> lines;
    };
    // In the third case the "1" before the stack is ordinary text, so \S1/2; yields "11/2", and a
    // stack written with ^ is also flattened with a slash. In "%%%" the three signs together give
    // one percent sign.
    const Case cases[] = {
        {"{\\fArial|b1|i0;Bold} text\\Pline2", {"Bold text", "line2"}},
        {"\\A1;\\H2.5x;\\C1;red\\~word", {"red word"}},
        {"1\\S1/2; and \\S3^4;", {"11/2 and 3/4"}},
        {"a\\\\b \\{x\\}", {"a\\b {x}"}},
        {"%%d %%p %%c %%%", {"\xC2\xB0 \xC2\xB1 \xE2\x8C\x80 %"}},
        {"\\U+00DF\\LUnder\\l", {"\xC3\x9FUnder"}},
        {"line\nnext", {"line", "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dxf::text::mtext_plain_lines(c.in), c.lines);
        // Stripping is stable: the stripped text reads back to the same lines.
        EXPECT_EQ(dxf::text::mtext_plain_lines(dxf::text::strip_mtext_formatting(c.in)), c.lines);
    }
}

TEST(DxfReader, MutatedFilesNeverCrashTheRecoveringReaderOrTheRenderer) {
    // Deterministic damage: truncation, dropped lines and overwritten bytes of every fixture.
    std::uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The lowest eight bits
    // are dropped because they repeat after short periods. The result lies in 0 to n - 1, and n
    // must not be zero, so the fixtures have to be non-empty.
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (const char* name : {"r12_basic.dxf", "lwpolyline_bulges.dxf", "nested_inserts.dxf", "latin1_umlauts.dxf"}) {
        const std::string original = fixture(name);
        // 150 rounds give 50 of each kind of damage per fixture. The seed runs on across fixtures,
        // so changing the list or the count also changes the damage done to the later files.
        for (int round = 0; round < 150; ++round) {
            std::string bytes = original;
            switch (round % 3) {
                // The new length is at most size - 1, so at least one byte is always cut off, and
                // the result may be empty.
                case 0: bytes.resize(rnd(static_cast<std::uint32_t>(bytes.size()))); break;
                case 1: {
                    // Erases from a random byte through the end of its line. A hit in mid-line
                    // joins the remaining head to the next line, which shifts the pairing of codes
                    // and values for the rest of the file. After the last newline nothing is
                    // erased.
                    std::size_t at = rnd(static_cast<std::uint32_t>(bytes.size()));
                    std::size_t nl = bytes.find('\n', at);
                    if (nl != std::string::npos) bytes.erase(at, nl - at + 1);
                    break;
                }
                default:
                    // Up to four bytes take any value from 0 to 255, so NUL bytes, stray line
                    // breaks and invalid UTF-8 all occur.
                    for (int k = 0; k < 4; ++k) bytes[rnd(static_cast<std::uint32_t>(bytes.size()))] = static_cast<char>(rnd(256));
            }
            try {
                // Only DxfError counts as a refusal; an exception of another type leaves the test
                // body and fails the test.
                dxf::Document doc = dxf::read_recover(bytes);
                (void)dxf::svg::render_modelspace(doc);
            } catch (const dxf::DxfError&) {
                // Refusing is fine; crashing or hanging is not.
            }
        }
    }
}

TEST(DxfReader, HostileInputIsBounded) {
    // Too large.
    std::string huge(40u << 20, ' ');
    // The text is 40 MiB of blanks without a single tag. Getting LimitError, rather than a
    // complaint about the structure, shows that the size is judged before the content.
    EXPECT_THROW(dxf::read(huge), dxf::LimitError);
    EXPECT_THROW(dxf::read_recover(huge), dxf::LimitError);

    // Too many entities for the caps (small caps keep the test fast).
    dxf::ReadLimits limits;
    limits.max_entities = 1000;
    std::string many;
    for (int i = 0; i < 1001; ++i) many += "0\nPOINT\n10\n1\n";
    EXPECT_THROW(dxf::read(entities_file(many), limits), dxf::LimitError);

    // Resetting to the defaults leaves one tightened cap at a time, so each LimitError can be
    // traced to the limit under test.
    limits = {};
    limits.max_vertices = 100;
    std::string poly = "0\nLWPOLYLINE\n";
    // All 101 vertices sit in a single entity, so the entity cap cannot be what stops this.
    for (int i = 0; i < 101; ++i) poly += "10\n1\n20\n2\n";
    EXPECT_THROW(dxf::read(entities_file(poly), limits), dxf::LimitError);

    limits = {};
    limits.max_table_entries = 50;
    std::string layers = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n";
    // The names differ, so 51 entries exceed the cap of 50 whether or not duplicates would be
    // merged.
    for (int i = 0; i < 51; ++i) layers += "0\nLAYER\n2\nL" + std::to_string(i) + "\n";
    layers += "0\nENDTAB\n0\nENDSEC\n0\nEOF\n";
    EXPECT_THROW(dxf::read(layers, limits), dxf::LimitError);

    // A block that refers to itself and a chain of 500 nested blocks read without recursion.
    std::string blocks = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nSELF\n0\nINSERT\n2\nSELF\n0\nENDBLK\n";
    // B0 inserts B1 and so on up to B499, which inserts B500, a block that is not defined. Reading
    // must accept such a reference too.
    for (int i = 0; i < 500; ++i)
        blocks += "0\nBLOCK\n2\nB" + std::to_string(i) + "\n0\nINSERT\n2\nB" + std::to_string(i + 1) + "\n0\nENDBLK\n";
    blocks += "0\nENDSEC\n0\nEOF\n";
    dxf::Document doc = dxf::read(blocks);
    // SELF and B0 to B499 make 501; the merely referenced B500 gets no entry.
    EXPECT_EQ(doc.blocks().size(), 501u);
}

}  // namespace
