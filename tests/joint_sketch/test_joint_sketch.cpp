// Joint sketch API logic: query parameters, the SVG post-processing, rendering of engine
// drawings and the import of replacement drawings.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"
#include "backend/http/errors.hpp"
#include "backend/joint_sketch/joint_sketch.hpp"
#include "dxf/model/document.hpp"
#include "joint_design_engine/engine.hpp"

namespace js = tavrin::joint_sketch;

namespace {

// Runs the joint sketch functions directly in the process, from query parameters to finished SVG.
// Range parsing and parameter collection feed numbers and texts to the engine, build_joint_doc
// turns them into a DXF document, and render_joint_svg draws that document with a padded, scalable
// viewBox. Imported files either take the same drawing route or come back as data URLs. The
// helpers above the fixture load sample drawings, pick the viewBox out of an SVG and turn a thrown
// HTTP error into text that can be compared. The fixture sets the base directory once, before the
// first test of the suite runs.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_FIXTURES) + "/dxf/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns the content of the first viewBox attribute, or an empty string when there is none, so a
// missing attribute shows up as a failed comparison and not as an exception.
std::string viewbox(const std::string& svg) {
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("viewBox=\"([^\"]*)\""))) return "";
    return m[1];
}

// Runs fn and returns the detail of the HttpError it throws. Without an error the result is "(no
// error)" and *status is left alone, so callers must initialise it. Other exception types are not
// caught here and fail the calling test, as would a detail that is not a JSON string.
std::string http_detail(const std::function<void()>& fn, int* status = nullptr) {
    try {
        fn();
    } catch (const tavrin::http::HttpError& e) {
        if (status) *status = e.status;
        return e.detail.get<std::string>();
    }
    return "(no error)";
}

class JointSketch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tavrin::paths::set_base_dir(TAVRIN_SOURCE_ROOT); }
};

TEST_F(JointSketch, ParseRange) {
    struct Case {
        const char* in;
        bool range;
        double mid;
        const char* text;
    };
    // Accepted ranges keep their text as typed, with comma, en dash and inner blanks; just the
    // outer blanks go. For " 1,5 – 2,5 " the commas count as decimal marks, giving (1.5 + 2.5) / 2
    // = 2.0. The dash is written as its UTF-8 bytes.
    const Case cases[] = {
        {"2-4", true, 3.0, "2-4"},
        {" 1,5 \xE2\x80\x93 2,5 ", true, 2.0, "1,5 \xE2\x80\x93 2,5"},
        {"8 - 12", true, 10.0, "8 - 12"},
        {"0.5-1.5", true, 1.0, "0.5-1.5"},
        {"-2-4", false, 0, ""},   // must start with a digit
        {"2-", false, 0, ""},
        {"2.5", false, 0, ""},
        {"2.-4", false, 0, ""},   // a decimal mark needs digits after it
        {"2-4-6", false, 0, ""},
        {"2 4", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = js::parse_range(c.in);
        ASSERT_EQ(r.has_value(), c.range);
        // For refused inputs mid and text are mere fillers, and r holds no value to dereference.
        if (!r) continue;
        EXPECT_DOUBLE_EQ(r->midpoint, c.mid);
        EXPECT_EQ(r->text, c.text);
    }
}

TEST_F(JointSketch, CollectParamsInQueryOrder) {
    // Mixes the cases on purpose: keys that select the joint or the view (design_type, component1,
    // zoom, rotation, display_dimensions), a range, a decimal comma, an exponent, plain text and
    // texts that merely resemble numbers.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"design_type", "ButtWeld"}, {"gap", "2-4"},      {"thickness", "2,5"}, {"zoom", "2"},
        {"c1_face", "abc"},          {"rotation", "90"},  {"face", "-2-4"},     {"angle", "1e1"},
        {"component1", "Y"},         {"display_dimensions", "false"},           {"width", "inf"},
    };
    tavrin::joint::ParamMap p = js::collect_params(items);
    std::vector<std::string> keys;
    for (const auto& [k, v] : p) keys.push_back(k);
    // Selection and view keys are gone, the rest keep their query order, and the range adds a
    // second entry, gap_text, right behind gap.
    EXPECT_EQ(keys, (std::vector<std::string>{"gap", "gap_text", "thickness", "c1_face", "face", "angle", "width"}));
    EXPECT_EQ(std::get<double>(*p.find("gap")), 3.0);
    EXPECT_EQ(std::get<std::string>(*p.find("gap_text")), "2-4");
    EXPECT_EQ(std::get<double>(*p.find("thickness")), 2.5);
    EXPECT_EQ(std::get<std::string>(*p.find("c1_face")), "abc");
    // The leading minus rules out a range and the second one rules out a number, so the value
    // stays text.
    EXPECT_EQ(std::get<std::string>(*p.find("face")), "-2-4");
    EXPECT_EQ(std::get<double>(*p.find("angle")), 10.0);
    EXPECT_EQ(std::get<std::string>(*p.find("width")), "inf");  // no infinite geometry
}

