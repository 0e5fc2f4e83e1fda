// Document model: tables, blocks, layouts and value semantics.
#include <gtest/gtest.h>

#include <cmath>

#include "dxf/model/document.hpp"

namespace {

TEST(DxfModel, NewDocumentHasTheStandardTables) {
    dxf::Document doc = dxf::new_document_r2010();
    EXPECT_EQ(doc.header.get_string("$ACADVER"), "AC1024");
    EXPECT_NE(doc.find_layer("0"), nullptr);
    for (const char* lt : {"ByBlock", "ByLayer", "Continuous"})
        EXPECT_NE(doc.find_linetype(lt), nullptr) << lt;
    EXPECT_EQ(doc.text_style("standard").name, "Standard");  // lookups ignore case
    EXPECT_TRUE(doc.modelspace().is_model_space());
    EXPECT_TRUE(doc.modelspace().empty());
    EXPECT_TRUE(doc.blocks().empty());
}

TEST(DxfModel, DimStyleVariablesByName) {
    dxf::Document doc;
    auto& st = doc.dimstyle("Standard");
    st.set("DIMTXT", 1.5);
    // Set in lower case here and read back in upper case below: names ignore case, and an integer
    // variable is read as a double.
    st.set("dimtih", 1);
    EXPECT_DOUBLE_EQ(st.get("DIMTXT"), 1.5);
    EXPECT_DOUBLE_EQ(st.get("DIMTIH"), 1.0);
    st.set("DIMLWD", 10.4);  // integer variable: rounded
    EXPECT_DOUBLE_EQ(st.get("DIMLWD"), 10.0);
    // An unknown name and a NaN value both raise std::invalid_argument, not DxfError.
    EXPECT_THROW(st.get("DIMNOPE"), std::invalid_argument);
    EXPECT_THROW(st.set("DIMASZ", std::nan("")), std::invalid_argument);
}

TEST(DxfModel, TableAndBlockErrors) {
    dxf::Document doc;
    doc.add_layer("Geometry", 7, 60);
    EXPECT_THROW(doc.add_layer("GEOMETRY"), dxf::DxfError);
    EXPECT_THROW(doc.add_layer("bad/name"), dxf::DxfError);
    // The layer name is unused and -3 is DXF's default lineweight, which leaves the linetype name
    // as the reason for the error.
    EXPECT_THROW(doc.add_layer("L", 7, -3, "NoSuchLinetype"), dxf::DxfError);
    doc.new_block("Part1");
    EXPECT_THROW(doc.new_block("part1"), dxf::DxfError);
    EXPECT_THROW(doc.new_block("*Model_Space"), dxf::DxfError);
    EXPECT_THROW(doc.modelspace().add_blockref("Missing", {0, 0}), dxf::DxfError);
    EXPECT_THROW(doc.block("Missing"), dxf::DxfError);
    // A missing style name is a DxfError, while the unknown override variable below is a
    // std::invalid_argument, as it is when set or read on a style.
    EXPECT_THROW(doc.modelspace().add_aligned_dim({0, 0}, {1, 0}, 1, {.dimstyle = "Nope"}),
                 dxf::DxfError);
    EXPECT_THROW(doc.modelspace().add_aligned_dim({0, 0}, {1, 0}, 1,
                                                  {.overrides = {{"DIMXYZ", 1.0}}}),
                 std::invalid_argument);
}

TEST(DxfModel, ReferencesStayValidAndCopiesAreIndependent) {
    dxf::Document doc;
    auto& msp = doc.modelspace();
    // Written through again after a thousand appends, so entity storage must not relocate its
    // elements as it grows.
    dxf::Entity& first = msp.add_line({0, 0}, {1, 1});
    for (int i = 0; i < 1000; ++i) msp.add_point({double(i), 0});
    first.layer = "0";
    EXPECT_EQ(first.get<dxf::Line>()->end, (dxf::Vec2{1, 1}));

    auto& blk = doc.new_block("B");
    blk.add_circle({0, 0}, 2);
    dxf::Document copy = doc;
    // The copy was taken with one circle in B. A second one added here must not show up in the
    // original.
    copy.block("B").add_circle({1, 1}, 1);
    EXPECT_EQ(doc.block("B").size(), 1u);
    EXPECT_EQ(copy.block("B").size(), 2u);

    // A moved document still renders dimensions into its own blocks.
    dxf::Document moved = std::move(copy);
    auto dim = moved.modelspace().add_aligned_dim({0, 0}, {10, 0}, 5);
    dim.render();
    // The block must land in the document that now holds the entity, not in the moved-from one.
    EXPECT_NE(moved.find_block(dim.dimension().block), nullptr);
    EXPECT_EQ(doc.find_block(dim.dimension().block), nullptr);
}

TEST(DxfModel, TextPlacementSetsAlignmentCodes) {
    dxf::Document doc;
    auto* t = doc.modelspace().add_text("1", {3, 4}, 5, 0, dxf::TextAlign::MiddleCenter)
                  .get<dxf::Text>();
    // MiddleCenter splits into horizontal 1 (centre) and vertical 2 (middle). The given point must
    // be in align_point, which DXF readers use for such text.
    EXPECT_EQ(t->halign, 1);
    EXPECT_EQ(t->valign, 2);
    EXPECT_EQ(t->align_point, (dxf::Vec2{3, 4}));
}

}  // namespace
