// The portfolio export: its shape, the welders with their qualifications, the documents, the
// slug and file name of the download.
#include <ctime>

#include <gtest/gtest.h>

#include "backend/export/portfolio.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

TEST(PortfolioExport, Slugs) {
    // Each run of characters other than ASCII letters and digits becomes one hyphen, and none
    // stays at the ends. In "Schweiß-Technik" the ß and the hyphen merge into one, giving
    // "schwei-technik"; when nothing is left, as for "ßßß", the slug is "export".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "export"},
        {"Schweiß-Technik Ost", "schwei-technik-ost"},
        {"  ACME  GmbH & Co. KG ", "acme-gmbh-co-kg"},
        {"ßßß", "export"},
        {"Werk 2", "werk-2"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(exporting::portfolio_slug(name), slug) << name;
    // The same time value goes into the expected date and into the call, so midnight passing
    // between them cannot make the test fail. The date is in local time.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    EXPECT_EQ(exporting::portfolio_file_name("", t), std::string("wpk-export_export_") + date + ".tvx");
}

// Welders and qualifications written straight into their tables: the export reads what is stored.
void seed_welders() {
    // IF NOT EXISTS lets this run whether or not the tables are already there.
    exec_sql("CREATE TABLE IF NOT EXISTS welders (id INTEGER PRIMARY KEY, name VARCHAR(255) NOT NULL, "
             "welder_number VARCHAR(100), is_active BOOLEAN NOT NULL, created_at DATETIME NOT NULL, "
             "updated_at DATETIME NOT NULL)");
    exec_sql("CREATE TABLE IF NOT EXISTS welder_qualifications (id INTEGER PRIMARY KEY, welder_id INTEGER NOT NULL, "
             "standard VARCHAR(50) NOT NULL, sub_standard INTEGER NOT NULL, designation VARCHAR(1000), "
             "certificate_number VARCHAR(255), examining_body VARCHAR(255), test_date VARCHAR(50), "
             "valid_from VARCHAR(50), valid_to VARCHAR(50), confirmations JSON, attachment_path VARCHAR(500), "
             "created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL)");
    const char* now = "2024-01-01 00:00:00";
    // The second welder covers the sparse case: no number, inactive and without qualifications.
    exec_sql("INSERT INTO welders (id, name, welder_number, is_active, created_at, updated_at) VALUES "
             "(1, 'Jörg Hanke', 'H-07', 1, ?, ?), (2, 'Ana Petrović', NULL, 0, ?, ?)",
             {now, now, now, now});
    // Null pointers become JSON null before binding, since a string cannot be built from one.
    // Confirmations are passed as text, not as a parsed array.
    auto q = [&](int welder, const char* cert, const char* confirmations, const char* attachment) {
        exec_sql("INSERT INTO welder_qualifications (welder_id, standard, sub_standard, designation, certificate_number, "
                 "examining_body, test_date, valid_from, valid_to, confirmations, attachment_path, created_at, "
                 "updated_at) VALUES (?, 'ISO 9606-1', 1, 'ISO 9606-1 135 P BW FM1 S t10 PA ss nb', ?, 'TÜV', "
                 "'01.02.2024', '01.02.2024', '01.02.2027', ?, ?, ?, ?)",
                 {welder, cert, confirmations ? json(confirmations) : json(), attachment ? json(attachment) : json(),
                  now, now});
    };
    // Three states of the confirmations column: an empty list, two entries and null. Only the
    // second row has an attachment path.
    q(1, "C-1", "[]", nullptr);
    q(1, "C-2", R"([{"date": "01.08.2024"}, {"date": "01.02.2025"}])", "qualification_certificates/7.pdf");
    q(1, "C-3", nullptr, nullptr);
}

TEST(PortfolioExport, ShapeContentAndDownload) {
    TestServer server{with_document_tables()};
    Client admin = server.admin();
    seed_welders();
    // The stored key wpar_nummer appears in the export as wpqr_nummer. This record is given no
    // status and is expected to come out as "draft".
    seed(records::kWpsDocuments, {{"wps_nr", "W-1"}, {"wpar_nummer", "Q-9"}, {"werkstoffdicke", "10"}});
    // The status is stored in capitals and must be exported in lower case.
    seed(records::kWpsDocuments, {{"wps_nr", "R-1"}, {"document_type", "rwt"}, {"status", "APPROVED"}});
    seed(records::kWpqr, {{"wpqr_nr", "Q-9"}, {"standard", "ISO 15614-1"}, {"welding_processes", json{"135"}}});

    auto r = admin.get("/api/settings/wpk-export");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.header("Content-Type").find("application/json"), std::string::npos);
    std::string disposition = r.header("Content-Disposition");
    EXPECT_NE(disposition.find("attachment"), std::string::npos);
    EXPECT_NE(disposition.find("wpk-export_export_"), std::string::npos) << disposition;
    // Layout and escaping are checked on the raw body, because parsing would hide both.
    EXPECT_NE(r.body.find("\n  \"format\": \"tavrin-wpk-export\""), std::string::npos);  // indented by two
    EXPECT_NE(r.body.find("Jörg Hanke"), std::string::npos);                               // not escaped

    json doc = r.json_body();
    // The order of the keys is part of the format. It is not alphabetical, so the comparison
    // depends on the JSON type keeping the order of the body.
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "schema_version", "generated_at", "app_version", "company",
                                              "welders", "wps", "wpqr", "statistics"}));
    EXPECT_EQ(doc["schema_version"], 1);
    EXPECT_EQ(doc["app_version"], "1.0.12");
    std::string at = doc["generated_at"];
    // Nineteen characters of date and time plus six of offset make 25; a "Z" suffix would give 20.
    // The assertion also keeps the index 22 below within range.
    ASSERT_EQ(at.size(), 25u) << at;  // YYYY-MM-DDThh:mm:ss+hh:mm
    EXPECT_EQ(at[10], 'T');
    EXPECT_EQ(at[22], ':');
    // Without company settings the name is an empty string and the logo is null, but both keys are
    // present.
    EXPECT_EQ(doc["company"], (json{{"name", ""}, {"logo_png_base64", nullptr}}));

    ASSERT_EQ(doc["welders"].size(), 2u);
    // Jörg Hanke, inserted with id 1, comes first although Ana sorts before him by name.
    const json& w = doc["welders"][0];
    EXPECT_EQ(w["welder_number"], "H-07");
    EXPECT_EQ(w["is_active"], true);
    ASSERT_EQ(w["qualifications"].size(), 3u);
    EXPECT_EQ(w["qualifications"][0]["confirmations_count"], 0);
    EXPECT_EQ(w["qualifications"][1]["confirmations_count"], 2);
    // The export gives a flag instead of the path. The test creates no such PDF, so the stored
    // path alone has to set it.
    EXPECT_EQ(w["qualifications"][1]["has_external_certificate"], true);
    // Null confirmations count as zero, just like the empty list of the first qualification.
    EXPECT_EQ(w["qualifications"][2]["confirmations_count"], 0);
    EXPECT_EQ(w["qualifications"][2]["has_external_certificate"], false);
    EXPECT_EQ(w["qualifications"][0]["sub_standard"], 1);
    EXPECT_EQ(doc["welders"][1]["is_active"], false);
    EXPECT_EQ(doc["welders"][1]["welder_number"], nullptr);
    // A welder without qualifications gets an empty list, not null, so readers can loop over it
    // without a check.
    EXPECT_EQ(doc["welders"][1]["qualifications"], json::array());

    ASSERT_EQ(doc["wps"].size(), 2u);
    EXPECT_EQ(doc["wps"][0]["wpqr_nummer"], "Q-9");
    EXPECT_EQ(doc["wps"][0]["status"], "draft");
    EXPECT_EQ(doc["wps"][1]["document_type"], "rwt");
    EXPECT_EQ(doc["wps"][1]["status"], "approved");
    EXPECT_EQ(doc["wpqr"][0]["welding_processes"], json::array({"135"}));
    // Qualifications are counted across all welders, and the wps figure includes the rwt document
    // as well as W-1.
    EXPECT_EQ(doc["statistics"], (json{{"welders", 2}, {"qualifications", 3}, {"wps", 2}, {"wpqr", 1}}));

    // Once a company name is set, the next export must use it in two forms: as a slug in the file
    // name and unchanged in the document.
    ASSERT_EQ(admin.put("/api/settings/company-info", {{"company_name", "Schweiß-Technik Ost"}}).status, 200);
    r = admin.get("/api/settings/wpk-export");
    EXPECT_NE(r.header("Content-Disposition").find("wpk-export_schwei-technik-ost_"), std::string::npos);
    EXPECT_EQ(r.json_body()["company"]["name"], "Schweiß-Technik Ost");
    // A client that has not logged in is refused.
    EXPECT_EQ(server.client().get("/api/settings/wpk-export").status, 401);
}

}  // namespace
}  // namespace tavrin::test
