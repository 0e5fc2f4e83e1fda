// The WPS API: representations, validation, updates, locks, duplication, permissions, audit.
#include <regex>

#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;

namespace {

// Helpers for the tests below, which send requests as admin unless a role is named. Where the API
// hides something, such as the creator or the stored spelling of a status, the tests read or write
// the table directly.
class WpsApi : public ServerSuite {
protected:
    // Sends the body as it is, with no defaults added. It throws on failure because the fatal
    // gtest assertions need a function returning void; the message carries the server's answer.
    static json create(const json& body) {
        auto r = admin().post("/api/wps", body);
        if (r.status != 201) throw std::runtime_error("create failed: " + r.body);
        return r.json_body();
    }
    // Needs a document as the API returned it, with an integer "id"; anything else makes the
    // conversion throw.
    static std::string path(const json& doc) { return "/api/wps/" + std::to_string(doc["id"].get<long long>()); }
};

TEST_F(WpsApi, CreateFillsDefaultsAndDeclaredItemFields) {
    auto r = admin().post("/api/wps", {{"wps_nr", "REP-1"},
                                       {"status", "approved"},
                                       {"unit_system", "imperial"},
                                       {"created_by", "intruder"},
                                       {"not_a_column", 1},
                                       {"wasserstoffarmgluehen", true},
                                       {"lagen", json::array({{{"strom", "120-140"}, {"positionen", {"PA", "PB"}}}})},
                                       {"schweisszusaetze", json::array({json::object()})},
                                       {"anzeige", {{"leereFelderAusblenden", true}}}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto doc = r.json_body();
    // The "approved" in the body is not taken over; a new document starts as a draft. The unit
    // system, in contrast, is kept as sent.
    EXPECT_EQ(doc["status"], "draft");
    EXPECT_EQ(doc["document_type"], "wps");
    EXPECT_EQ(doc["rev"], "1");
    EXPECT_EQ(doc["seite"], "1");
    EXPECT_EQ(doc["seiten_gesamt"], "1");
    EXPECT_EQ(doc["unit_system"], "imperial");
    EXPECT_EQ(doc["wasserstoffarmgluehen"], true);
    // A flag that was not sent stays null, so "not stated" can be told from false. Lists that were
    // not sent come back empty instead.
    EXPECT_TRUE(doc["nachwaermen"].is_null());
    // Declared fields missing from an item are filled with empty text, here raupe, lagenart and
    // prozess. Fields without a declaration, such as strom and positionen, are kept as sent. An
    // empty item therefore turns into one with its declared fields only.
    EXPECT_EQ(doc["lagen"], json::parse(R"([{"raupe":"","lagenart":"","prozess":"","strom":"120-140",
                                            "positionen":["PA","PB"]}])"));
    EXPECT_EQ(doc["schweisszusaetze"], json::parse(R"([{"raupe":"","bezeichnung":""}])"));
    EXPECT_EQ(doc["schutzgase"], json::array());
    EXPECT_EQ(doc["weitere_infos"], json::array());
    EXPECT_EQ(doc["anzeige"], (json{{"leereFelderAusblenden", true}}));
    // Unknown top-level keys are dropped silently, unlike unknown keys inside a list item.
    EXPECT_FALSE(doc.contains("created_by"));
    EXPECT_FALSE(doc.contains("not_a_column"));
    // Times must be in UTC with a closing "Z"; fractions of a second are optional.
    std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
    EXPECT_TRUE(std::regex_match(doc["created_at"].get<std::string>(), utc)) << doc["created_at"];
    EXPECT_EQ(admin().get(path(doc)).json_body(), doc);
    // The creator is stamped from the session, not from the body.
    auto row = sql("SELECT created_by FROM wps_documents WHERE id = ?", {doc["id"]});
    // The column is not part of the answer, so it has to be read from the table. The body had
    // claimed "intruder".
    EXPECT_EQ(row.at(0)["created_by"], "admin");
}

TEST_F(WpsApi, InvalidBodiesAreRefusedWithTheirLocation) {
    // loc is the path to the fault: "body", the column, then for list items the index from zero
    // and the field. In "numeric wert" the first item is empty and valid, so the fault is reported
    // at index 1.
    struct Case {
        const char* name;
        json body;
        json loc;
    } cases[] = {
        {"numeric raupe", {{"wps_nr", "V"}, {"lagen", json::array({{{"raupe", 1}}})}}, json::array({"body", "lagen", 0, "raupe"})},
        {"null prozess", {{"wps_nr", "V"}, {"lagen", json::array({{{"prozess", nullptr}}})}},
         json::array({"body", "lagen", 0, "prozess"})},
        {"numeric wert", {{"wps_nr", "V"}, {"weitere_infos", json::array({json::object(), {{"wert", 3.5}}})}},
         json::array({"body", "weitere_infos", 1, "wert"})},
        {"item not an object", {{"wps_nr", "V"}, {"schutzgase", json::array({"Ar"})}}, json::array({"body", "schutzgase", 0})},
        {"array not a list", {{"wps_nr", "V"}, {"lagen", {{"raupe", "1"}}}}, json::array({"body", "lagen"})},
        {"missing number", {{"titel", "x"}}, json::array({"body", "wps_nr"})},
        {"number not a text", {{"wps_nr", 17}}, json::array({"body", "wps_nr"})},
        {"object column given a list", {{"wps_nr", "V"}, {"anzeige", json::array()}}, json::array({"body", "anzeige"})},
        {"null NOT NULL column", {{"wps_nr", "V"}, {"rev", nullptr}}, json::array({"body", "rev"})},
    };
    // Compared with the count after the loop, so documents that already exist do not matter.
    auto before = count("wps_documents");
    for (const auto& c : cases) {
        auto r = admin().post("/api/wps", c.body);
        ASSERT_EQ(r.status, 422) << c.name << ": " << r.body;
        // Looks for the expected location anywhere in the list of faults. The exact texts and
        // their order are covered by a test of their own further down.
        bool found = false;
        auto body = r.json_body();
        for (const auto& e : body["detail"]) found = found || e["loc"] == c.loc;
        EXPECT_TRUE(found) << c.name << ": " << r.body;
    }
    EXPECT_EQ(count("wps_documents"), before);
    // Text that is not JSON and JSON that is not an object are both answered with 422, like a
    // faulty field.
    EXPECT_EQ(admin().raw("POST", "/api/wps", "{not json", "application/json").status, 422);
    EXPECT_EQ(admin().raw("POST", "/api/wps", "[1]", "application/json").status, 422);
}

// The answer of a create is built from what it has just stored: byte for byte what reading the
// record answers, whatever the body held.
TEST_F(WpsApi, CreateAnswersExactlyWhatAReadAnswers) {
    // Joins 20 list items, with a comma before each but the first. The values differ from item to
    // item, "101-140" for the first and "120-140" for the last, so swapped or lost items would
    // show.
    std::string runs;
    for (int i = 1; i <= 20; ++i)
        runs += std::string(i > 1 ? "," : "") + R"({"raupe":")" + std::to_string(i) +
                R"(","lagenart":"Fülllage","prozess":"135","positionen":["PA","PB"],"strom":")" +
                std::to_string(100 + i) + R"(-140","spannung":"22-26","msgParam1":"Puls"})";
    // The bodies are raw text because a json value would already have tidied them: repeated keys,
    // the spelling of numbers such as 1e300 or -0.0, and escapes must reach the server as written.
    const std::pair<const char*, std::string> cases[] = {
        {"/api/wps", R"({"wps_nr":"EX-1","titel":"Stumpfnaht","lagen":[)" + runs +
                         R"(],"schutzgase":[{"raupe":"1-20","bezeichnung":"M21"}],"anzeige":{"leereFelderAusblenden":true}})"},
        // Items out of the declared order, fields missing, repeated keys, numbers of every kind.
        {"/api/wps", R"({"wps_nr":"EX-2","lagen":[{"strom":"1","raupe":"2","k":1,"k":2},{"n":123456789012345678901234567890}],)"
                     R"("weitere_infos":[{"wert":"x"}],"waermebehandlung":{"b":[1.5,-0.0,1e300,-7],"a":{"deep":[[{}]]}},)"
                     R"("thermal_efficiency":{"k":0.8},"wasserstoffarmgluehen":"yes","folder_id":null})"},
        // Escapes and text beyond ASCII, in columns and inside the stored lists.
        {"/api/wps", R"({"wps_nr":"EX-\u00c4","bemerkung":"a\tb \"c\" \\ \u20ac","lagen":[{"raupe":"1\n2","x":"\u00fc\"q\""}]})"},
        {"/api/wpqr", R"({"wpqr_nr":"EX-Q","standard":"ISO 15614-1","manufacturer":"M\u00fcller \"&\" Co"})"},
    };
    // Both kinds of documents go through the same steps; the trace prints the body in question
    // when a check fails.
    for (const auto& [prefix, body] : cases) {
        SCOPED_TRACE(body);
        auto created = admin().raw("POST", prefix, body, "application/json");
        ASSERT_EQ(created.status, 201) << created.body;
        auto read = admin().get(std::string(prefix) + "/" + std::to_string(created.json_body()["id"].get<long long>()));
        ASSERT_EQ(read.status, 200);
        // Compares the raw text. Comparing parsed values could hide a difference in escapes or in
        // the way a number is written.
        EXPECT_EQ(created.body, read.body);
    }
}