TEST_F(JointSketch, PostprocessingMakesTheSvgScalableTransparentAndPadded) {
    const std::string in =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"50mm\" viewBox=\"0 -40 100 50\">"
        "<rect class=\"C1\" x=\"0\" y=\"-40\" width=\"100\" height=\"50\" fill=\"#FFFFFF\"/>"
        "<path class=\"C4\" d=\"M0 0h1\" fill=\"none\"/>"
        "<rect width=\"1\" height=\"1\" fill=\"#FFFFFF\"/></svg>";
    // The padding is 5 % of the longer side, here 0.05 × 100 = 5 all round: the origin moves from
    // 0 -40 to -5 -45 and the size grows by 10 to 110 × 60. The fixed millimetre size and the
    // background rectangle go, while the small rectangle of the same fill stays, so colour alone
    // must not decide what is removed.
    EXPECT_EQ(js::postprocess_svg(in),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-5 -45 110 60\">"
              "<path class=\"C4\" d=\"M0 0h1\" fill=\"none\"/>"
              "<rect width=\"1\" height=\"1\" fill=\"#FFFFFF\"/></svg>");
    // Rounded outward on a grid that fits the drawing's size, so that nothing is cut off and
    // a small drawing (metres, inches) keeps its shape.
    for (const auto& [box, padded] : std::vector<std::pair<std::string, std::string>>{
             {"1 2 10 10", "0.5 1.5 11 11"},                // p = 0.5 kept, not rounded to even
             {"0.123 0 37.7 10", "-1.8 -1.9 41.6 13.8"},    // outward: -1.762 → -1.8, 39.708 → 39.8
             {"-3.2 -0.6 3.6 1.2", "-3.38 -0.78 3.96 1.56"},  // a survey drawing in metres
             {"0 0 1200 300", "-60 -60 1320 420"},
             {"0 0 inf 1", "0 0 inf 1"}}) {
        // In the second case the padding is 1.885, so top and bottom land on -1.885 and 11.885,
        // round outward to -1.9 and 11.9, and give the height 13.8. The survey box needs a finer
        // grid: its padding of 0.18 survives exactly, where steps of 0.1 would distort it. A box
        // with an infinite size comes back unchanged.
        EXPECT_EQ(viewbox(js::postprocess_svg("<svg viewBox=\"" + box + "\"></svg>")), padded) << box;
    }
    // A viewBox without four numbers stays as it is.
    EXPECT_EQ(viewbox(js::postprocess_svg("<svg viewBox=\"0 0 10\"></svg>")), "0 0 10");
}

TEST_F(JointSketch, EmptyModelSpaceAnswersThePlaceholder) {
    dxf::Document doc;
    // The block has a line, but nothing in model space inserts it, so its content must not count
    // as something to draw.
    doc.new_block("Unused").add_line({0, 0}, {1, 1});
    const std::string svg = js::render_joint_svg(doc);
    EXPECT_EQ(svg, js::EMPTY_DXF_SVG);
    EXPECT_EQ(viewbox(svg), "0 0 100 100");
    EXPECT_NE(svg.find(">Empty DXF</text>"), std::string::npos);
}

