// The joint sketch endpoints against the real server.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;

namespace {

// Sends real HTTP requests to a test server and checks status codes, headers and bodies of the
// joint endpoints. Each test starts its own server and works through a client from server.admin(),
// as the endpoints refuse anonymous calls. The first test covers the generated outputs, SVG, DXF,
// metadata and vertices, with their query errors; the second uploads drawings and images. SVG
// content is judged by counting class names and searching for markers, not by comparing whole
// files.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_FIXTURES) + "/dxf/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts overlapping matches too, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(JointSketchApi, SvgDxfMetaAndVertices) {
    test::TestServer server;
    // Goes through the client that has not logged in, so the request must end in an error body and
    // not in a drawing.
    EXPECT_EQ(server.client().get("/api/joint-svg").json_body()["detail"], "Not authenticated");
    auto c = server.admin();

    auto svg = c.get("/api/joint-svg");
    ASSERT_EQ(svg.status, 200) << svg.body;
    EXPECT_NE(svg.header("Content-Type").find("image/svg+xml"), std::string::npos);
    EXPECT_EQ(svg.body.rfind("<svg", 0), 0u);  // no XML declaration
    EXPECT_GT(count(svg.body, "class=\"C2\""), 0u);  // the default fillet carries its dimensions
    EXPECT_GT(count(svg.body, "class=\"C3\""), 0u);
    std::smatch m;
    // Only the root tag is searched for a width, since elements inside the drawing may carry one.
    // The leading space in " width=" also keeps stroke-width from matching.
    ASSERT_TRUE(std::regex_search(svg.body, m, std::regex("<svg[^>]*>")));
    EXPECT_EQ(m.str().find(" width="), std::string::npos);

    auto bare = c.get("/api/joint-svg?display_dimensions=false");
    EXPECT_EQ(count(bare.body, "class=\"C2\""), 0u);
    EXPECT_EQ(count(bare.body, "class=\"C3\""), 0u);

    // A range draws its midpoint and prints the text as typed: the gap dimension of 2-4 differs
    // from the measured 3.
    auto ranged = c.get("/api/joint-svg?design_type=ButtWeld&component1=Y&component2=Y&gap=2-4");
    auto plain3 = c.get("/api/joint-svg?design_type=ButtWeld&component1=Y&component2=Y&gap=3");
    ASSERT_EQ(ranged.status, 200);
    EXPECT_NE(ranged.body, plain3.body);
    // A decimal comma makes one number, 2.5, and not a range.
    auto comma = c.get("/api/joint-svg?design_type=ButtWeld&component1=Y&component2=Y&gap=2,5");
    EXPECT_EQ(comma.status, 200);

    // The text reaches the engine as it is and fails there, hence 500 and not the 422 given to
    // numbers that leave nothing to draw.
    EXPECT_EQ(c.get("/api/joint-svg?thickness=abc").status, 500);
    EXPECT_EQ(c.get("/api/joint-svg?design_type=NoSuchWeld").status, 500);
    EXPECT_EQ(c.get("/api/joint-svg?thickness=0").status, 200);  // retried without dimensions

    // Thin X and DU plates get a centre that fits and draw with their dimensions; a given value
    // that leaves nothing to draw is refused naming its query key, on every joint endpoint.
    for (const char* edge : {"X", "DU"}) {
        auto thin = c.get(std::string("/api/joint-svg?design_type=ButtWeld&component1=") + edge + "&component2=" +
                          edge + "&thickness=3");
        ASSERT_EQ(thin.status, 200) << edge;
        EXPECT_GT(count(thin.body, "class=\"C3\""), 0u) << edge;
        EXPECT_EQ(thin.body.find("Empty DXF"), std::string::npos) << edge;
    }
    for (const char* path : {"/api/joint-svg", "/api/joint-dxf", "/api/joint-vertices"}) {
        // A centre of 12 does not fit into a plate 10 thick. The error list has one entry, because
        // only component 2 was given a value of its own.
        auto refused = c.get(std::string(path) + "?design_type=ButtWeld&component1=X&component2=X&thickness=10&c2_center=12");
        ASSERT_EQ(refused.status, 422) << path << refused.body;
        const json detail = refused.json_body()["detail"];
        ASSERT_EQ(detail.size(), 1u);
        EXPECT_EQ(detail[0]["loc"], json::array({"query", "c2_center"}));
        // The input is reported as the parsed number, not as the query text.
        EXPECT_EQ(detail[0]["input"], 12.0);
        EXPECT_NE(detail[0]["msg"].get<std::string>().find("c2_center"), std::string::npos);
    }
    // A face without a component prefix applies to both sides, so the one value produces two
    // errors.
    auto faces = c.get("/api/joint-svg?design_type=ButtWeld&component1=Y&component2=U&face=50");
    ASSERT_EQ(faces.status, 422);
    EXPECT_EQ(faces.json_body()["detail"].size(), 2u);  // both components named
    // The location repeats the key the caller used, face, and not a prefixed form such as c2_face.
    EXPECT_EQ(faces.json_body()["detail"][1]["loc"], json::array({"query", "face"}));

