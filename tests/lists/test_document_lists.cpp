// The merged lists of both document families and the dashboard statistics.
#include <gtest/gtest.h>

#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

using records::kAsmePqr;
using records::kAsmeWps;
using records::kAwsPqr;
using records::kAwsWps;
using records::kWpqr;
using records::kWpsDocuments;

// The database starts with the document tables in place. As admin is made from server, the order
// of the two members matters.
class DocumentLists : public ::testing::Test {
protected:
    TestServer server{with_document_tables()};
    Client admin = server.admin();

    // The argument is the end of the path together with its query string, such as "wps?page=2".
    // Requests that should be refused call admin.get directly, because their status is what is
    // tested.
    json list(const std::string& query) { return ok_json(admin.get("/api/documents/" + query)); }
};

// A null has to be caught first, since get<std::string>() throws on it. The placeholder keeps it
// visible in a comparison and keeps the positions of the rows.
std::vector<std::string> column(const json& items, const char* key) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i[key].is_null() ? "<null>" : i[key].get<std::string>());
    return out;
}

TEST_F(DocumentLists, MergesTheThreeTablesNewestFirst) {
    // The rows are written with the oldest first and the newest in the middle, so the order of
    // insertion cannot pass for the expected one.
    seed(kAwsWps, {{"wps_nr", "AWS-1"}, {"welding_procedure_name", "aws name"}, {"updated_at", "2025-03-01 08:00:00"}});
    seed(kWpsDocuments, {{"wps_nr", "EN-1"}, {"bezeichnung", "en label"}, {"document_type", "pwps"},
                         {"updated_at", "2025-03-03 08:00:00"}});
    seed(kAsmeWps, {{"wps_nr", "ASME-1"}, {"welding_procedure_name", "asme name"}, {"rev", "2"},
                    {"updated_at", "2025-03-02 08:00:00"}});
    // The other family stays out.
    seed(kAsmePqr, {{"pqr_nr", "PQR-1"}});

    json r = list("wps");
    EXPECT_EQ(r["total"], 3);
    EXPECT_EQ(r["page"], 1);
    EXPECT_EQ(r["page_size"], 20);
    ASSERT_EQ(column(r["items"], "kind"), (std::vector<std::string>{"wps", "asme_wps", "aws_wps"}));
    const json& en = r["items"][0];
    EXPECT_EQ(en["status"], "draft");  // stored "DRAFT"
    EXPECT_EQ(en["doc_nr"], "EN-1");
    // The label comes from a different column in each family: "bezeichnung" here,
    // "welding_procedure_name" in the ASME row below.
    EXPECT_EQ(en["label"], "en label");
    EXPECT_EQ(en["document_type"], "pwps");
    EXPECT_EQ(en["locked_by_wpqr"], false);
    // The table holds the time with a space and no zone. The answer has the ISO form with "T" and
    // "Z".
    EXPECT_EQ(en["updated_at"], "2025-03-03T08:00:00Z");
    EXPECT_EQ(en["created_at"].get<std::string>().back(), 'Z');
    const json& asme = r["items"][1];
    EXPECT_EQ(asme["label"], "asme name");
    EXPECT_EQ(asme["rev"], "2");
    // Reading a const json with [] needs the key to exist, so the merged row must carry these
    // fields as null and not leave them out.
    EXPECT_TRUE(asme["document_type"].is_null());
    EXPECT_TRUE(asme["standard"].is_null());

    json q = list("wpqr");
    ASSERT_EQ(q["total"], 1);
    EXPECT_EQ(q["items"][0]["kind"], "asme_pqr");
    EXPECT_EQ(q["page_size"], 200);
}

