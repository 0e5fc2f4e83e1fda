// The WPS and WPQR PDF endpoints against the real server and the real browser.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "backend/pdf_export/pdf_merge.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& cmd) {
    std::array<char, 4096> buf{};
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// qpdf --check and pdftotext of the PDF bytes.
std::string check_and_text(const std::string& pdf, const fs::path& dir, const std::string& name) {
    auto file = dir / (name + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    auto check = run("qpdf --check '" + file.string() + "' 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    return run("pdftotext -layout '" + file.string() + "' - 2>/dev/null");
}

json wps_body(const std::string& nr, const std::string& type = "wps") {
    json lagen = json::array();
    const char* procs[] = {"141", "135", "111"};
    for (int i = 0; i < 12; ++i)
        lagen.push_back({{"raupe", std::to_string(i + 1)}, {"prozess", procs[i % 3]},
                         {"lagenart", i == 0 ? "Wurzellage" : i == 11 ? "Decklage" : "Fülllage"},
                         {"strom", "120-140"}, {"spannung", "22-24"}, {"zusatzDurchmesser", "2.4"}});
    return {{"wps_nr", nr}, {"document_type", type}, {"titel", "<b>x</b>"}, {"auftragnehmer", "Stahlbau Muster GmbH"},
            {"grundwerkstoff_1", "S355J2+N"}, {"lagen", lagen},
            {"joint_design_config", {{"mode", "parametric"}, {"design_type", "ButtWeld"}, {"component1_type", "Y"},
                                     {"component2_type", "Y"}, {"params", {{"gap", "2-4"}}}, {"rotation", 0}}},
            {"weld_sequence_config",
             {{"segments", json::array({{{"uid", "1"}, {"path", "M 90 95 L 110 95 L 100 112 Z"}, {"label", "1"},
                                         {"labelPosX", 100}, {"labelPosY", 100}},
                                        {{"uid", "2"}, {"path", "M 85 80 L 115 80 L 110 95 L 90 95 Z"}, {"label", "2"},
                                         {"labelPosX", 100}, {"labelPosY", 88}}})}}}};
}

}  // namespace

TEST(DocumentPdf, WpsInSeveralLocalesWithItsValuesAndLiteralTitle) {
    test::TestServer server;
    auto c = server.admin();
    auto made = c.post("/api/wps", wps_body("WPS-7/A"));
    ASSERT_EQ(made.status, 201) << made.body;
    int id = made.json_body()["id"];
    auto dir = test::make_temp_dir("tavrin-pdf");

    auto en = c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=en");
    ASSERT_EQ(en.status, 200) << en.body;
    EXPECT_EQ(en.header("Content-Type"), "application/pdf");
    EXPECT_EQ(en.header("Content-Disposition"), "inline; filename=\"WPS_WPS-7_A.pdf\"");
    auto en_text = check_and_text(en.body, dir, "en");
    auto de_text = check_and_text(c.get("/api/wps/" + std::to_string(id) + "/pdf").body, dir, "de");
    EXPECT_NE(en_text.find("Welding Procedure Specification"), std::string::npos);
    EXPECT_EQ(de_text.find("Welding Procedure Specification"), std::string::npos);
    for (const auto* text : {&en_text, &de_text}) {
        EXPECT_NE(text->find("WPS-7/A"), std::string::npos);
        EXPECT_NE(text->find("S355J2+N"), std::string::npos);
        EXPECT_NE(text->find("<b>x</b>"), std::string::npos);  // printed, never interpreted
    }
    EXPECT_EQ(c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=sv").status, 200);
    EXPECT_EQ(c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=pl").status, 422);
    auto missing = c.get("/api/wps/99999/pdf");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json_body()["detail"], "WPS not found");
    EXPECT_EQ(c.get("/api/wpqr/99999/pdf").json_body()["detail"], "WPQR not found");
    EXPECT_EQ(server.client().get("/api/wps/" + std::to_string(id) + "/pdf").status, 401);
    fs::remove_all(dir);
}

TEST(DocumentPdf, WpqrIsFollowedByItsRecordOfWeldTest) {
    test::TestServer server;
    auto c = server.admin();
    ASSERT_EQ(c.post("/api/wps", wps_body("RWT-1", "rwt")).status, 201);
    auto made = c.post("/api/wpqr", {{"wpqr_nr", "WPQR-1"}, {"standard", "ISO 15614-1"}, {"record_of_weld_test_ref", "RWT-1"}});
    ASSERT_EQ(made.status, 201) << made.body;
    auto alone = c.post("/api/wpqr", {{"wpqr_nr", "WPQR-2"}, {"standard", "ISO 15614-1"}});
    int with_id = made.json_body()["id"], alone_id = alone.json_body()["id"];

    auto both = c.get("/api/wpqr/" + std::to_string(with_id) + "/pdf?locale=de");
    auto single = c.get("/api/wpqr/" + std::to_string(alone_id) + "/pdf?locale=de");
    ASSERT_EQ(both.status, 200) << both.body;
    ASSERT_EQ(single.status, 200) << single.body;
    auto rwt_id = c.get("/api/wps?page_size=10").json_body()["items"][0]["id"].get<int>();
    auto rwt = c.get("/api/wps/" + std::to_string(rwt_id) + "/pdf?locale=de");
    EXPECT_EQ(pdf::pdf_page_count(both.body), pdf::pdf_page_count(single.body) + pdf::pdf_page_count(rwt.body));
    EXPECT_EQ(both.header("Content-Disposition"), "inline; filename=\"WPQR_WPQR-1.pdf\"");
    auto dir = test::make_temp_dir("tavrin-wpqr");
    auto text = check_and_text(both.body, dir, "both");
    EXPECT_NE(text.find("WPQR-1"), std::string::npos);
    EXPECT_NE(text.find("RWT-1"), std::string::npos);
    fs::remove_all(dir);
}

TEST(DocumentPdf, ParallelRequestsAndAKilledBrowser) {
    test::TestServer server;
    auto c = server.admin();
    int id = c.post("/api/wps", wps_body("WPS-P")).json_body()["id"];
    auto path = "/api/wps/" + std::to_string(id) + "/pdf?locale=en";
    ASSERT_EQ(c.get(path).status, 200);

    std::vector<std::future<int>> results;
    for (int i = 0; i < 10; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            test::Client k = server.client();
            k.cookie = c.cookie;
            return k.get(path).status;
        }));
    for (auto& r : results) EXPECT_EQ(r.get(), 200);

    pid_t pid = pdf::default_renderer().browser_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto again = c.get(path);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_NE(pdf::default_renderer().browser_pid(), pid);
}
