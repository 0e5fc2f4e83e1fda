// Joint and weld-sequence drawings for the PDFs: rotation/zoom, canvas mapping, display box,
// dimension stripping, print size, and the assembly of both drawings.
#include <gtest/gtest.h>

#include "backend/pdf_export/sketch_embedding.hpp"
#include "dxf/model/document.hpp"

using namespace tavrin::pdf;

namespace {

// The centre of this viewBox is (100, 50), which is where the rotate and translate numbers
// expected below come from. A single path keeps the content short enough to compare the whole
// output text.
const std::string kSvg200x100 =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><path class="C1" d="M0 0L200 100"/></svg>)";

// A joint drawing as the sketch renderer writes it: geometry, dimension texts (C2) and
// dimension lines (C3).
const std::string kCustomDxf =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20">)"
    R"(<path class="C1" d="M0 0 L40 0"/><path class="C2" d="M1 1 L2 2"/>)"
    R"(<path d="M3 3" class="C3" stroke="red"/><path class="C2x" d="M4 4"/></svg>)";

// The renderer set through set_joint_svg_renderer stays in place after the call, so a test that
// sets one must reset it on leaving. The destructor also runs when an ASSERT returns early.
// Without it a later test could call a lambda whose captured references are gone.
struct RendererGuard {
    ~RendererGuard() { set_joint_svg_renderer({}); }
};

}  // namespace