TEST_F(JointSketch, DefaultFilletJointRendersWithDimensionClasses) {
    dxf::Document doc = js::build_joint_doc("FilletWeld", "Plate", "I", {}, true);
    const std::string svg = js::render_joint_svg(doc);
    // By the time the sketch is drawn each text style points to the bundled font. The DXF
    // download, in contrast, still names Arial.ttf.
    for (const auto& style : doc.text_styles) EXPECT_EQ(style.font, "DejaVuSans.ttf");
    // rfind with position 0 can match only at the very start, which makes this a prefix test. It
    // also proves that no width or height stands between the namespace and the viewBox.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"", 0), 0u) << svg.substr(0, 120);
    EXPECT_EQ(svg.find("<rect"), std::string::npos);
    EXPECT_EQ(svg.find("mm\""), std::string::npos);
    // Four plain decimal numbers, each with an optional minus; exponents or "inf" would not match.
    EXPECT_TRUE(std::regex_match(viewbox(svg), std::regex("(-?\\d+(\\.\\d+)? ?){4}"))) << viewbox(svg);
    EXPECT_NE(svg.find("class=\"C2\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"C3\""), std::string::npos);

    // The same joint without dimensions: classes C2 and C3 must vanish with them, which ties both
    // classes to the dimension drawing.
    dxf::Document plain = js::build_joint_doc("FilletWeld", "Plate", "I", {}, false);
    const std::string plain_svg = js::render_joint_svg(plain);
    EXPECT_EQ(plain_svg.find("class=\"C2\""), std::string::npos);
    EXPECT_EQ(plain_svg.find("class=\"C3\""), std::string::npos);
    EXPECT_NE(plain_svg.find("fill=\"#000\""), std::string::npos);  // the component numbers
}

TEST_F(JointSketch, DivisionByZeroInTheDimensionsIsRetriedWithoutThem) {
    // A plate of thickness 0 has a thickness dimension of zero length.
    const tavrin::joint::ParamMap params{{"thickness", 0.0}};
    // Called directly, the engine lets the exception through. This shows that the success of the
    // next call comes from build_joint_doc and not from the engine.
    EXPECT_THROW(tavrin::joint::generate_joint_dxf_doc("FilletWeld", "Plate", "I", params, true), dxf::DivisionByZero);
    dxf::Document doc = js::build_joint_doc("FilletWeld", "Plate", "I", params, true);
    const std::string svg = js::render_joint_svg(doc);
    EXPECT_NE(svg.find("<path"), std::string::npos);
    // Dimensions were requested, yet the retry leaves them out and still returns the joint itself.
    EXPECT_EQ(svg.find("class=\"C2\""), std::string::npos);
    EXPECT_EQ(svg.find("class=\"C3\""), std::string::npos);
}

TEST_F(JointSketch, EngineFailuresOtherThanDivisionByZeroPropagate) {
    // The retry must not hide other errors, such as an unknown design or a text where a number is
    // needed. collect_params passes unparsable values on as text, so the second case can come
    // straight from a query.
    EXPECT_ANY_THROW(js::build_joint_doc("NoSuchWeld", "Plate", "I", {}, true));
    EXPECT_ANY_THROW(js::build_joint_doc("FilletWeld", "Plate", "I", {{"thickness", std::string("abc")}}, true));
}

TEST_F(JointSketch, ImportsImagesAsDataUrls) {
    struct Case {
        const char* name;
        const char* prefix;
    };
    const Case cases[] = {
        {"sketch.JPG", "data:image/jpeg;base64,"},
        {"a.b.png", "data:image/png;base64,"},
        {"x.jpeg", "data:image/jpeg;base64,"},
        {"scan.bmp", "data:image/bmp;base64,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit length 6 keeps the zero byte and the x behind it, where a plain C string
        // would end after PNG. Six bytes make exactly eight base64 characters without padding. All
        // names get the same bytes, so the type in the prefix follows from the last extension
        // alone, whatever its case.
        auto out = js::import_drawing(c.name, std::string("\x89PNG\0x", 6));
        EXPECT_EQ(out["image_data_url"], std::string(c.prefix) + "iVBORwB4");
        EXPECT_EQ(out["mode"], "custom_image");
        // The result is ordered JSON, so begin() is the first key inserted.
        EXPECT_EQ(out.begin().key(), "image_data_url");
    }
}

TEST_F(JointSketch, ImportRefusals) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* detail;  // regex
    };
    // The extension is whatever follows the last dot, in lower case; a name without a dot counts
    // as a whole, hence ".readme", and an empty name leaves just the dot. The two broken drawings
    // fail at different stages: "hello" has no DXF structure and ends in recovery, while the file
    // with "abc" as a coordinate is well formed and fails on the value. The last case is 40 × 2^20
    // bytes, refused for its size.
    const Case cases[] = {
        {"sketch.gif", "GIF89a", "Unsupported file format: \\.gif\\. Use DXF, BMP, PNG, or JPG\\."},
        {"", "x", "Unsupported file format: \\.\\. Use DXF, BMP, PNG, or JPG\\."},
        {"README", "x", "Unsupported file format: \\.readme\\. Use DXF, BMP, PNG, or JPG\\."},
        {"junk.dxf", "hello", "Failed to read DXF \\(recover\\): .+"},
        {"bad.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nabc\n0\nENDSEC\n0\nEOF\n",
         "Failed to read DXF: Invalid value \"abc\" for group code 10.*"},
        {"huge.dxf", std::string(40u << 20, '0'), "Failed to read DXF: .*too large.*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 0 makes the status check fail if nothing is thrown.
        int status = 0;
        std::string detail = http_detail([&] { js::import_drawing(c.name, c.bytes); }, &status);
        EXPECT_EQ(status, 400);
        // regex_match has to cover the whole detail, so open endings are spelled out as ".*" or
        // ".+".
        EXPECT_TRUE(std::regex_match(detail, std::regex(c.detail))) << detail;
    }
}

