// Reference catalogues: seeding from the shipped files, the group tree, search and filters,
// custom entries.
#include <fstream>

#include <gtest/gtest.h>

#include "backend/core/paths.hpp"
#include "backend/records/catalogues.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

// Creates the parent directory first, so the first seed file of a test also brings data/ into
// being. Binary mode keeps line ends exactly as given, which the CSV test with its mix of \r\n and
// \n depends on.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Collects one field of every entry in list order, so a single comparison checks both content and
// sorting. A null becomes "<null>" to keep it apart from an empty text; any other value that is
// not a string makes get throw. Every entry must have the key.
std::vector<std::string> values_of(const json& list, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e[key].is_null() ? "<null>" : e[key].get<std::string>());
    return out;
}

// An application directory whose data/ holds only the seed files a test writes.
struct SeedDir {
    fs::path dir = make_temp_dir("tavrin-seed");
    // The object owns its directory. A copy would delete the same directory a second time, so pass
    // it by reference.
    ~SeedDir() { fs::remove_all(dir); }
    void file(const std::string& name, const std::string& text) { write_file(dir / "data" / name, text); }
    ServerOptions options() const {
        ServerOptions o;
        o.base_dir = dir;
        return o;
    }
};

TEST(CatalogueCsv, QuotesDelimitersAndLineEnds) {
    SeedDir d;
    // One text covers the special cases: a quoted semicolon is data, a doubled quote gives one
    // quote, the blank line gives no row, and the line break inside quotes does not end its row.
    // That leaves three rows, the last one without a closing line end.
    d.file("x.csv", "A;B;C\r\n\"x;y\";\"say \"\"hi\"\"\";\r\nplain;;last\n\n\"multi\nline\";2");
    auto rows = records::read_catalogue_csv(d.dir / "data" / "x.csv");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].second, "x;y");
    EXPECT_EQ(rows[0][1].second, "say \"hi\"");
    EXPECT_EQ(rows[0][2].second, "");
    // A cell is a pair of column name and value, in the order of the header line.
    EXPECT_EQ(rows[1][2], (std::pair<std::string, std::string>{"C", "last"}));
    EXPECT_EQ(rows[2][0].second, "multi\nline");
    EXPECT_EQ(rows[2][2].second, "");  // a short row gives empty texts
    // A quote still open at the end of the file is an error, not a cell that runs to the end.
    d.file("bad.csv", "A\n\"open");
    EXPECT_THROW(records::read_catalogue_csv(d.dir / "data" / "bad.csv"), std::runtime_error);
}

TEST(Catalogues, ShippedFilesSeedOnceAndAreBuiltIn) {
    auto data_dir = make_temp_dir("tavrin-cat");
    struct Expect {
        const char* table;
        std::vector<const char*> files;
    };
    const std::vector<Expect> expected = {
        {"base_metal_groups", {"base_metal_groups.csv"}},
        {"base_metals", {"base_metals.csv"}},
        {"filler_metals", {"filler_metals_fliess.csv", "filler_metals_migal_co.csv"}},
        {"shielding_gases", {"gases_linde.csv", "gases_messer.csv"}},
    };
    // Both rounds use the same data directory. If the second start seeded again, the tables would
    // hold twice the number of rows in the files and the count below would fail.
    for (int start = 0; start < 2; ++start) {
        ServerOptions o;
        o.data_dir = data_dir;
        o.keep_data = true;
        TestServer server{o};
        for (const auto& e : expected) {
            size_t rows = 0;
            // Two of the tables are filled from two files each, so the expected count is the sum
            // over the files.
            for (auto f : e.files) rows += records::read_catalogue_csv(paths::bundle_dir() / f).size();
            // Without this check, empty files and an empty table would agree at 0 and the test
            // would pass.
            ASSERT_GT(rows, 0u) << e.table;
            EXPECT_EQ(query_one(std::string("SELECT COUNT(*) AS n FROM ") + e.table)["n"], rows) << e.table;
        }
        for (auto t : {"base_metals", "filler_metals", "shielding_gases"})
            EXPECT_EQ(query_one(std::string("SELECT COUNT(*) AS n FROM ") + t + " WHERE is_custom != 0")["n"], 0);
    }
    fs::remove_all(data_dir);
}

TEST(Catalogues, ShippedGroupsFormOneTreeAndEveryMetalHasAGroup) {
    TestServer server;
    Client c = server.admin();
    json tree = ok_json(c.get("/api/materials/groups"));
    // Every sub-group of the shipped file hangs below its parent: the roots are whole numbers.
    for (const auto& root : tree) {
        // A group whose parent is missing is listed as a root, so a broken parent link in the
        // shipped file would show up here as a root with a dotted id such as "1.2".
        EXPECT_EQ(root["group_id"].get<std::string>().find('.'), std::string::npos) << root["group_id"];
        EXPECT_TRUE(root["parent_group_id"].is_null());
    }
    EXPECT_EQ(query_one("SELECT COUNT(*) AS n FROM base_metals WHERE group_id NOT IN "
                        "(SELECT group_id FROM base_metal_groups)")["n"],
              0);
    // The decoded search is "S355J2 EN 10025-2": three terms that must all match, and only one
    // shipped metal may do so.
    json s355 = ok_json(c.get("/api/materials?search=S355J2%20EN%2010025-2"));
    ASSERT_EQ(s355.size(), 1u);
    EXPECT_EQ(s355[0]["number"], "1.0577");
    EXPECT_EQ(s355[0]["group_id"], "1.2");
}