// Both settings act about the viewBox centre. The rotation is written first, which in SVG makes it
// the outer step, applied after the zoom. A rotation of 0 or a zoom of 1 adds no term. The centre
// is printed with a decimal, 100.0, while the configured numbers keep their form, so 2 stays 2.
TEST(SketchTransforms, RotationAndZoom) {
    struct Case { Json cfg; std::string transform; };
    const std::vector<Case> cases = {
        {{{"rotation", 90}, {"zoom", 1}}, "rotate(90 100.0 50.0)"},
        {{{"rotation", 0}, {"zoom", 2}}, "translate(100.0 50.0) scale(2) translate(-100.0 -50.0)"},
        {{{"rotation", 45.5}, {"zoom", 0.5}},
         "rotate(45.5 100.0 50.0) translate(100.0 50.0) scale(0.5) translate(-100.0 -50.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg.dump());
        // The whole text is compared because the root tag has to stay as it was and the content
        // has to end up inside one group.
        std::string out = apply_svg_rotation_zoom(kSvg200x100, c.cfg);
        EXPECT_EQ(out, R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><g transform=")" +
                           c.transform + R"("><path class="C1" d="M0 0L200 100"/></g></svg>)");
    }
    // Nothing to do: the text comes back unchanged.
    for (const Json& cfg : {Json{{"rotation", 0}, {"zoom", 1}}, Json::object(),
                            Json{{"zoom", 0}}, Json{{"zoom", nullptr}}}) {
        // A zoom of 0 or null counts as no zoom; written out as scale(0) it would make the drawing
        // vanish.
        EXPECT_EQ(apply_svg_rotation_zoom(kSvg200x100, cfg), kSvg200x100) << cfg.dump();
    }
    // No viewBox, or one with another count of parts: about (50, 50).
    EXPECT_NE(apply_svg_rotation_zoom("<svg><path/></svg>", Json{{"rotation", 45}})
                  .find(R"~(<g transform="rotate(45 50.0 50.0)">)~"),
              std::string::npos);
    EXPECT_NE(apply_svg_rotation_zoom(R"(<svg viewBox="0 0 10"></svg>)", Json{{"rotation", 45}})
                  .find("rotate(45 50.0 50.0)"),
              std::string::npos);
    // Four parts of which one is not a number throw. The fallback to (50, 50) is for a missing
    // viewBox or a wrong count.
    EXPECT_THROW(apply_svg_rotation_zoom(R"(<svg viewBox="0 0 a 10"></svg>)", Json{{"rotation", 45}}),
                 std::invalid_argument);
}

TEST(SketchTransforms, CanvasToViewBox) {
    // The canvas has its centre at (100, 100) and its 200 units are laid over the larger side of
    // the viewBox. Here that gives 400 / 200 = 2.0, and the target centre is 10 + 400 / 2 = 210
    // and 20 + 100 / 2 = 70.
    EXPECT_EQ(canvas_to_viewbox_transform("10 20 400 100"),
              "translate(210.0, 70.0) scale(2.0) translate(-100, -100)");
    EXPECT_EQ(canvas_to_viewbox_transform("0 0 100 50"),
              "translate(50.0, 25.0) scale(0.5) translate(-100, -100)");
    // Without four parts, or with a side that is zero or negative, there is no usable scale, and
    // the result is an empty string.
    for (const char* vb : {"0 0 100", "0 0 0 100", "0 0 100 -5", ""})
        EXPECT_EQ(canvas_to_viewbox_transform(vb), "") << vb;
    EXPECT_THROW(canvas_to_viewbox_transform("0 0 x 1"), std::invalid_argument);
}

TEST(SketchTransforms, DisplayBoxGrowsToTheSegments) {
    // Label at the centre, path inside: the viewBox padded by 5 % of its larger side.
    Json inside = Json::parse(R"([{"path": "M 60 60 L 140 140", "labelPosX": 100, "labelPosY": 100}])");
    // With k = 200 / 200 = 1 the canvas point (60, 60) lands at (60, 10) and (140, 140) at (140,
    // 90), both inside the box. Only the pad of 10 is added on each side, giving 220 by 120.
    EXPECT_EQ(expand_viewbox_for_segments("0 0 200 100", inside), "-10.0 -10.0 220.0 120.0");
    // A cap above the groove reaches canvas y 0, i.e. viewBox y -50 (k = 1). Path letters are
    // not read: the arc's radii and flags count as points too.
    Json cap = Json::parse(R"([{"path": "M100,0 A 5 5 0 0 1 100 0 7", "labelPosX": 100}])");
    // Canvas y 0 maps to 0 - 100 + 50 = -50, so the box is 200 by 150 before padding. The larger
    // side is still 200, hence a pad of 10, y -60 and height 170.
    EXPECT_EQ(expand_viewbox_for_segments("0 0 200 100", cap), "-10.0 -60.0 220.0 170.0");
    Json wide = Json::parse(R"([{"path": "M -100 100 L 300 100 9"}])");
    // Both points lie on the middle line, so only the width grows, to -100 up to 300. The pad
    // follows the grown box: 5 % of 400 is 20. The last 9 has no partner and is ignored.
    EXPECT_EQ(expand_viewbox_for_segments("0 0 200 100", wide), "-120.0 -20.0 440.0 140.0");
    // Absent label coordinates count at the centre; junk pairs are skipped.
    Json junk = Json::parse(R"([{"path": "M - 5 L 1.2.3 4"}])");
    // "-" and "1.2.3" are not numbers, yet they do not throw as a bad viewBox part does. The box
    // gets its pad of 5 and nothing else.
    EXPECT_EQ(expand_viewbox_for_segments("0 0 100 100", junk), "-5.0 -5.0 110.0 110.0");
    // Not four positive parts: unchanged.
    EXPECT_EQ(expand_viewbox_for_segments("0 0 0 10", inside), "0 0 0 10");
}

TEST(SketchTransforms, StripDimensionPaths) {
    // Cutting after the first '>' removes the opening svg tag and leaves the closing one in. This
    // relies on the root's attribute values holding no '>'.
    std::string inner = kCustomDxf.substr(kCustomDxf.find('>') + 1);
    std::string stripped = strip_dimension_paths(inner);
    // The quote belongs to the search text: C2x is another class and has to stay.
    EXPECT_EQ(stripped.find("C2\""), std::string::npos);
    // This path has its class after d, so the match must not depend on the order of the
    // attributes.
    EXPECT_EQ(stripped.find("C3"), std::string::npos);
    EXPECT_NE(stripped.find(R"(<path class="C1" d="M0 0 L40 0"/>)"), std::string::npos);
    EXPECT_NE(stripped.find(R"(class="C2x")"), std::string::npos);
}

TEST(SketchTransforms, FitForPrint) {
    // The root loses its own size and its full-width style, and the fixed size is put in front.
    // The rect inside keeps its width and height, so the edit must stop at the end of the root
    // tag.
    EXPECT_EQ(fit_svg_for_pdf(R"(<svg xmlns="x" width="100" viewBox="0 0 1 1" height="50" style="width:100%;height:100%"><rect width="3" height="4"/></svg>)"),
              R"(<svg width="80mm" height="54mm" preserveAspectRatio="xMidYMid meet" xmlns="x" viewBox="0 0 1 1"><rect width="3" height="4"/></svg>)");
    // An existing preserveAspectRatio is kept; a style without width: 100% stays.
    EXPECT_EQ(fit_svg_for_pdf(R"(<svg preserveAspectRatio="none" width="1" style="color: red"></svg>)"),
              R"(<svg width="80mm" height="54mm" preserveAspectRatio="none" style="color: red"></svg>)");
    // A self-closing root keeps its slash, and a space after the colon does not hide the
    // full-width style.
    EXPECT_EQ(fit_svg_for_pdf(R"(<svg style="width: 100%"/>)"),
              R"(<svg width="80mm" height="54mm" preserveAspectRatio="xMidYMid meet"/>)");
}

TEST(SketchSequence, OverlayOverTheJointBackground) {
    // Sequence without a joint configuration: empty background in 0 0 100 100.
    Json rec = Json::parse(R"({"weld_sequence_config": {"segments": [
        {"path": "M 90 90 L 110 110", "label": "1", "labelPosX": 100, "labelPosY": 100},
        {"label": "<b>2</b>", "labelPosY": 50}]}})");
    // The second argument is a finished joint drawing to lay the sequence over; nullopt leaves the
    // background to the record itself.
    auto seq = generate_sequence_svg(rec, std::nullopt);
    ASSERT_TRUE(seq);
    // Searching backwards from position 0 is a prefix test. The viewBox value is left open because
    // it grows with the segments.
    EXPECT_EQ(seq->rfind(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox=")", 0), 0u);
    EXPECT_NE(seq->find(R"(style="width:100%;height:100%")"), std::string::npos);
    // The scale is 100 / 200 = 0.5, taken from the joint's own box and not from the grown display
    // box. Otherwise the overlay would shift against the joint whenever a label needed more room.
    EXPECT_NE(seq->find(R"~(<g transform="translate(50.0, 50.0) scale(0.5) translate(-100, -100)">)~"),
              std::string::npos);
    EXPECT_NE(seq->find(R"(<path d="M 90 90 L 110 110" fill="none" stroke="#C62828" stroke-width="1.2" stroke-linecap="round"/>)"),
              std::string::npos);
    // Circle and text are written in canvas units, at the label position as stored; the group's
    // transform brings them to size.
    EXPECT_NE(seq->find(R"(<circle cx="100.0" cy="100.0" r="6.75" fill="white" stroke="#C62828" stroke-width="0.5"/>)"),
              std::string::npos);
    // SVG places text by its baseline, so y lies 3.15 below the circle's centre to make the label
    // look centred.
    EXPECT_NE(seq->find(R"(<text x="100.0" y="103.15" text-anchor="middle" font-size="10.35" fill="#C62828" font-weight="bold">1</text>)"),
              std::string::npos);
    // A segment without path and label position: empty path, label at canvas (0, y); the label
    // text is data, never markup.
    EXPECT_NE(seq->find(R"(<path d="" )"), std::string::npos);
    EXPECT_NE(seq->find(R"(<circle cx="0.0" cy="50.0")"), std::string::npos);
    EXPECT_NE(seq->find("&lt;b&gt;2&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(seq->find("<b>"), std::string::npos);

    // Over a plain parametric joint: its viewBox and content.
    std::string plain = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><path class="C1" d="M0 0"/></svg>)";
    auto over = generate_sequence_svg(rec, plain);
    ASSERT_TRUE(over);
    // The background comes before the overlay group because SVG paints in document order; the
    // other way round the joint could cover the weld path.
    EXPECT_NE(over->find(R"(style="width:100%;height:100%"><path class="C1" d="M0 0"/><g transform="translate(100.0, 50.0) scale(1.0))"),
              std::string::npos);
}

TEST(SketchSequence, SourcesAndPrecedence) {
    // A custom-DXF joint: the background is the stored drawing without C2/C3 paths.
    Json rec = Json{{"joint_design_config", {{"mode", "custom_dxf"}, {"custom_data", kCustomDxf}}},
                    {"weld_sequence_config", Json::parse(R"({"segments": [{"label": "1"}]})")}};
    auto seq = generate_sequence_svg(rec, std::nullopt);
    ASSERT_TRUE(seq);
    EXPECT_NE(seq->find(R"(class="C1")"), std::string::npos);
    EXPECT_EQ(seq->find(R"(class="C2")"), std::string::npos);
    EXPECT_EQ(seq->find(R"(class="C3")"), std::string::npos);
    // The stored drawing's viewBox sets the overlay: 40 / 200 = 0.2 about the centre (20, 10).
    EXPECT_NE(seq->find("translate(20.0, 10.0) scale(0.2)"), std::string::npos);
    // ... while the joint box keeps the dimensions.
    auto joint = generate_joint_svg(rec);
    ASSERT_TRUE(joint);
    EXPECT_NE(joint->find(R"(class="C2")"), std::string::npos);

    // No segments: the background alone, in its own viewBox.
    Json bg_only = rec;
    bg_only["weld_sequence_config"] = Json{{"segments", Json::array()}, {"pldx_canvas_size", 200}};
    auto bg = generate_sequence_svg(bg_only, std::nullopt);
    ASSERT_TRUE(bg);
    // With no segments to make room for, the box is not padded.
    EXPECT_NE(bg->find(R"(viewBox="0 0 40 20")"), std::string::npos);
    EXPECT_EQ(bg->find("<g"), std::string::npos);
    // Nothing at all: null.
    EXPECT_FALSE((generate_sequence_svg(Json{{"weld_sequence_config", {{"segments", Json::array()}}}},
                                         std::nullopt)));
    // An empty configuration, like a record without one, gives an empty optional and no exception.
    EXPECT_FALSE((generate_sequence_svg(Json{{"weld_sequence_config", Json::object()}}, std::nullopt)));
    EXPECT_FALSE(generate_sequence_svg(Json::object(), std::nullopt));

    // custom_image before custom_svg before segments.
    Json seqcfg = Json::parse(R"({"custom_image": "data:image/png;base64,AAAA", "custom_svg": "<svg/>",
                                  "segments": [{"label": "1"}]})");
    EXPECT_EQ(*generate_sequence_svg(Json{{"weld_sequence_config", seqcfg}}, std::nullopt),
              R"(<img src="data:image/png;base64,AAAA" style="max-width:100%;max-height:100%;object-fit:contain" />)");
    // An empty string counts as absent, so the choice moves on to the next source.
    seqcfg["custom_image"] = "";
    EXPECT_EQ(*generate_sequence_svg(Json{{"weld_sequence_config", seqcfg}}, std::nullopt), "<svg/>");
}

TEST(SketchJoint, ModesAndParameters) {
    RendererGuard guard;
    // Nothing configured, a mode without its data and an unknown mode with data all end in an
    // empty optional, not in an exception.
    EXPECT_FALSE(generate_joint_svg(Json::object()));
    EXPECT_FALSE(generate_joint_svg(Json{{"joint_design_config", Json::object()}}));
    EXPECT_FALSE(generate_joint_svg(Json{{"joint_design_config", {{"mode", "custom_dxf"}}}}));
    EXPECT_FALSE(generate_joint_svg(Json{{"joint_design_config", {{"mode", "other"}, {"custom_data", "<svg/>"}}}}));
    EXPECT_FALSE(generate_joint_svg(Json{{"joint_design_config", {{"mode", "parametric"}}}}));
    EXPECT_EQ(*generate_joint_svg(Json{{"joint_design_config",
                                         {{"mode", "custom_image"}, {"custom_data", "data:image/jpeg;base64,/9j/"}}}}),
              R"(<img src="data:image/jpeg;base64,/9j/" style="max-width:100%;max-height:100%;object-fit:contain" />)");
    // Only inline images: anything that names a place to fetch from draws nothing.
    EXPECT_FALSE(generate_joint_svg(Json{{"joint_design_config",
                                           {{"mode", "custom_image"}, {"custom_data", "http://x/a.png"}}}}));

    // Keeps the arguments of one renderer call, since the returned SVG does not show which
    // parameters were handed over.
    struct Call { std::string design, c1, c2; tavrin::joint::ParamMap params; bool dims; };
    std::vector<Call> calls;
    // The lambda writes to calls by reference, so it must not be called once the test has
    // returned; the guard sees to that.
    set_joint_svg_renderer([&](const std::string& d, const std::string& c1, const std::string& c2,
                               const tavrin::joint::ParamMap& p, bool dims) {
        calls.push_back({d, c1, c2, p, dims});
        return std::string("<svg viewBox=\"0 0 10 10\"></svg>");
    });
    // A range becomes its midpoint and keeps its source under the name plus _text: "8-12" gives (8
    // + 12) / 2 = 10. Decimal commas and an en dash are read too, so "1,5 – 2,5" gives 2.0. A
    // single number gets no text entry. What is neither, such as "abc" or "-2-4", stays a string.
    Json rec = Json::parse(R"({"joint_design_config": {"mode": "parametric", "design_type": "FilletWeld",
        "params": {"gap": "8-12", "face": "1,5 – 2,5", "thickness": "2,5", "angle": 30, "name": "abc",
                   "neg": "-2-4"}}})");
    ASSERT_TRUE(generate_joint_svg(rec, false));
    ASSERT_EQ(calls.size(), 1u);
    // The record names no component types, so these two are the defaults.
    EXPECT_EQ(calls[0].c1, "Plate");
    EXPECT_EQ(calls[0].c2, "I");
    EXPECT_FALSE(calls[0].dims);
    const auto& p = calls[0].params;
    // std::get throws when the entry holds another type, so these lines check the stored type
    // along with the value.
    EXPECT_EQ(std::get<double>(*p.find("gap")), 10.0);
    EXPECT_EQ(std::get<std::string>(*p.find("gap_text")), "8-12");
    EXPECT_EQ(std::get<double>(*p.find("face")), 2.0);
    EXPECT_EQ(std::get<std::string>(*p.find("face_text")), "1,5 – 2,5");
    EXPECT_EQ(std::get<double>(*p.find("thickness")), 2.5);
    EXPECT_EQ(std::get<double>(*p.find("angle")), 30.0);
    EXPECT_EQ(std::get<std::string>(*p.find("name")), "abc");
    EXPECT_EQ(std::get<std::string>(*p.find("neg")), "-2-4");
    EXPECT_FALSE(p.contains("thickness_text"));

    // A division by zero costs the dimensions only; any other failure the drawing.
    calls.clear();
    set_joint_svg_renderer([&](const std::string& d, const std::string& c1, const std::string& c2,
                               const tavrin::joint::ParamMap& p, bool dims) -> std::string {
        calls.push_back({d, c1, c2, p, dims});
        if (dims) throw dxf::DivisionByZero("zero-length dimension");
        return "<svg/>";
    });
    // Dimensions are on by default. The first call throws, the second is made with dimensions off,
    // and its drawing is returned.
    EXPECT_EQ(*generate_joint_svg(rec), "<svg/>");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].dims);
    EXPECT_FALSE(calls[1].dims);
    set_joint_svg_renderer([](auto&&...) -> std::string { throw std::invalid_argument("unknown design"); });
    EXPECT_FALSE(generate_joint_svg(rec));
}