    auto dxf = c.get("/api/joint-dxf?design_type=ButtWeld&component1=Y&component2=Y");
    ASSERT_EQ(dxf.status, 200);
    EXPECT_EQ(dxf.header("Content-Disposition"), "attachment; filename=joint_design.dxf");
    EXPECT_NE(dxf.header("Content-Type").find("application/dxf"), std::string::npos);
    // AC1024 is the version marker in the DXF header. The download keeps Arial as its font,
    // although the SVG renderer draws with the bundled one.
    EXPECT_NE(dxf.body.find("AC1024"), std::string::npos);
    EXPECT_NE(dxf.body.find("Arial.ttf"), std::string::npos);

    auto meta = c.get("/api/joint-meta").json_body();
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    ASSERT_FALSE(keys.empty());
    // Checking the last key depends on the server keeping the order of the designs in its JSON.
    EXPECT_EQ(keys.back(), "FlangedWeld");
    EXPECT_EQ(meta["FlangedWeld"]["combinations"], json::array({json::array({"FlangedPlate", "FlangedPlate"})}));
    EXPECT_EQ(meta["ButtWeld"]["combinations"][0], json::array({"I", "I"}));

    auto verts = c.get("/api/joint-vertices");
    EXPECT_EQ(verts.status, 200) << verts.body;
    EXPECT_TRUE(verts.json_body().is_object() || verts.json_body().is_array());
}

TEST(JointSketchApi, ImportOfDrawingsAndImages) {
    test::TestServer server;
    auto c = server.admin();
    // mode_or_detail is read by status: for 200 it is the expected mode, otherwise the exact error
    // detail. An empty string skips the detail check, as for the garbage file, where only the
    // status matters.
    struct Case {
        std::string name, content;
        int status;
        std::string mode_or_detail;
    } cases[] = {
        {"sketch.dxf", fixture("r12_basic.dxf"), 200, "custom_dxf"},
        {"umlaut.DXF", fixture("latin1_umlauts.dxf"), 200, "custom_dxf"},
        {"damaged.dxf", fixture("damaged_section.dxf"), 200, "custom_dxf"},
        {"sketch.JPG", "\xff\xd8\xff\xe0 not decoded", 200, "custom_image"},
        {"sketch.gif", "GIF89a", 400, "Unsupported file format: .gif. Use DXF, BMP, PNG, or JPG."},
        {"garbage.dxf", "this is not a drawing", 400, ""},
    };
    for (const auto& k : cases) {
        auto r = c.multipart("/api/joint-import", {{"file", k.content, k.name}});
        EXPECT_EQ(r.status, k.status) << k.name << " " << r.body.substr(0, 300);
        auto j = r.json_body();
        if (k.status == 200) {
            EXPECT_EQ(j["mode"], k.mode_or_detail) << k.name;
            if (k.mode_or_detail == "custom_dxf") {
                EXPECT_EQ(j["svg"].get<std::string>().rfind("<svg", 0), 0u) << k.name;
            }
        } else if (!k.mode_or_detail.empty()) {
            EXPECT_EQ(j["detail"], k.mode_or_detail);
        }
    }
    // A valid file whose ENTITIES section is empty is no error: it answers 200 with the
    // placeholder drawing and its fixed viewBox.
    auto empty = c.multipart("/api/joint-import", {{"file", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n", "empty.dxf"}});
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_NE(empty.json_body()["svg"].get<std::string>().find("Empty DXF"), std::string::npos);
    EXPECT_NE(empty.json_body()["svg"].get<std::string>().find("viewBox=\"0 0 100 100\""), std::string::npos);
    // The three bytes are no image at all, yet they are accepted: the extension selects the type
    // and the content is just base64 encoded, "abc" to "YWJj".
    auto jpg = c.multipart("/api/joint-import", {{"file", "abc", "sketch.JPG"}}).json_body();
    EXPECT_EQ(jpg["image_data_url"], "data:image/jpeg;base64,YWJj");
    // The upload must arrive in a part named file. Without it the request itself is invalid, 422,
    // while a file that cannot be read gives 400.
    EXPECT_EQ(c.multipart("/api/joint-import", {{"other", "x", ""}}).status, 422);
}