// Member order matters: members are destroyed in reverse, so the client goes first, then the
// server, and the seed directory is removed last.
class CatalogueApi : public ::testing::Test {
protected:
    SeedDir seeds;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<Client> c;

    void SetUp() override {
        // The files must be written before the server is constructed, because seeding happens at
        // its start. The rows are deliberately out of order, with 8.2 ahead of its parent 8, and
        // 5.1 names a parent 5 that has no row.
        seeds.file("base_metal_groups.csv",
                   "group_id;description_en;description_de;parent_group_id\n"
                   "10;Ten;Zehn;\n8.2;Eight two;Acht zwei;8\n8;Eight;Acht;\n8.1;Eight one;Acht eins;8\n"
                   "5.1;Orphan;Waise;5\n80;Eighty;Achtzig;\n8x;Eight x;Acht x;\n");
        seeds.file("base_metals.csv",
                   "Group;Reference;Name;Number;Material\n"
                   "8.2;EN 10088-2;X1NiCrMoCu25-20-5;1.4539;Austenitic\n"
                   "8;EN 10088-2;Generic austenite;;Austenitic\n"
                   "8.1;EN 10088-2;X5CrNi18-10;1.4301;Austenitic\n"
                   "80;Other;Eighty steel;8.0001;Other\n"
                   "8x;Other;Eight x steel;;Other\n"
                   "10;EN 10088-2;X2CrNiMoN22-5-3;1.4462;Duplex\n");
        seeds.file("filler_metals_fliess.csv",
                   "Manufacturer;Tradename;Reference\nbeta;W2;EN ISO 636-A\nAlpha;G3Si1 wire;EN ISO 14341-A\n");
        // Here the columns are swapped and Reference is absent, so values have to be found by
        // header name and not by position.
        seeds.file("filler_metals_migal_co.csv", "Tradename;Manufacturer\nAlMg5;alpha\nAlSi5;Alpha\n");
        seeds.file("gases_messer.csv", "Tradename;Manufacturer;Symbol;Ar [%];CO2 [%]\nMix 18;Messer;M21;82;18\n");
        server = std::make_unique<TestServer>(seeds.options());
        c = std::make_unique<Client>(server->admin());
    }
};

TEST_F(CatalogueApi, GroupTreeOrderAndOrphans) {
    json tree = ok_json(c->get("/api/materials/groups"));
    // Ids sort by numeric value: as plain text, "10" would come before "5.1" and "8".
    EXPECT_EQ(values_of(tree, "group_id"), (std::vector<std::string>{"5.1", "8", "8x", "10", "80"}));
    const json& eight = tree[1];
    EXPECT_EQ(values_of(eight["children"], "group_id"), (std::vector<std::string>{"8.1", "8.2"}));
    // A leaf carries an empty array, so a reader of the tree need not test for a missing or null
    // list.
    EXPECT_EQ(eight["children"][0]["children"], json::array());
    EXPECT_EQ(tree[0]["parent_group_id"], "5");  // kept as stored, shown as a root
}

TEST_F(CatalogueApi, FiltersSearchAndOrder) {
    struct Case {
        std::string query;
        std::vector<std::string> names;
    };
    const std::vector<std::string> kAll = {"Eight x steel",     "Generic austenite", "X5CrNi18-10",
                                           "X1NiCrMoCu25-20-5", "X2CrNiMoN22-5-3",   "Eighty steel"};
    // A group filter takes the group and its dotted sub-groups: 8 finds 8, 8.1 and 8.2, but
    // neither 80 nor 8x, which a bare prefix match would include. A search of blanks only filters
    // nothing.
    const std::vector<Case> cases = {
        {"group_id=8", {"Generic austenite", "X5CrNi18-10", "X1NiCrMoCu25-20-5"}},
        {"group_id=8.1", {"X5CrNi18-10"}},
        // 8 and 8x share the numeric value 8: the name decides.
        {"", kAll},
        {"search=10088%20X", {"X5CrNi18-10", "X1NiCrMoCu25-20-5", "X2CrNiMoN22-5-3"}},  // both terms, any column
        {"search=1.43_1", {"X5CrNi18-10"}},                                           // _ is a wildcard
        {"search=%20%20", kAll},
        {"search=nothing-like-this", {}},
    };
    for (const auto& k : cases) {
        json list = ok_json(c->get("/api/materials?" + k.query));
        EXPECT_EQ(values_of(list, "name"), k.names) << k.query;
    }
}