TEST(SketchJoint, BothDrawingsShareRotationAfterTheOverlay) {
    RendererGuard guard;
    // Writing the C2 path only when dimensions are asked for lets the output show which setting
    // each drawing was rendered with.
    set_joint_svg_renderer([](const std::string&, const std::string&, const std::string&,
                              const tavrin::joint::ParamMap&, bool dims) {
        return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">)") +
               (dims ? R"(<path class="C2" d="M5 5"/>)" : "") + R"(<path class="C1" d="M0 0"/></svg>)";
    });
    Json rec = Json::parse(R"({"joint_design_config": {"mode": "parametric", "design_type": "ButtWeld",
                                 "component1_type": "Y", "component2_type": "Y", "rotation": 90},
                               "weld_sequence_config": {"segments": [{"label": "1", "labelPosX": 100,
                                 "labelPosY": 100, "path": "M 100 100"}]}})");
    SketchPair p = prepare_sketches(rec);
    ASSERT_TRUE(p.joint_svg && p.sequence_svg);
    EXPECT_EQ(p.joint_svg->rfind(R"(<svg width="80mm" height="54mm" preserveAspectRatio="xMidYMid meet")", 0), 0u);
    EXPECT_NE(p.joint_svg->find(R"~(<g transform="rotate(90 100.0 50.0)"><path class="C2")~"), std::string::npos);
    // The sequence is built in the unrotated joint box (overlay centre at its centre), then turned
    // about the centre of its own display box, so both boxes show the same orientation.
    EXPECT_EQ(p.sequence_svg->find(R"(class="C2")"), std::string::npos);
    EXPECT_NE(p.sequence_svg->find("translate(100.0, 50.0) scale(1.0) translate(-100, -100)"), std::string::npos);
    // The label and the path point sit at canvas (100, 100), the joint's centre, so the box gets
    // only its pad of 10.
    EXPECT_NE(p.sequence_svg->find(R"(viewBox="-10.0 -10.0 220.0 120.0")"), std::string::npos);
    // The display box has its centre at -10 + 220 / 2 = 100 and -10 + 120 / 2 = 50. It grew
    // evenly, so this equals the joint's centre; uneven growth would move it.
    EXPECT_NE(p.sequence_svg->find(R"~(<g transform="rotate(90 100.0 50.0)">)~"), std::string::npos);
    // The full-width style that generate_sequence_svg writes has to give way to the fixed print
    // size.
    EXPECT_EQ(p.sequence_svg->find("width:100%"), std::string::npos);

    // A stored drawing whose viewBox is not numeric fails the print.
    Json bad = Json{{"joint_design_config", {{"mode", "custom_dxf"}, {"rotation", 10},
                                             {"custom_data", R"(<svg viewBox="0 0 w h"></svg>)"}}}};
    // The rotation needs the viewBox centre, and "w" cannot be read as a number. Unlike a failing
    // renderer, which costs only the drawing, this exception reaches the caller.
    EXPECT_THROW(prepare_sketches(bad), std::invalid_argument);
}