TEST_F(DocumentLists, FiltersByStatusFolderAndSearch) {
    // Plain SQL fixes the id at 7, so the rows and the queries below can name it.
    exec_sql("INSERT INTO folders (id, name, created_at, updated_at) VALUES (7, 'f', '2025-01-01', '2025-01-01')");
    seed(kWpsDocuments, {{"wps_nr", "EN-draft"}, {"schweissprozess", "135 MAG"}, {"folder_id", 7}});
    // The status is stored in capitals here and in small letters in the AWS row. One filter value
    // has to find both.
    seed(kWpsDocuments, {{"wps_nr", "EN-approved"}, {"status", "APPROVED"}});
    seed(kAsmeWps, {{"wps_nr", "ASME-draft"}, {"welding_procedure_name", "Pipe 100%"}});
    seed(kAwsWps, {{"wps_nr", "AWS-approved"}, {"status", "approved"}, {"folder_id", 7}});
    seed(kWpqr, {{"wpqr_nr", "Q-1"}, {"standard", "ISO 15614-1"}, {"manufacturer", "Acme"}});
    seed(kAwsPqr, {{"pqr_nr", "AP-1"}, {"company_name", "acme works"}});

    auto numbers = [&](const std::string& q) {
        auto v = column(list(q)["items"], "doc_nr");
        // The rows have no updated_at of their own, so their order in the answer is not what this
        // test relies on. Sorting leaves only the question of which rows match.
        std::sort(v.begin(), v.end());
        return v;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(numbers("wps?status=draft"), (V{"ASME-draft", "EN-draft"}));
    EXPECT_EQ(numbers("wps?status=approved"), (V{"AWS-approved", "EN-approved"}));
    EXPECT_EQ(numbers("wps?folder_id=7"), (V{"AWS-approved", "EN-draft"}));
    // Folder 0 stands for documents without a folder, not for a folder with that id.
    EXPECT_EQ(numbers("wps?folder_id=0"), (V{"ASME-draft", "EN-approved"}));
    EXPECT_EQ(numbers("wps?search=mag"), V{"EN-draft"});         // a search field other than the label
    // "%25" arrives as "%", which LIKE takes as a wildcard. All four rows match, not only the one
    // with "Pipe 100%".
    EXPECT_EQ(numbers("wps?search=%25"), (V{"ASME-draft", "AWS-approved", "EN-approved", "EN-draft"}));  // a wildcard
    // The filters add up. The search finds both drafts whatever their case, and folder 0 then
    // drops EN-draft, which lies in folder 7.
    EXPECT_EQ(numbers("wps?search=DRAFT&status=draft&folder_id=0"), V{"ASME-draft"});
    // The same text is found in "company_name" of one table and in "manufacturer" of the other.
    EXPECT_EQ(numbers("wpqr?search=ACME"), (V{"AP-1", "Q-1"}));
    EXPECT_EQ(numbers("wpqr?search=15614"), V{"Q-1"});
}

TEST_F(DocumentLists, SortsAcrossTablesAndPagesInTheDatabase) {
    // Number, label and time each give a different order: 1, 2, 3 by number, 2, 1, 3 by label and
    // 3, 1, 2 by time. Sorting by the wrong key therefore fails.
    seed(kWpsDocuments, {{"wps_nr", "1"}, {"bezeichnung", "Bravo"}, {"updated_at", "2025-01-02 00:00:00"}});
    seed(kAsmeWps, {{"wps_nr", "2"}, {"welding_procedure_name", "Alpha"}, {"updated_at", "2025-01-03 00:00:00"}});
    seed(kAwsWps, {{"wps_nr", "3"}, {"welding_procedure_name", "Charlie"}, {"updated_at", "2025-01-01 00:00:00"}});
    using V = std::vector<std::string>;
    EXPECT_EQ(column(list("wps?sort_by=label&sort_dir=asc")["items"], "label"), (V{"Alpha", "Bravo", "Charlie"}));
    // Without sort_dir the order is descending.
    EXPECT_EQ(column(list("wps?sort_by=label")["items"], "label"), (V{"Charlie", "Bravo", "Alpha"}));
    // Unknown sort keys fall back to updated_at; any direction but "desc" is ascending.
    EXPECT_EQ(column(list("wps?sort_by=bezeichnung;DROP&sort_dir=up")["items"], "doc_nr"), (V{"3", "1", "2"}));

    // Ascending numbers fill page 1 with 1 and 2, which leaves 3 for page 2. The total still
    // counts all matches, not the rows of the page.
    json p2 = list("wps?sort_by=doc_nr&sort_dir=asc&page=2&page_size=2");
    EXPECT_EQ(p2["total"], 3);
    EXPECT_EQ(p2["page"], 2);
    EXPECT_EQ(column(p2["items"], "doc_nr"), V{"3"});
    // Such a page times 200 rows is about 2 * 10^20, more than a 64-bit offset can hold. The
    // answer has to be an empty page, not an error or a wrapped offset.
    EXPECT_EQ(list("wps?page=999999999999999999&page_size=200")["items"], json::array());

    // Each value lies just outside its range: page_size runs from 1 to 200 and page starts at 1. A
    // folder_id that is not a number is refused as well.
    for (const char* bad : {"wps?page_size=201", "wps?page_size=0", "wps?page=0", "wpqr?page_size=201", "wps?folder_id=x"})
        EXPECT_EQ(admin.get(std::string("/api/documents/") + bad).status, 422) << bad;
    EXPECT_EQ(server.client().get("/api/documents/wps").status, 401);
}

TEST_F(DocumentLists, WpqrListDefaultsToPagesOf200) {
    {
        // One session and one commit serve all 205 inserts. The block ends the session before the
        // list is requested.
        auto s = db::get_db();
        for (int i = 0; i < 205; ++i) records::insert(*s, kAsmePqr, {{"pqr_nr", "P-" + std::to_string(i)}});
        s->commit();
    }
    json r = list("wpqr");
    EXPECT_EQ(r["total"], 205);
    EXPECT_EQ(r["items"].size(), 200u);
}

TEST_F(DocumentLists, LockMarksOnlyForEnIsoRows) {
    // P-1 exists here and as an ASME number, and the record refers to it by number only. R-2 has
    // the same type as R-1 but no reference, so the type alone must not lock a row.
    seed(kWpsDocuments, {{"wps_nr", "P-1"}, {"document_type", "pwps"}});
    seed(kWpsDocuments, {{"wps_nr", "R-1"}, {"document_type", "rwt"}});
    seed(kWpsDocuments, {{"wps_nr", "R-2"}, {"document_type", "rwt"}});
    seed(kAsmeWps, {{"wps_nr", "P-1"}});
    seed(kWpqr, {{"wpqr_nr", "Q-1"}, {"standard", "ISO 15614-1"}, {"pwps_ref", "P-1"}, {"record_of_weld_test_ref", "R-1"}});

    std::map<std::string, bool> locked;
    json wps = list("wps");
    // The kind belongs in the key because P-1 occurs twice. With the number alone, one row would
    // overwrite the other in the map.
    for (const auto& i : wps["items"]) locked[i["kind"].get<std::string>() + ":" + i["doc_nr"].get<std::string>()] = i["locked_by_wpqr"];
    EXPECT_EQ(locked, (std::map<std::string, bool>{
                          {"wps:P-1", true}, {"wps:R-1", true}, {"wps:R-2", false}, {"asme_wps:P-1", false}}));
    json wpqr = list("wpqr");
    ASSERT_EQ(wpqr["total"], 1);
    for (const auto& i : wpqr["items"]) EXPECT_EQ(i["locked_by_wpqr"], false);
}

TEST_F(DocumentLists, StatisticsOfAnEmptyDatabase) {
    // The four statuses are listed even when nothing has them, while by_type starts as an empty
    // object and gains a key only for types that occur.
    json zero = {{"draft", 0}, {"created", 0}, {"reviewed", 0}, {"approved", 0}};
    EXPECT_EQ(ok_json(admin.get("/api/stats")),
              (json{{"wps", {{"total", 0}, {"by_status", zero}, {"by_type", json::object()}, {"recent_week", 0}}},
                    {"wpqr", {{"total", 0}, {"by_status", zero}, {"recent_week", 0}}}}));
    EXPECT_EQ(server.client().get("/api/stats").status, 401);
}

TEST_F(DocumentLists, StatisticsMergeTheFamilies) {
    seed(kWpsDocuments, {{"wps_nr", "1"}, {"document_type", "wps"}});
    // Eight days is just outside the recent week, and the six days used below are inside it. Rows
    // seeded without created_at count as recent.
    seed(kWpsDocuments, {{"wps_nr", "2"}, {"document_type", "pwps"}, {"created_at", days_ago(8)}});
    seed(kAsmeWps, {{"wps_nr", "3"}, {"status", "approved"}});
    seed(kAwsWps, {{"wps_nr", "4"}, {"status", "archived"}, {"created_at", days_ago(30)}});
    seed(kWpqr, {{"wpqr_nr", "Q"}, {"standard", "ISO 15614-1"}, {"status", "reviewed"}});
    seed(kAwsPqr, {{"pqr_nr", "A"}, {"created_at", days_ago(6)}});
    seed(kAsmePqr, {{"pqr_nr", "B"}, {"status", "created"}, {"created_at", days_ago(9)}});

    json st = ok_json(admin.get("/api/stats"));
    const json& w = st["wps"];
    EXPECT_EQ(w["total"], 4);  // "archived" counts in the total only
    // Rows 1 and 2 are seeded without a status and count as drafts. With the approved row that
    // makes three of the four.
    EXPECT_EQ(w["by_status"], (json{{"draft", 2}, {"created", 0}, {"reviewed", 0}, {"approved", 1}}));
    // Only the two EN ISO rows have a document type, so these counts do not add up to the total.
    EXPECT_EQ(w["by_type"], (json{{"pwps", 1}, {"wps", 1}}));
    EXPECT_EQ(w["recent_week"], 2);
    const json& q = st["wpqr"];
    EXPECT_EQ(q["total"], 3);
    EXPECT_EQ(q["by_status"], (json{{"draft", 1}, {"created", 1}, {"reviewed", 1}, {"approved", 0}}));
    // The recent ones are Q, seeded without a date, and A at six days. B at nine days is too old.
    EXPECT_EQ(q["recent_week"], 2);
    EXPECT_FALSE(q.contains("by_type"));
}

TEST_F(DocumentLists, StatisticsSurviveABrokenAsmeOrAwsTable) {
    seed(kWpsDocuments, {{"wps_nr", "1"}});
    seed(kAsmeWps, {{"wps_nr", "2"}});
    // With one table gone, the statistics still have to answer with the sum of the others, here
    // one row from each of the two that were seeded.
    exec_sql("DROP TABLE aws_wps");
    json st = ok_json(admin.get("/api/stats"));
    EXPECT_EQ(st["wps"]["total"], 2);
    EXPECT_EQ(st["wps"]["by_status"]["draft"], 2);
}

}  // namespace
}  // namespace tavrin::test