TEST_F(JointSketch, ImportsDxfDrawings) {
    // Latin-1 bytes are decoded as Latin-1 and read strictly.
    const std::string latin = fixture("latin1_umlauts.dxf");
    auto out = js::import_drawing("Naht.DXF", latin);
    ASSERT_TRUE(out.contains("svg"));
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"svg", "base64_data", "mode"}));
    EXPECT_EQ(out["mode"], "custom_dxf");
    // The returned data is the uploaded file byte for byte, in its original encoding, not the
    // decoded text.
    EXPECT_EQ(out["base64_data"], tavrin::core::base64_encode(latin));
    const std::string svg = out["svg"];
    EXPECT_NE(svg.find("<path class=\"C4\""), std::string::npos);
    EXPECT_EQ(svg.find("<rect"), std::string::npos);

    // A survey drawing in metres (3.6 × 1.2 crossing zero) keeps its shape and every edge.
    auto survey = js::import_drawing("s.dxf", fixture("survey_metres.dxf"));
    // 5 % of 3.6 is 0.18, taken off both origin values and added twice to both sizes.
    EXPECT_EQ(viewbox(survey["svg"]), "-3.38 -0.78 3.96 1.56");

    // A damaged file is recovered.
    auto damaged = js::import_drawing("d.dxf", fixture("damaged_section.dxf"));
    EXPECT_EQ(damaged["mode"], "custom_dxf");
    // Extents 0 -7 10 7 padded by 0.5 on every side, nothing cut off.
    EXPECT_EQ(viewbox(damaged["svg"]), "-0.5 -7.5 11 8");
}

TEST_F(JointSketch, ReimportedJointDxfDrawsLikeTheParametricJoint) {
    // The DXF download, uploaded again, shows the same picture as the parametric joint.
    const tavrin::joint::ParamMap params{{"gap", 3.0}, {"gap_text", std::string("2-4")}};
    // The parameters have the form collect_params gives for gap=2-4: the midpoint for the geometry
    // and the typed text for the label. Both must survive the way through the file.
    const std::string bytes = tavrin::joint::generate_joint_dxf("ButtWeld", "Y", "U", params, true);
    dxf::Document doc = js::build_joint_doc("ButtWeld", "Y", "U", params, true);
    // DXF files store lineweights as the standard values (0.10 mm is written as 0.09 mm), so
    // only the stroke widths may differ.
    auto without_widths = [](const std::string& svg) {
        // The leading space keeps the pattern to whole attributes and removes the separator with
        // them, so both SVGs stay comparable character by character.
        return std::regex_replace(svg, std::regex(" stroke-width=\"[^\"]*\""), "");
    };
    const std::string reimported = js::import_drawing("joint_design.dxf", bytes)["svg"];
    EXPECT_EQ(without_widths(reimported), without_widths(js::render_joint_svg(doc)));
}

TEST_F(JointSketch, MetaListsEveryDesignWithItsCombinations) {
    auto meta = js::joint_meta();
    std::vector<std::string> designs;
    for (auto it = meta.begin(); it != meta.end(); ++it) designs.push_back(it.key());
    // Key order is part of the check, since the JSON keeps insertion order.
    EXPECT_EQ(designs, (std::vector<std::string>{"ButtWeld", "FilletWeld", "CornerWeld", "OverlapWeld", "FlangedWeld"}));
    EXPECT_EQ(meta["FlangedWeld"]["combinations"], nlohmann::ordered_json::parse(R"([["FlangedPlate","FlangedPlate"]])"));
    EXPECT_EQ(meta["ButtWeld"]["combinations"][0], nlohmann::ordered_json::parse(R"(["I","I"])"));
}

}  // namespace