TEST(SketchJoint, UploadedMarkupCannotRunOrFetch) {
    // Content to be removed stands beside a similar piece that must stay: a file image next to a
    // local reference, a style sheet with an import next to a plain one.
    const std::string hostile =
        R"~(<svg viewBox="0 0 1 1" onload="alert(1)"><script>alert(2)</script>)~"
        R"(<image href="file:///etc/passwd"/><image xlink:href="#local"/>)"
        R"(<foreignObject><iframe src="http://x"></iframe></foreignObject>)"
        R"(<style>.C1{stroke:#000}</style><style>@import url(http://x/a.css);</style>)"
        R"~(<path class="C1" d="M0 0" style="fill:url(http://x)"/></svg>)~";
    std::string clean = sanitize_svg(hostile);
    for (const char* gone : {"onload", "<script", "alert(2)", "/etc/passwd", "foreignObject",
                             "iframe", "@import", "url(http"})
        EXPECT_EQ(clean.find(gone), std::string::npos) << gone;
    // Removal works on whole units: the path loses its entire style attribute, not just the url in
    // it, and keeps its class and data.
    for (const char* kept : {R"(viewBox="0 0 1 1")", R"(xlink:href="#local")", ".C1{stroke:#000}",
                             R"(<path class="C1" d="M0 0"/>)"})
        EXPECT_NE(clean.find(kept), std::string::npos) << kept;
    // A stored drawing passes through sanitize_svg on its way out, so both results have to be
    // identical.
    Json rec = Json{{"joint_design_config", {{"mode", "custom_dxf"}, {"custom_data", hostile}}}};
    EXPECT_EQ(*generate_joint_svg(rec), clean);
}