// Every fault of a body is answered, in the order of the columns and then of the list items.
TEST_F(WpsApi, AllFaultsOfABodyInTheirOrder) {
    auto missing = admin().raw("POST", "/api/wps",
                               R"({"lagen":[{"raupe":1}],"rev":null,"schutzgase":["Ar"],"weitere_infos":[{"wert":3.5,"raupe":"1"}],"anzeige":[]})",
                               "application/json");
    EXPECT_EQ(missing.status, 422);
    // A missing field has no value of its own, so its fault shows the whole body as input. The
    // other faults show just the refused value. The faults of rev and anzeige come before those
    // inside the lists, although lagen stands first in the body.
    EXPECT_EQ(missing.body,
              R"({"detail":[{"type":"missing","loc":["body","wps_nr"],"msg":"Field required","input":{"lagen":[{"raupe":1}],)"
              R"("rev":null,"schutzgase":["Ar"],"weitere_infos":[{"wert":3.5,"raupe":"1"}],"anzeige":[]}},)"
              R"({"type":"string_type","loc":["body","rev"],"msg":"Input should be a valid string","input":null},)"
              R"({"type":"dict_type","loc":["body","anzeige"],"msg":"Input should be a valid dictionary","input":[]},)"
              R"({"type":"string_type","loc":["body","lagen",0,"raupe"],"msg":"Input should be a valid string","input":1},)"
              R"({"type":"model_type","loc":["body","schutzgase",0],"msg":"Input should be a valid dictionary or object to extract fields from","input":"Ar"},)"
              R"({"type":"string_type","loc":["body","weitere_infos",0,"wert"],"msg":"Input should be a valid string","input":3.5}]})");
    // The order of the answer does not follow the body: folder_id is sent fourth but reported
    // first, and the list given as an object comes last.
    auto kinds = admin().raw("POST", "/api/wps",
                             R"({"wps_nr":17,"seite":null,"wasserstoffarmgluehen":"maybe","folder_id":"x","lagen":{"a":1}})",
                             "application/json");
    EXPECT_EQ(kinds.status, 422);
    EXPECT_EQ(kinds.body,
              R"({"detail":[{"type":"int_parsing","loc":["body","folder_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"},)"
              R"({"type":"string_type","loc":["body","wps_nr"],"msg":"Input should be a valid string","input":17},)"
              R"({"type":"string_type","loc":["body","seite"],"msg":"Input should be a valid string","input":null},)"
              R"({"type":"bool_parsing","loc":["body","wasserstoffarmgluehen"],"msg":"Input should be a valid boolean, unable to interpret input","input":"maybe"},)"
              R"({"type":"list_type","loc":["body","lagen"],"msg":"Input should be a valid list","input":{"a":1}}]})");
    auto doc = create({{"wps_nr", "FAULTS-1"}});
    // An update without wps_nr is no fault, since absent keys mean "leave as is". The status is
    // checked after the columns and list items, so its fault comes last although it was sent
    // first.
    auto update = admin().raw("PUT", path(doc), R"({"status":"bogus","rev":null,"lagen":[{"raupe":3}]})", "application/json");
    EXPECT_EQ(update.status, 422);
    EXPECT_EQ(update.body,
              R"({"detail":[{"type":"string_type","loc":["body","rev"],"msg":"Input should be a valid string","input":null},)"
              R"({"type":"string_type","loc":["body","lagen",0,"raupe"],"msg":"Input should be a valid string","input":3},)"
              R"({"type":"enum","loc":["body","status"],"msg":"Input should be 'draft', 'created', 'reviewed' or 'approved'","input":"bogus",)"
              R"("ctx":{"expected":"'draft', 'created', 'reviewed' or 'approved'"}}]})");
    // The refused update has left the default revision in place.
    EXPECT_EQ(admin().get(path(doc)).json_body()["rev"], "1");
}

