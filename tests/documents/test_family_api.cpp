// The ASME IX and AWS D1.1 document API, one description per family: every case runs for each of
// the four families, and what all six families share runs for the EN ISO ones too.
#include <fstream>

#include "backend/core/paths.hpp"
#include "backend/records/asme_aws.hpp"
#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;

namespace {

// Describes one family for the parameterized tests. The number and label names serve as JSON keys,
// and the number names also as sort columns, so they must match the API's spelling exactly.
struct Family {
    const char* name;
    const char* prefix;
    const char* number;
    const char* label;
    const char* other_number;  // the number column of the other kind of family: not sortable here
    const char* numbering;     // numbering settings path
    const char* not_found;
    // Whether the family has a duplicate route; where it is false, the duplicate test expects the
    // request to be rejected and stops there.
    bool duplicates;
};

const Family kAsmeAws[] = {
    {"asme_wps", "/api/asme-wps", "wps_nr", "welding_procedure_name", "pqr_nr", "asme-wps-numbering",
     "ASME WPS not found", false},
    {"asme_pqr", "/api/asme-pqr", "pqr_nr", "organization_name", "wps_nr", "asme-pqr-numbering",
     "ASME PQR not found", true},
    {"aws_wps", "/api/aws-wps", "wps_nr", "welding_procedure_name", "pqr_nr", "aws-wps-numbering",
     "AWS WPS not found", false},
    {"aws_pqr", "/api/aws-pqr", "pqr_nr", "company_name", "wps_nr", "aws-pqr-numbering", "AWS PQR not found", true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Family.
// Without it, parameters would be printed as raw bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// Combines the shared server with the family parameter. The server lives for the whole suite,
// across tests and families, so records and counters pile up. Tests therefore compare a counter
// with its earlier value and work inside a folder of their own instead of expecting an empty
// database.
class FamilyApi : public ServerSuite, public ::testing::WithParamInterface<Family> {
protected:
    const Family& f() const { return GetParam(); }
    std::string one(const json& doc) const { return std::string(f().prefix) + "/" + std::to_string(doc["id"].get<long long>()); }
    // Throws on failure because an ASSERT cannot be used in a function with a result; GoogleTest
    // reports the exception as a failed test. A call also moves the family's counter on by one.
    json create(const json& body) const {
        auto r = admin().post(f().prefix, body);
        if (r.status != 201) throw std::runtime_error("create failed: " + r.body);
        return r.json_body();
    }
    // Reads through the settings endpoint, so it sees the value a client would see.
    long long counter() const {
        return admin().get(std::string("/api/settings/") + f().numbering).json_body()["counter"].get<long long>();
    }
    long long new_folder() const {
        // Keeps the names distinct on the shared server, even when several tests ask for a folder
        // for the same family.
        static int n = 0;
        auto r = admin().post("/api/folders", {{"name", std::string("F") + f().name + std::to_string(++n)}});
        if (r.status != 201) throw std::runtime_error("folder failed: " + r.body);
        return r.json_body()["id"].get<long long>();
    }
    // The query is appended as it is, so special characters must already be percent-encoded by the
    // caller.
    std::string list(const std::string& query) const { return std::string(f().prefix) + "?" + query; }
};

// The answer of a create is byte for byte what reading the record answers.
TEST_P(FamilyApi, CreateAnswersExactlyWhatAReadAnswers) {
    // The values are those that serializers tend to write differently: non-ASCII letters, escaped
    // quotes, and an integer next to a fraction.
    auto body = json{{f().number, "EX-\u00c4"}, {"titel", "T \"q\" \u20ac"}, {"joints", {{"type", "butt"}, {"angles", {60, 2.5}}}}};
    auto created = admin().raw("POST", f().prefix, body.dump(), "application/json");
    ASSERT_EQ(created.status, 201) << created.body;
    auto read = admin().get(one(created.json_body()));
    ASSERT_EQ(read.status, 200);
    // Compares the raw strings, so differences in key order, escaping or number format count,
    // which a comparison of parsed JSON could hide.
    EXPECT_EQ(created.body, read.body);
}

TEST_P(FamilyApi, CreateReadUpdateDeleteAndNotFound) {
    // Taken before the create, since other tests have already moved this counter.
    long long before = counter();
    auto doc = create({{f().number, "N-1"}, {"titel", "Title"}, {"status", ""}});
    EXPECT_EQ(doc["status"], "draft");  // an empty status becomes draft
    EXPECT_EQ(doc["rev"], "0");
    EXPECT_EQ(doc[f().number], "N-1");
    EXPECT_FALSE(doc.contains("created_by"));
    EXPECT_EQ(doc["created_at"].get<std::string>().back(), 'Z');
    // The counter advances after every plain create, whatever number the client chose.
    EXPECT_EQ(counter(), before + 1);
    // The answer of the create must equal a later read, so defaults such as the draft status are
    // stored and not just added to the first answer.
    EXPECT_EQ(admin().get(one(doc)).json_body(), doc);
    // Numbers of these families are not unique.
    EXPECT_EQ(admin().post(f().prefix, {{f().number, "N-1"}}).status, 201);

    // Members the body names are applied, an explicit null clears; the rest stays.
    auto r = admin().put(one(doc), {{"titel", nullptr}, {"remarks", "ok"}, {"joints", {{"type", "butt"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto upd = r.json_body();
    // The explicit null cleared the title, while the number, which the body did not name, is still
    // there below.
    EXPECT_TRUE(upd["titel"].is_null());
    EXPECT_EQ(upd["remarks"], "ok");
    EXPECT_EQ(upd["joints"], (json{{"type", "butt"}}));
    EXPECT_EQ(upd[f().number], "N-1");
    // The timestamps share one format that sorts as text. Equality is allowed because both writes
    // may fall into the same clock step.
    EXPECT_GE(upd["updated_at"].get<std::string>(), doc["updated_at"].get<std::string>());

    // Wrong JSON types, a missing number and a null status are refused before anything runs.
    struct Bad {
        // Each case breaks a single field, and that field's name must come back in the error
        // location.
        const char* method;
        json body;
        const char* field;
    };
    for (const Bad& b : {Bad{"POST", {{"titel", "no number"}}, f().number},
                         Bad{"POST", {{f().number, "X"}, {"joints", json::array()}}, "joints"},
                         Bad{"PUT", {{"titel", 5}}, "titel"},
                         Bad{"PUT", {{"status", nullptr}}, "status"}}) {
        // POST cases go to the collection and PUT cases to the existing record, so the PUT bodies
        // need no number.
        auto res = std::string(b.method) == "POST" ? admin().post(f().prefix, b.body) : admin().put(one(doc), b.body);
        ASSERT_EQ(res.status, 422) << b.body.dump() << res.body;
        // Expects for instance ["body", "joints"] when an array is sent where an object belongs.
        EXPECT_EQ(res.json_body()["detail"][0]["loc"], (json::array({"body", b.field}))) << res.body;
    }
    // The title was cleared earlier; it is still null, so the refused updates wrote nothing.
    EXPECT_EQ(admin().get(one(doc)).json_body()["titel"], nullptr);

    EXPECT_EQ(admin().del(one(doc)).status, 204);
    // Read, update and a second delete of the removed record must all give the same answer.
    for (auto res : {admin().get(one(doc)), admin().put(one(doc), {{"titel", "x"}}), admin().del(one(doc))}) {
        EXPECT_EQ(res.status, 404);
        EXPECT_EQ(res.json_body()["detail"], f().not_found);
    }
    // These families write no audit entries.
    EXPECT_EQ(count("audit_log WHERE entity_id = ? AND entity_type LIKE '%" + std::string(f().name) + "%'",
                    {doc["id"]}),
              0);
}

// Puts 45 records into a new folder and restricts the queries on content to it, so that records
// left by other tests cannot change the expected totals and orders.
TEST_P(FamilyApi, ListFiltersPagesSortsAndSearches) {
    auto folder = new_folder();
    // Numbers run from L-100 to L-144. Record L-107 alone gets a label and L-108 alone is
    // approved, so each matching filter has one hit. The three digits make text order equal to
    // creation order.
    for (int i = 0; i < 45; ++i) {
        json body = {{f().number, "L-" + std::to_string(100 + i)}, {"folder_id", folder}};
        if (i == 7) body[f().label] = "STAINLESS Pipe";
        if (i == 8) body["status"] = "approved";
        create(body);
    }
    std::string in = "folder_id=" + std::to_string(folder);

    auto page = admin().get(list(in + "&page=3&page_size=20")).json_body();
    EXPECT_EQ(page["total"], 45);
    // Two full pages of 20 leave 5 of the 45 records for page 3.
    EXPECT_EQ(page["items"].size(), 5u);
    EXPECT_EQ(page["page"], 3);
    EXPECT_EQ(page["page_size"], 20);
    auto item = page["items"][0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : item.items()) keys.push_back(k);
    // Compares names and order, so a list item may neither gain a field nor reorder them without
    // this test noticing.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "folder_id", "status", f().number, "rev", f().label, "created_at",
                                              "updated_at"}));

    // Asks for 100 items per page, so all 45 records arrive at once and the result shows the
    // complete order.
    auto numbers = [&](const std::string& q) {
        std::vector<std::string> out;
        auto r = admin().get(list(in + "&page_size=100&" + q));
        EXPECT_EQ(r.status, 200) << r.body;
        // The body needs a name: looping directly over a member of the temporary would leave the
        // loop with a dangling reference.
        auto body = r.json_body();
        for (const auto& it : body["items"])
            out.push_back(it[f().number]);
        return out;
    };
    // Default: newest change first; a column of the other family falls back to updated_at; only
    // the exact "desc" sorts descending.
    auto newest_first = numbers("");
    ASSERT_EQ(newest_first.size(), 45u);
    // L-144 was written last, so it leads the default order.
    EXPECT_EQ(newest_first.front(), "L-144");
    EXPECT_EQ(numbers(std::string("sort_by=") + f().other_number), newest_first);
    auto oldest_first = numbers("sort_by=updated_at&sort_dir=DESC");
    // The upper-case "DESC" is not recognized and sorts ascending, which puts the first record in
    // front.
    EXPECT_EQ(oldest_first.front(), "L-100");
    EXPECT_EQ(numbers(std::string("sort_by=") + f().number + "&sort_dir=asc").back(), "L-144");

    // Search: the label ignores ASCII case; "%" matches everything, "_" any one character.
    EXPECT_EQ(numbers("search=stainless"), (std::vector<std::string>{"L-107"}));
    // "%25" is the percent-encoded "%", which the search treats as a wildcard, not as a character
    // to find.
    EXPECT_EQ(numbers("search=%25").size(), 45u);
    EXPECT_EQ(numbers("search=L-1_4").size(), 5u);  // L-104, L-114, ... L-144
    EXPECT_EQ(numbers("status=approved"), (std::vector<std::string>{"L-108"}));
    // The folder filter compares the given value: 0 is no folder of these families.
    EXPECT_EQ(admin().get(list("folder_id=0")).json_body()["total"], 0);

    for (const char* q : {"page=0", "page_size=101", "page_size=0", "folder_id=x"})
        EXPECT_EQ(admin().get(list(q)).status, 422) << q;
    // A page far beyond the end is empty, not an overflow.
    auto far = admin().get(list(in + "&page=9223372036854775807&page_size=100"));
    // The page is the largest signed 64-bit value. Multiplying it by 100 for the row offset would
    // overflow, so the server has to handle such a page without computing that product in 64 bits.
    ASSERT_EQ(far.status, 200) << far.body;
    EXPECT_EQ(far.json_body()["items"].size(), 0u);
    EXPECT_EQ(far.json_body()["total"], 45);
}

TEST_P(FamilyApi, DuplicateNamesCopiesAndKeepsTheCounter) {
    auto folder = new_folder();
    json body = {{f().number, "D-1"},          {"folder_id", folder},
                 {"status", "approved"},       {"joint_design_config", {{"design", "v_groove"}}},
                 {"welding_parameters", json::array({{{"pass", 1}}})}};
    // The test results have different names in the two PQR families, so each body gets only the
    // field of its own family.
    if (std::string(f().name) == "asme_pqr") body["tensile_tests"] = json::array({{{"uts", 510}}});
    if (std::string(f().name) == "aws_pqr") body["tests"] = json::array({{{"type", "RT"}}});
    auto src = create(body);
    auto dup = [&](const json& doc) { return admin().post(one(doc) + "/duplicate", json::object()); };
    if (!f().duplicates) {
        // No such route: 404, or 405 where a built front end answers GET on every path.
        int status = dup(src).status;
        // Either status proves that no duplicate was made; which one comes depends on whether a
        // front end is served.
        EXPECT_TRUE(status == 404 || status == 405) << status;
        return;
    }
    // Read after the source was created, because that create advances the counter and duplicating
    // must not.
    long long before = counter();
    auto r = dup(src);
    ASSERT_EQ(r.status, 201) << r.body;
    auto copy = r.json_body();
    // The source was approved, yet its copy starts as a draft: contents and folder carry over, the
    // approval does not.
    EXPECT_EQ(copy[f().number], "D-1-Copy");
    EXPECT_EQ(copy["status"], "draft");
    EXPECT_EQ(copy["folder_id"], folder);
    for (const char* key : {"joint_design_config", "welding_parameters", "tensile_tests", "tests"})
        if (body.contains(key)) EXPECT_EQ(copy[key], body[key]) << key;
    // "D-1-Copy" is taken by now, so the second copy of the same source gets a running digit.
    // Below, copying the copy treats "D-1-Copy" as the base and appends the suffix again.
    EXPECT_EQ(dup(src).json_body()[f().number], "D-1-Copy1");
    EXPECT_EQ(dup(copy).json_body()[f().number], "D-1-Copy-Copy");
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(admin().post(std::string(f().prefix) + "/999999/duplicate", json::object()).json_body()["detail"],
              f().not_found);
}

// Checks the routes with a viewer, an editor and no login at all, then follows one record from
// draft to approved and back.
TEST_P(FamilyApi, PermissionsOfTheRoutesAndTheStatusChanges) {
    auto doc = create({{f().number, "P-1"}});
    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.get(f().prefix).status, 200);
    auto r = viewer.post(f().prefix, {{f().number, "V"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], "Missing permission: documents.create");
    EXPECT_EQ(viewer.del(one(doc)).status, 403);
    EXPECT_EQ(server->client().get(f().prefix).status, 401);

    // documents.edit without documents.approve: fields yes, "approved" no, back to draft yes.
    auto editor = user_with_role("editor");
    // The record is still a draft, so this would be a real approval and needs the extra
    // permission.
    r = editor.put(one(doc), {{"status", "approved"}});
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.json_body()["detail"], "Missing permission: documents.approve");
    ASSERT_EQ(admin().put(one(doc), {{"status", "approved"}}).status, 200);
    // The record is already approved, so repeating that status changes nothing and asks for no
    // approval right; the other field is saved.
    r = editor.put(one(doc), {{"remarks", "edited while approved"}, {"status", "approved"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(editor.put(one(doc), {{"status", "draft"}}).json_body()["status"], "draft");
}

// The third argument turns the family name into the test name, as in ".../asme_pqr". GoogleTest
// accepts only letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(AsmeAws, FamilyApi, ::testing::ValuesIn(kAsmeAws),
                         [](const auto& info) { return std::string(info.param.name); });

// An asme_wps table of an earlier version lacks unit_system; the start adds it and keeps the rows.
TEST(FamilyUpgrade, OlderAsmeWpsGainsTheUnitSystem) {
    // Uses no shared fixture, because the old table must be on disk before the server starts.
    auto dir = test::make_temp_dir("tavrin-asme-upgrade");
    {
        ::setenv("TAVRIN_DATA_DIR", dir.c_str(), 1);
        ::setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
        // Follows the environment settings and precedes the engine, so that the database is
        // created in the temporary directory.
        paths::configure_paths();
        db::create_db_engine();
        auto s = db::get_db(true);
        // A copy, so removing the column leaves the schema used by the server untouched.
        db::TableSchema older = records::kAsmeWps;
        std::erase_if(older.columns, [](const db::Column& c) { return c.name == "unit_system"; });
        s->execute(older.create_table_sql());
        s->execute("INSERT INTO asme_wps (wps_nr, status, rev, created_at, updated_at) VALUES ('OLD-1', 'draft', '0', "
                   "'2020-01-02 03:04:05', '2020-01-02 03:04:05')");
        s->commit();
        // The session is released before its engine is disposed, and both are gone before the
        // server opens the same database.
        s.reset();
        db::dispose_engine();
    }
    {
        // Starts on the prepared directory and is told to keep it; the test removes it itself once
        // the server has ended with this block.
        test::TestServer server({.data_dir = dir, .keep_data = true});
        auto admin = server.admin();
        auto list = admin.get("/api/asme-wps").json_body();
        ASSERT_EQ(list["total"], 1) << list.dump();
        auto id = list["items"][0]["id"].get<long long>();
        auto doc = admin.get("/api/asme-wps/" + std::to_string(id));
        ASSERT_EQ(doc.status, 200) << doc.body;
        EXPECT_EQ(doc.json_body()["wps_nr"], "OLD-1");
        // The added column has no value for the old row; the update below shows that it can be
        // written like any other.
        EXPECT_TRUE(doc.json_body()["unit_system"].is_null());
        auto r = admin.put("/api/asme-wps/" + std::to_string(id), {{"unit_system", "imperial"}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json_body()["unit_system"], "imperial");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
