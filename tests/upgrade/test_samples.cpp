// The sample documents of a fresh installation: seeded once into "Samples", each drawn and
// printed; a refused or unreadable fixture is logged and the start goes on.
#include <fstream>

#include <gtest/gtest.h>

#include "backend/core/paths.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

// The query must name its result column n.
int64_t count(const std::string& sql) { return query_one(sql)["n"].get<int64_t>(); }

// Owns one data folder across several starts. keep_data stops TestServer from deleting it, and
// ~Started does so instead; servers must therefore be gone before this object, which holds when
// they are declared after it.
struct Started {
    fs::path data = make_temp_dir("tavrin-samples");
    std::optional<fs::path> fixture;
    ~Started() { fs::remove_all(data); }
    std::unique_ptr<TestServer> start() {
        ServerOptions o = with_document_tables();
        o.data_dir = data;
        o.keep_data = true;
        o.sample_fixture = fixture;
        return std::make_unique<TestServer>(o);
    }
};

TEST(Samples, ShippedSamplesSeedOnceAndEachPrintsWithItsSketch) {
    Started st;
    st.fixture = fs::path(TAVRIN_SOURCE_ROOT) / "data" / "samples" / "wps_samples.json";
    std::ifstream in(*st.fixture);
    json fixture = json::parse(in);
    const size_t n = fixture["documents"].size();
    // Without a minimum, an empty fixture would let the loop below pass without checking anything.
    ASSERT_GE(n, 4u);
    {
        // Declared before the server because seeding is logged during startup. The block also ends
        // the first server before the second opens the same folder.
        LogCapture log;
        auto server = st.start();
        EXPECT_NE(log.text().find("Seeded " + std::to_string(n) + " sample documents into folder 'Samples'"),
                  std::string::npos);
    }
    auto server = st.start();  // the second start adds nothing
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM folders WHERE name = 'Samples'"), 1);
    // A second seeding would give 2n here.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents"), static_cast<int64_t>(n));

    Client c = server->admin();
    json list = ok_json(c.get("/api/wps?page_size=100"));
    std::set<std::string> processes;
    // A fresh capture, so the check for "failed" at the end sees the lines of the requests below
    // and not those of the startup.
    LogCapture log;
    for (const auto& item : list["items"]) {
        std::string id = item["id"].dump();
        json doc = ok_json(c.get("/api/wps/" + id));
        processes.insert(doc["schweissprozess"].get<std::string>());
        auto pdf = c.get("/api/wps/" + id + "/pdf?locale=de");
        ASSERT_EQ(pdf.status, 200) << doc["wps_nr"] << pdf.body.substr(0, 300);
        EXPECT_EQ(pdf.body.rfind("%PDF", 0), 0u);

        const json& cfg = doc["joint_design_config"];
        std::string q = "/api/joint-svg?design_type=" + cfg["design_type"].get<std::string>() +
                        "&component1=" + cfg["component1_type"].get<std::string>() +
                        "&component2=" + cfg["component2_type"].get<std::string>();
        // Strings are taken as they are, since dump() would put quotes around them; a number such
        // as 60 becomes "=60".
        for (const auto& [k, v] : cfg["params"].items()) q += "&" + k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
        auto svg = c.get(q);
        ASSERT_EQ(svg.status, 200) << q;
        // Status 200 alone does not prove a drawing: the picture must hold a path and must not be
        // the "Empty DXF" one.
        EXPECT_NE(svg.body.find("<path"), std::string::npos) << q;
        EXPECT_EQ(svg.body.find("Empty DXF"), std::string::npos) << q;
    }
    EXPECT_GE(processes.size(), 3u);  // several processes among the samples
    EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
}

// The temporary stream closes at the end of the statement, so the file is complete before a server
// reads it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Samples, RefusedRowsUnknownKeysAndUnreadableFixtures) {
    Started st;
    // Lies beside the data folder, not in it, so ~Started leaves it and the test removes it at the
    // end.
    st.fixture = st.data.parent_path() / (st.data.filename().string() + "-fixture.json");
    // Two of three rows are usable. S-1 brings an unknown key and its own id, S-3 a foreign folder
    // and an old date, and these values must be ignored without losing the row; the row with a
    // null number is refused.
    write(*st.fixture, R"({"folder_name": "Beispiele", "documents": [
        {"wps_nr": "S-1", "not_a_column": 5, "id": 999, "lagen": [{"raupe": "1", "prozess": "135"}]},
        {"wps_nr": null},
        {"wps_nr": "S-3", "folder_id": 12345, "created_at": "2001-01-01 00:00:00"}]})");
    {
        LogCapture log;
        auto server = st.start();
        EXPECT_NE(log.text().find("Skipping sample null: "), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("Seeded 2 sample documents into folder 'Beispiele'"), std::string::npos);
        int64_t folder = query_one("SELECT id FROM folders WHERE name = 'Beispiele'")["id"];
        // Finding both rows here shows that folder_id 12345 gave way to the new folder's id.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents WHERE folder_id = " + std::to_string(folder)), 2);
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents WHERE id = 999"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents WHERE created_at LIKE '2001%'"), 0);
    }
    {
        // The guard is the name "Samples", not the fixture's folder name: a restart seeds again.
        auto server = st.start();
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents"), 4);
        // Sets the guard by hand: with a folder of this name present, the next start must leave
        // the count at 4.
        exec_sql("INSERT INTO folders (name, created_at, updated_at) VALUES ('Samples', '2020-01-01', '2020-01-01')");
    }
    {
        auto server = st.start();
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents"), 4);
        Client c = server->admin();
        int64_t samples = query_one("SELECT id FROM folders WHERE name = 'Samples'")["id"];
        // Removes the guard again. The seeded documents lie in the "Beispiele" folders, so the 4
        // stay and the next start makes them 4 + 2 = 6.
        EXPECT_EQ(c.del("/api/folders/" + std::to_string(samples)).status, 204);
    }
    {
        auto server = st.start();  // deleted: seeded again
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wps_documents"), 6);
    }

    // In all three cases the start must succeed and create no folder, not even an empty one. An
    // empty logged text means that no message is checked.
    struct Case {
        std::string content;  // empty: no file at all
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"", "Sample fixture not found at "},
        {"{not json", "Could not load sample fixture: "},
        {R"({"documents": []})", ""},
    };
    for (const auto& k : cases) {
        Started other;
        other.fixture = other.data.parent_path() / (other.data.filename().string() + "-f.json");
        if (!k.content.empty()) write(*other.fixture, k.content);
        LogCapture log;
        auto server = other.start();
        if (!k.logged.empty()) {
            EXPECT_NE(log.text().find(k.logged), std::string::npos) << k.content;
        }
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM folders"), 0) << k.content;
        // Removing a file that does not exist is no error, which the first case relies on.
        fs::remove(*other.fixture);
    }
    fs::remove(*st.fixture);
}

}  // namespace
}  // namespace tavrin::test