TEST_F(WpsApi, UpdateAppliesPresentKeysOnly) {
    auto doc = create({{"wps_nr", "UPD-1"},
                       {"bezeichnung", "B"},
                       {"ort", "Linz"},
                       {"unit_system", "metric"},
                       {"lagen", json::array({{{"raupe", "1"}}, {{"raupe", "2"}}})}});
    // The three keys behave differently: null clears a column that allows it, the unit system is
    // accepted but not changed, and a list replaces the stored one as a whole.
    auto r = admin().put(path(doc), {{"bezeichnung", nullptr},
                                     {"unit_system", "imperial"},
                                     {"lagen", json::array({{{"raupe", "3"}, {"strom", "99"}}})}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto got = r.json_body();
    EXPECT_TRUE(got["bezeichnung"].is_null());
    // Not mentioned in the update, therefore untouched.
    EXPECT_EQ(got["ort"], "Linz");
    EXPECT_EQ(got["unit_system"], "metric");
    // Two items became one; nothing is merged by position or by raupe. The missing declared fields
    // are filled in as on creation.
    EXPECT_EQ(got["lagen"], json::parse(R"([{"raupe":"3","lagenart":"","prozess":"","strom":"99"}])"));

    // Refused updates store nothing, not even their valid keys.
    for (const json& body : {json{{"ort", "Wels"}, {"wps_nr", nullptr}}, json{{"ort", "Wels"}, {"status", "archived"}},
                             json{{"ort", "Wels"}, {"status", nullptr}}, json{{"ort", "Wels"}, {"seite", nullptr}},
                             json{{"ort", "Wels"}, {"lagen", json::array({{{"raupe", 2}}})}}}) {
        // Each body pairs a valid ort with one fault: a null number, an unknown status, a null
        // status, a null seite or a numeric raupe. "Wels" must not appear in the read after the
        // loop.
        EXPECT_EQ(admin().put(path(doc), body).status, 422) << body;
    }
    EXPECT_EQ(admin().get(path(doc)).json_body()["ort"], "Linz");
    EXPECT_EQ(admin().put("/api/wps/999999", {{"ort", "x"}}).status, 404);
    EXPECT_EQ(admin().put("/api/wps/999999", {{"ort", "x"}}).json_body()["detail"], "WPS not found");
}

TEST_F(WpsApi, StoredFormsOfEarlierVersionsAreRead) {
    auto doc = create({{"wps_nr", "OLD-1"}});
    auto id = doc["id"];
    // Written straight into the table, because the API would not store these forms: the status in
    // lower case, and a time with a space and without a zone. Such a time is read as UTC.
    sql("UPDATE wps_documents SET status = 'reviewed', created_at = '2024-01-02 03:04:05' WHERE id = ?", {id});
    auto got = admin().get(path(doc)).json_body();
    EXPECT_EQ(got["status"], "reviewed");
    EXPECT_EQ(got["created_at"], "2024-01-02T03:04:05Z");
    // The filter must find the lower-case form too, not only the read of a single document.
    EXPECT_EQ(admin().get("/api/wps?search=OLD-1&status=reviewed").json_body()["total"], 1);

    // An update refuses "archived" as a status, but a stored one must not break reading: both the
    // single document and the list still answer, with the text in lower case.
    sql("UPDATE wps_documents SET status = 'ARCHIVED' WHERE id = ?", {id});
    EXPECT_EQ(admin().get(path(doc)).json_body()["status"], "archived");
    auto list = admin().get("/api/wps?search=OLD-1");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.json_body()["items"][0]["status"], "archived");
    // Such a document can be moved back into the workflow.
    auto r = admin().put(path(doc), {{"status", "draft"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The table holds statuses in upper case while the API speaks lower case. SQL that compares
    // the column directly has to allow for that.
    EXPECT_EQ(sql("SELECT status FROM wps_documents WHERE id = ?", {id}).at(0)["status"], "DRAFT");
}

TEST_F(WpsApi, WpqrReferencesLockPwpsAndRwt) {
    // Each kind of reference locks its own type: pwps_ref a "pwps", record_of_weld_test_ref an
    // "rwt". The plain WPS has a number that merely begins with a referenced one and must stay
    // free.
    auto pwps = create({{"wps_nr", "LK-P"}, {"document_type", "pwps"}});
    auto rwt = create({{"wps_nr", "LK-R"}, {"document_type", "rwt"}});
    auto plain = create({{"wps_nr", "LK-P-W"}, {"document_type", "wps"}});
    // A "rwt" whose number a WPQR names only as its pWPS is not locked.
    auto cross = create({{"wps_nr", "LK-X"}, {"document_type", "rwt"}});
    auto other_pwps = create({{"wps_nr", "LK-X-P"}, {"document_type", "pwps"}});
    auto q = admin().post("/api/wpqr", {{"wpqr_nr", "LK-Q"},
                                        {"standard", "ISO 15614-1"},
                                        {"pwps_ref", "LK-P"},
                                        {"record_of_weld_test_ref", "LK-R"}});
    ASSERT_EQ(q.status, 201) << q.body;
    ASSERT_EQ(admin().post("/api/wpqr", {{"wpqr_nr", "LK-Q2"}, {"standard", "S"}, {"pwps_ref", "LK-X"}}).status, 201);
    ASSERT_EQ(admin().put(path(plain), {{"wps_nr", "LK-P"}}).status, 409);  // numbers stay unique

    // The page size leaves room for all five documents. Comparing the whole map below also proves
    // that the search found these five and no others.
    auto items = admin().get("/api/wps?search=LK-&page_size=100").json_body()["items"];
    std::map<std::string, bool> locked;
    for (const auto& i : items) locked[i["wps_nr"].get<std::string>()] = i["locked_by_wpqr"].get<bool>();
    EXPECT_EQ(locked, (std::map<std::string, bool>{
                          {"LK-P", true}, {"LK-R", true}, {"LK-P-W", false}, {"LK-X", false}, {"LK-X-P", false}}));

    // The refusals to edit and to delete have separate texts, and for a pWPS even the spelling
    // differs (PWPS and pWPS), so both are written out in full.
    struct Case {
        json doc;
        const char* edit_msg;
        const char* delete_msg;
    } cases[] = {
        {pwps, "PWPS is referenced by a WPQR and cannot be edited", "pWPS is referenced by a WPQR and cannot be deleted"},
        {rwt, "RWT is referenced by a WPQR and cannot be edited", "RWT is referenced by a WPQR and cannot be deleted"},
    };
    for (const auto& c : cases) {
        // The lock depends on the document and not on what the body asks for: a status change
        // alone and even an empty body are refused.
        for (const json& body : {json{{"bezeichnung", "changed"}}, json{{"status", "created"}}, json::object()}) {
            auto r = admin().put(path(c.doc), body);
            EXPECT_EQ(r.status, 409) << body;
            EXPECT_EQ(r.json_body()["detail"], c.edit_msg);
        }
        auto d = admin().del(path(c.doc));
        EXPECT_EQ(d.status, 409);
        EXPECT_EQ(d.json_body()["detail"], c.delete_msg);
        // Duplicating a locked document works; the copy is not locked.
        auto copy = admin().post(path(c.doc) + "/duplicate?target_type=rwt", json::object());
        ASSERT_EQ(copy.status, 201) << copy.body;
        // The copy has a new number that no WPQR names, and the lock goes by number.
        EXPECT_EQ(admin().put(path(copy.json_body()), {{"bezeichnung", "ok"}}).status, 200);
    }
    EXPECT_EQ(admin().put(path(cross), {{"bezeichnung", "ok"}}).status, 200);
    // No WPQR names LK-X-P, so it can be deleted; LK-X was named as a pWPS but is an "rwt".
    EXPECT_EQ(admin().del(path(other_pwps)).status, 204);

    // The lock ends with the WPQR.
    ASSERT_EQ(admin().del("/api/wpqr/" + std::to_string(q.json_body()["id"].get<long long>())).status, 204);
    // The lock follows from the WPQRs that exist at the time of the request. Once LK-Q is gone,
    // nothing has to be reset on the documents it named.
    EXPECT_EQ(admin().put(path(pwps), {{"bezeichnung", "free"}}).status, 200);
    EXPECT_EQ(admin().del(path(rwt)).status, 204);
}

TEST_F(WpsApi, DuplicateNumbersCopiesByTargetType) {
    auto src = create({{"wps_nr", "A"}, {"titel", "Title"}, {"ort", "Graz"}, {"folder_id", 7},
                       {"lagen", json::array({{{"raupe", "1"}, {"strom", "5"}}})}});
    // Approved first, so that the "draft" of each copy is a real change and not just carried over.
    ASSERT_EQ(admin().put(path(src), {{"status", "approved"}}).status, 200);
    // The target type decides the suffix: rwt gives "-RWT", pwps "-pWPS", wps "-Copy", and another
    // type its own name in upper case, so "x" gives "A-X". The order of the cases matters, because
    // copies pile up: the second rwt gets "A-RWT1" and the last one "A-RWT2".
    struct Case {
        const char* target;  // nullptr: the default
        const char* number;
    } cases[] = {{nullptr, "A-RWT"}, {"rwt", "A-RWT1"}, {"wps", "A-Copy"}, {"x", "A-X"}, {"pwps", "A-pWPS"}, {"rwt", "A-RWT2"}};
    for (const auto& c : cases) {
        // Without a target the parameter is left out altogether, which is not the same as sending
        // it empty.
        std::string url = path(src) + "/duplicate" + (c.target ? std::string("?target_type=") + c.target : "");
        auto r = admin().post(url, json::object());
        ASSERT_EQ(r.status, 201) << r.body;
        auto copy = r.json_body();
        EXPECT_EQ(copy["wps_nr"], c.number);
        EXPECT_EQ(copy["document_type"], c.target ? c.target : "rwt");
        EXPECT_EQ(copy["status"], "draft");
        // The title is not carried over, while the place, the folder and the list items are.
        EXPECT_TRUE(copy["titel"].is_null());
        EXPECT_EQ(copy["ort"], "Graz");
        EXPECT_EQ(copy["folder_id"], 7);
        EXPECT_EQ(copy["lagen"], src["lagen"]);
        bool rwt = !c.target || std::string(c.target) == "rwt";
        // Copies of type rwt remember the document they were made from. The field name
        // notwithstanding, the source here is a plain "wps". For other targets the field is null,
        // which is what an empty json() stands for.
        EXPECT_EQ(copy["source_pwps_id"], rwt ? src["id"] : json()) << c.number;
        // A copy has no creator and no audit entry, unlike a document made by a create request.
        EXPECT_TRUE(sql("SELECT created_by FROM wps_documents WHERE id = ?", {copy["id"]}).at(0)["created_by"].is_null());
        EXPECT_TRUE(audit_entries("wps", copy["id"].get<long long>()).empty());
    }
    // When every candidate is taken the last one is used again.
    for (int i = 3; i <= 99; ++i) create({{"wps_nr", "A-RWT" + std::to_string(i)}});
    // The candidates are A-RWT and A-RWT1 to A-RWT99, a hundred in all. The cases above took three
    // and the loop the other 97, so the copy is given a number that is already in use instead of
    // an error.
    auto r = admin().post(path(src) + "/duplicate", json::object());
    EXPECT_EQ(r.json_body()["wps_nr"], "A-RWT99");
    EXPECT_EQ(admin().post("/api/wps/999999/duplicate", json::object()).json_body()["detail"], "WPS not found");
}

TEST_F(WpsApi, StatusChangesNeedTheirPermissions) {
    // The editor may edit but not approve; the viewer may only read. The admin steps in where an
    // approved document is needed.
    auto editor = user_with_role("editor");
    auto viewer = user_with_role("viewer");
    auto doc = create({{"wps_nr", "PERM-1"}});
    auto r = editor.put(path(doc), {{"status", "approved"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body()["detail"], "Missing permission: documents.approve");
    // Among the status changes, this one needs no more than the right to edit.
    EXPECT_EQ(editor.put(path(doc), {{"status", "reviewed"}}).status, 200);
    ASSERT_EQ(admin().put(path(doc), {{"status", "approved"}}).status, 200);
    // An approved document stays editable with documents.edit, and can be set back.
    r = editor.put(path(doc), {{"bezeichnung", "edited while approved"}, {"status", "approved"}});
    // Sending "approved" for a document that is already approved is no change of status, so the
    // editor needs no approval right. The other field is stored as well; a WPQR would be frozen in
    // this state.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body()["bezeichnung"], "edited while approved");
    EXPECT_EQ(editor.put(path(doc), {{"status", "draft"}}).json_body()["status"], "draft");
    // Back in draft, the same status is a real change again and is refused.
    EXPECT_EQ(editor.put(path(doc), {{"status", "approved"}}).status, 403);

    // The status check comes before the number check.
    create({{"wps_nr", "PERM-TAKEN"}});
    // Both checks would fail for this body, and 403 wins. The next request drops the status and so
    // gets as far as the number. A WPQR answers 409 in the first case.
    EXPECT_EQ(editor.put(path(doc), {{"status", "approved"}, {"wps_nr", "PERM-TAKEN"}}).status, 403);
    EXPECT_EQ(editor.put(path(doc), {{"wps_nr", "PERM-TAKEN"}}).json_body()["detail"],
              "Document number 'PERM-TAKEN' already exists");

    // Each writing route with the permission its refusal must name. Moving in a batch counts as
    // editing and duplicating as creating.
    struct RouteCase {
        const char* method;
        std::string url;
        const char* perm;
    } routes[] = {{"POST", "/api/wps", "documents.create"},
                  {"PUT", path(doc), "documents.edit"},
                  {"PATCH", "/api/wps/batch-move", "documents.edit"},
                  {"POST", path(doc) + "/duplicate", "documents.create"},
                  {"DELETE", path(doc), "documents.delete"}};
    for (const auto& c : routes) {
        // One body serves all routes: it has a number for the create and an id list for the move,
        // so neither request is refused for a missing field.
        auto res = viewer.raw(c.method, c.url, R"({"wps_nr":"V","ids":[]})", "application/json");
        EXPECT_EQ(res.status, 403) << c.method << " " << c.url;
        EXPECT_EQ(res.json_body()["detail"], std::string("Missing permission: ") + c.perm);
    }
    EXPECT_EQ(viewer.get(path(doc)).status, 200);
    // A client without a login gets 401, as opposed to the 403 for a known user who lacks a right.
    EXPECT_EQ(server->client().get("/api/wps").status, 401);
}

TEST_F(WpsApi, AuditEntriesForCreateUpdateStatusDelete) {
    auto doc = create({{"wps_nr", "AUD-1"}});
    auto id = doc["id"].get<long long>();
    // A change of status is logged as an action of its own, separate from a plain update; the
    // entries are compared at the end.
    ASSERT_EQ(admin().put(path(doc), {{"status", "created"}}).status, 200);
    ASSERT_EQ(admin().put(path(doc), {{"ort", "Steyr"}}).status, 200);
    // Unchanged values and fields left out of snapshots write no entry.
    ASSERT_EQ(admin().put(path(doc), {{"ort", "Steyr"}}).status, 200);
    // The logo is stored and returned, but its change leaves no trace in the audit log.
    auto logo = admin().put(path(doc), {{"logo_data", "data:image/png;base64,AAAA"}});
    ASSERT_EQ(logo.status, 200);
    EXPECT_EQ(logo.json_body()["logo_data"], "data:image/png;base64,AAAA");
    ASSERT_EQ(admin().del(path(doc)).status, 204);
    EXPECT_EQ(admin().get(path(doc)).status, 404);

    auto entries = audit_entries("wps", id);
    // Six writes succeeded, but the repeated ort and the logo are not logged, which leaves four.
    // The list is printed on failure to show which entry is extra or missing.
    ASSERT_EQ(entries.size(), 4u) << entries;
    // Newest first.
    EXPECT_EQ(entries[3]["action"], "create");
    EXPECT_EQ(entries[3]["username"], "admin");
    EXPECT_EQ(entries[2]["action"], "status_change");
    EXPECT_EQ(entries[2]["summary"], "wps 'AUD-1' status: draft -> created");
    EXPECT_EQ(entries[1]["action"], "update");
    // An entry names just the fields that changed, with null as the old value of a column that was
    // empty.
    EXPECT_EQ(entries[1]["changes"], (json{{"ort", {{"old", nullptr}, {"new", "Steyr"}}}}));
    // The history is still there after the document is gone.
    EXPECT_EQ(entries[0]["action"], "delete");
}

TEST_F(WpsApi, CheckNrAndBatchMove) {
    auto a = create({{"wps_nr", "CHK-1"}});
    auto b = create({{"wps_nr", "CHK-1-B"}});
    auto r = admin().get("/api/wps/check-nr?nr=CHK-1");
    // Besides the yes or no, the answer names the documents that hold the number. CHK-1-B only
    // begins with it and is not among them.
    EXPECT_EQ(r.json_body(), (json{{"exists", true}, {"existing_ids", {a["id"]}}}));
    EXPECT_EQ(admin().get("/api/wps/check-nr?nr=chk-1").json_body()["exists"], false);  // case-sensitive
    // Leaving out the document's own id lets it keep its number without being reported as a clash.
    EXPECT_EQ(admin().get("/api/wps/check-nr?nr=CHK-1&exclude_id=" + std::to_string(a["id"].get<long long>()))
                  .json_body(),
              (json{{"exists", false}, {"existing_ids", json::array()}}));
    EXPECT_EQ(admin().get("/api/wps/check-nr").status, 422);
    EXPECT_EQ(admin().get("/api/wps/check-nr?nr=x&exclude_id=abc").status, 422);

    // The unknown id stands between two valid ones, so the result of 2 also shows that the move
    // does not stop at it.
    auto moved = admin().raw("PATCH", "/api/wps/batch-move",
                             json{{"ids", {a["id"], 999999, b["id"]}}, {"folder_id", 5}}.dump(), "application/json");
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json_body(), (json{{"moved", 2}}));
    EXPECT_EQ(admin().get(path(a)).json_body()["folder_id"], 5);
    // Without folder_id the document is taken out of its folder, and this counts as moved. Absent
    // does not mean "keep" here, as it does in an update.
    moved = admin().raw("PATCH", "/api/wps/batch-move", json{{"ids", {a["id"]}}}.dump(), "application/json");
    EXPECT_EQ(moved.json_body(), (json{{"moved", 1}}));
    EXPECT_TRUE(admin().get(path(a)).json_body()["folder_id"].is_null());
    // In turn: no ids, ids that are not a list, an id that is not a number, and a folder that is
    // not one.
    for (const char* body : {R"({})", R"({"ids": "1"})", R"({"ids": ["x"]})", R"({"ids": [1], "folder_id": "y"})"})
        EXPECT_EQ(admin().raw("PATCH", "/api/wps/batch-move", body, "application/json").status, 422) << body;
}

TEST_F(WpsApi, EmptyNumbersAndNonIntegerIds) {
    // An empty number is allowed and is exempt from uniqueness, so the second request succeeds
    // too.
    EXPECT_EQ(admin().post("/api/wps", {{"wps_nr", ""}}).status, 201);
    EXPECT_EQ(admin().post("/api/wps", {{"wps_nr", ""}}).status, 201);
    EXPECT_EQ(admin().post("/api/wps", {{"wps_nr", "DUP"}}).status, 201);
    // Numbers are unique across document types: the first "DUP" is of the default type "wps", this
    // one is an "rwt".
    auto r = admin().post("/api/wps", {{"wps_nr", "DUP"}, {"document_type", "rwt"}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json_body()["detail"], "Document number 'DUP' already exists");

    // The id has to be an integer as a whole. The last value decodes to "1 OR 1=1" and must be
    // refused, not read as 1 from its leading digit.
    for (const char* method : {"GET", "PUT", "DELETE"})
        for (const char* id : {"abc", "1.5", "1%20OR%201=1"})
            EXPECT_EQ(admin().raw(method, std::string("/api/wps/") + id, "{}", "application/json").status, 422)
                << method << " " << id;
    EXPECT_EQ(admin().post("/api/wps/abc/duplicate", json::object()).status, 422);
    // A well-formed id that matches no document is a different case: 404 instead of 422.
    EXPECT_EQ(admin().get("/api/wps/999999").json_body()["detail"], "WPS not found");
    EXPECT_EQ(admin().del("/api/wps/999999").status, 404);
}

}  // namespace