TEST_F(CatalogueApi, FillerOrderManufacturersAndMissingColumns) {
    json list = ok_json(c->get("/api/filler-metals"));
    EXPECT_EQ(values_of(list, "manufacturer"), (std::vector<std::string>{"Alpha", "Alpha", "alpha", "beta"}));
    // The manufacturer sorts before the trade name and case counts: AlMg5 follows "G3Si1 wire"
    // because its maker is "alpha", not "Alpha".
    EXPECT_EQ(values_of(list, "trade_name"), (std::vector<std::string>{"AlSi5", "G3Si1 wire", "AlMg5", "W2"}));
    EXPECT_EQ(list[0]["reference"], "");  // the second file has no Reference column
    // Four rows give three names: the repeated "Alpha" is merged, while "alpha" stays separate.
    // The filter below tells them apart in the same way.
    EXPECT_EQ(ok_json(c->get("/api/filler-metals/manufacturers")), (json{"Alpha", "alpha", "beta"}));
    EXPECT_EQ(values_of(ok_json(c->get("/api/filler-metals?manufacturer=alpha")), "trade_name"),
              (std::vector<std::string>{"AlMg5"}));
    json gas = ok_json(c->get("/api/gases"));
    ASSERT_EQ(gas.size(), 1u);  // the Linde file is absent: skipped
    // Rates are texts, so a column the file lacks reads as "" and not as 0 or null.
    EXPECT_EQ(gas[0]["ar_rate"], "82");
    EXPECT_EQ(gas[0]["no_rate"], "");
    EXPECT_EQ(ok_json(c->get("/api/gases/manufacturers")), (json{"Messer"}));
}

TEST_F(CatalogueApi, CustomEntriesAndDeletion) {
    json made = ok_json(c->post("/api/filler-metals", {{"manufacturer", "Own"}, {"trade_name", "T1"}}), 201);
    EXPECT_EQ(made["is_custom"], true);
    EXPECT_EQ(made["number"], "");
    json gas = ok_json(c->post("/api/gases", {{"manufacturer", "Own"}, {"trade_name", "G"}, {"co2_rate", "8"}}), 201);
    // Group 99.9 is not among the seeded groups, yet the entry is accepted: a custom metal need
    // not name a known group.
    json metal = ok_json(c->post("/api/materials", {{"group_id", "99.9"}, {"name", "Own steel"}}), 201);
    EXPECT_EQ(values_of(ok_json(c->get("/api/materials?custom_only=true")), "name"),
              (std::vector<std::string>{"Own steel"}));

    int64_t seeded = ok_json(c->get("/api/filler-metals?manufacturer=beta"))[0]["id"];
    struct Case {
        std::string path;
        int status;
        std::string detail;
    };
    // The lookups inside this list run while it is built, so all ids are known before the first
    // deletion. Built-in entries answer 403, unknown ids 404, and only the three entries made
    // above are deleted.
    const std::vector<Case> cases = {
        {"/api/filler-metals/" + std::to_string(seeded), 403, "Cannot delete built-in filler metals"},
        {"/api/filler-metals/999999", 404, "Filler metal not found"},
        {"/api/gases/999999", 404, "Shielding gas not found"},
        {"/api/materials/999999", 404, "Material not found"},
        {"/api/materials/" + ok_json(c->get("/api/materials?group_id=8.1"))[0]["id"].dump(), 403,
         "Cannot delete built-in materials"},
        {"/api/gases/" + ok_json(c->get("/api/gases?manufacturer=Messer"))[0]["id"].dump(), 403,
         "Cannot delete built-in shielding gases"},
        {"/api/filler-metals/" + made["id"].dump(), 204, ""},
        {"/api/gases/" + gas["id"].dump(), 204, ""},
        {"/api/materials/" + metal["id"].dump(), 204, ""},
    };
    for (const auto& k : cases) {
        auto r = c->del(k.path);
        EXPECT_EQ(r.status, k.status) << k.path << " " << r.body;
        // The 204 cases have no detail to compare, so their body is not parsed.
        if (!k.detail.empty()) {
            EXPECT_EQ(r.json_body()["detail"], k.detail) << k.path;
        }
    }
    EXPECT_EQ(c->post("/api/filler-metals", {{"trade_name", "no maker"}}).status, 422);
    EXPECT_EQ(c->post("/api/materials", {{"group_id", "1"}}).status, 422);
    // A new client without a login is refused even for reading.
    EXPECT_EQ(server->client().get("/api/gases").status, 401);
}

TEST(Catalogues, BaseMetalFileWithoutAColumnStopsTheStart) {
    SeedDir d;
    d.file("base_metal_groups.csv", "group_id;description_en;description_de;parent_group_id\n1;One;Eins;\n");
    // The Material column is missing. Unlike the filler metal file without Reference, which is
    // seeded with empty texts, this makes the construction of the server throw.
    d.file("base_metals.csv", "Group;Reference;Name;Number\n1;EN;S235JR;1.0038\n");
    EXPECT_ANY_THROW(TestServer{d.options()});
}

}  // namespace
}  // namespace tavrin::test
