// A database written by an earlier version: missing columns, old status words and a users table
// without roles are brought up to date at start, and the documents are then served as usual.
#include <algorithm>

#include <gtest/gtest.h>

#include "backend/access/users.hpp"
#include "backend/db/connection.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

// The table as an earlier version declared it: the current columns less the given ones.
db::TableSchema without(const db::TableSchema& t, const std::vector<std::string>& missing) {
    // Keeps the column order. A name in missing that matches no column is passed over silently, so
    // a misspelt one leaves its column in the old table.
    db::TableSchema old{t.name, {}};
    for (const auto& c : t.columns)
        if (std::find(missing.begin(), missing.end(), c.name) == missing.end()) old.columns.push_back(c);
    return old;
}

// Used twice: these columns are left out of the old table and then expected after the start. A
// column added to wps_documents later belongs here if its upgrade is to be tested.
const std::vector<std::string> kWpsLater = {
    "logo_data", "titel", "bezeichnung_label", "label_ort", "label_wpqr_nummer", "label_schweisser_qualifikation",
    "label_auftragnehmer", "label_schweissaufsicht", "label_artikelnummer", "label_zeichnung", "label_pruefer",
    "joint_design_config", "weld_sequence_config", "zwischenlagen_temperatur", "waermebehandlung",
    "thermal_efficiency", "anzeige", "document_type", "source_pwps_id", "wpqr_id", "produkttyp",
    "grundwerkstoff_1_gruppe", "grundwerkstoff_2_gruppe", "abzweigwinkel", "unit_system", "abzweigdurchmesser",
    "abzweigwanddicke", "vorwaerm_messmethode", "zwischenlagen_messmethode", "wasserstoffarmgluehen",
    "wasserstoffarmgluehen_temp", "wasserstoffarmgluehen_zeit", "nachwaermen", "bewertungsgruppe"};

// Reads through the application's own database access, so it needs a running TestServer.
std::vector<std::string> columns_of(const std::string& table) {
    auto s = db::get_db();
    return db::existing_columns(*s, table);
}

// Builds the data folder before any server runs. The connection is local and ends on return, ahead
// of the server opening the same file.
fs::path old_database() {
    auto dir = make_temp_dir("tavrin-old");
    db::Connection c((dir / "tavrin.db").string(), "");
    for (const auto& t : {without(records::kWpsDocuments, kWpsLater),
                          without(records::kWpqr, {"folder_id", "pwps_ref", "delivery_condition",
                                                   "weld_metal_thickness_actual"}),
                          without(records::kAsmeWps, {"unit_system"}), without(access::users_table(), {"role"}),
                          records::kFolders})
        c.exec(t.create_table_sql());
    // The two rows carry old status spellings, "review" and "APPROVED", and have no document_type,
    // as that column does not exist yet. lagen is stored as JSON text.
    c.execute("INSERT INTO wps_documents (wps_nr, status, rev, seite, seiten_gesamt, lagen, created_at, updated_at) "
              "VALUES ('OLD-1', 'review', '2', '1', '1', '[{\"raupe\":\"1\",\"prozess\":\"135\"}]', "
              "'2019-05-01 08:00:00', '2019-05-01 08:00:00')");
    c.execute("INSERT INTO wps_documents (wps_nr, status, rev, seite, seiten_gesamt, created_at, updated_at) "
              "VALUES ('OLD-2', 'APPROVED', '1', '1', '1', '2019-05-02 08:00:00', '2019-05-02 08:00:00')");
    c.execute("INSERT INTO wpqr (wpqr_nr, standard, status, revision, approval_test_ped, created_at, updated_at) "
              "VALUES ('Q-OLD', 'ISO 15614-1', 'draft', '0', 0, '2019-05-01 08:00:00', '2019-05-01 08:00:00')");
    c.execute("INSERT INTO asme_wps (wps_nr, status, rev, created_at, updated_at) "
              "VALUES ('A-OLD', 'draft', '0', '2019-05-01 08:00:00', '2019-05-01 08:00:00')");
    // The accounts differ in is_admin, the one hint from which a role can be derived. Hashes are
    // bound in the order of the question marks, chief first.
    c.execute("INSERT INTO users (username, display_name, password_hash, is_admin, is_active, created_at, updated_at) "
              "VALUES ('chief', 'Chief', ?, 1, 1, '2019-01-01 00:00:00', '2019-01-01 00:00:00'), "
              "('welder', 'Welder', ?, 0, 1, '2019-01-01 00:00:00', '2019-01-01 00:00:00')",
              {access::hash_password("chief-password-1"), access::hash_password("welder-password-1")});
    return dir;
}

TEST(SchemaUpgrade, OlderDatabaseIsUpgradedAtStartAndServed) {
    fs::path dir = old_database();
    // Both passes use the same folder. The server lives inside the loop body, so it is stopped
    // before the next pass opens the database.
    for (int start = 0; start < 2; ++start) {  // the second start finds nothing left to do
        ServerOptions o = with_document_tables();
        o.data_dir = dir;
        // Without this the first server would delete the folder on its way out and the second pass
        // would start with an empty one.
        o.keep_data = true;
        TestServer server{o};

        auto wps_cols = columns_of("wps_documents");
        for (const auto& c : kWpsLater)
            EXPECT_NE(std::find(wps_cols.begin(), wps_cols.end(), c), wps_cols.end()) << c;
        // Added columns keep their declared types, so a linked WPQR id reads back as a number.
        {
            auto s = db::get_db();
            // If wpqr_id were missing, the type check inside would not run at all; the loop above
            // has already covered its presence.
            for (auto& row : s->query("PRAGMA table_info(wps_documents)"))
                if (row["name"] == "wpqr_id") {
                    EXPECT_EQ(row["type"], "INTEGER");
                }
        }
        // The first entry spells out std::pair so that the type of the list can be deduced; the
        // others follow it.
        for (auto [table, column] : {std::pair{"wpqr", "folder_id"}, {"wpqr", "pwps_ref"},
                                     {"wpqr", "weld_metal_thickness_actual"}, {"asme_wps", "unit_system"},
                                     {"users", "role"}}) {
            auto cols = columns_of(table);
            EXPECT_NE(std::find(cols.begin(), cols.end(), column), cols.end()) << table << "." << column;
        }
        // Both old rows must have been filled with "wps"; a column added but left null would count
        // 0.
        EXPECT_EQ(query_one("SELECT COUNT(*) AS n FROM wps_documents WHERE document_type = 'wps'")["n"], 2);
        EXPECT_EQ(query_one("SELECT role FROM users WHERE username = 'chief'")["role"], "admin");
        // The role of a user who is not an administrator stays null and is not guessed.
        EXPECT_TRUE(query_one("SELECT role FROM users WHERE username = 'welder'")["role"].is_null());

        // Uses client(), not admin(), which would post the first-time setup although users already
        // exist. The login also shows that the old password hash still works.
        Client c = server.client();
        ASSERT_EQ(c.post("/api/auth/login", {{"username", "chief"}, {"password", "chief-password-1"}}).status, 200);
        json list = ok_json(c.get("/api/wps?sort_by=wps_nr&sort_dir=asc"));
        ASSERT_EQ(list["total"], 2);
        // Ascending order puts OLD-1 first, whose stored "review" must now read "reviewed".
        EXPECT_EQ(list["items"][0]["status"], "reviewed");
        EXPECT_EQ(list["items"][0]["document_type"], "wps");
        int64_t id = list["items"][0]["id"];
        json doc = ok_json(c.get("/api/wps/" + std::to_string(id)));
        // The JSON text from the old row is served as a real array.
        EXPECT_EQ(doc["lagen"][0]["prozess"], "135");
        // The stored "2019-05-01 08:00:00" is served in ISO form, with T and Z and no shift in
        // time.
        EXPECT_EQ(doc["created_at"], "2019-05-01T08:00:00Z");
        // Writes to three of the added columns, in the first pass alone. The reads below run in
        // both passes, so the second one proves that the values survive a restart and a repeated
        // upgrade.
        if (start == 0) {
            json upd = ok_json(c.put("/api/wps/" + std::to_string(id),
                                     {{"bewertungsgruppe", "B"}, {"titel", "Upgraded"}, {"wpqr_id", 7}}));
            EXPECT_EQ(upd["bewertungsgruppe"], "B");
        }
        json again = ok_json(c.get("/api/wps/" + std::to_string(id)));
        EXPECT_EQ(again["titel"], "Upgraded");
        EXPECT_EQ(again["wpqr_id"], 7);
        auto pdf = c.get("/api/wps/" + std::to_string(id) + "/pdf?locale=en");
        EXPECT_EQ(pdf.status, 200) << pdf.body.substr(0, 200);
        EXPECT_EQ(pdf.body.rfind("%PDF", 0), 0u);
        EXPECT_EQ(ok_json(c.get("/api/wpqr"))["total"], 1);
        // Two rows from wps_documents and the one from asme_wps make 3; the total must not grow in
        // the second pass.
        EXPECT_EQ(ok_json(c.get("/api/documents/wps"))["total"], 3);
    }
    // The servers were told to keep the folder, so the test removes it once both are gone.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin::test
