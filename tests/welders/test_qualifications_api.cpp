// Qualifications of welders over HTTP: designations, copies, renewals and confirmations (also at
// the same moment), due confirmations by the server's date, the attached original, edition
// settings with the rebuild, and the certificate PDF.
#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "backend/pdf_export/pdf_merge.hpp"
#include "backend/qualifications/dates.hpp"
#include "tests/documents/doc_support.hpp"
#include "tests/support/images.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
namespace fs = std::filesystem;

namespace {

// Collects the standard output of a shell command. A failed start gives an empty string and the
// exit status is not looked at, so a check on the text is what reports a missing or failing tool.
std::string run(const std::string& cmd) {
    std::array<char, 4096> buf{};
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// Shared by most tests below. examiner_note plays no part in the designation and is there to show
// that unknown keys are stored and returned unchanged.
const json kTestData = {{"process", "141"}, {"product_type", "T"}, {"joint_type", "BW"}, {"filler_group", "FM1"},
                        {"filler_type", "S"}, {"deposit_thickness", "3"}, {"diameter", "60"},
                        {"welding_position", "PH"}, {"weld_details", "ml"}, {"examiner_note", "kept as sent"}};
// The line kTestData must produce, written out by hand; the two have to be changed together. The
// year 2017 is the default edition, so it holds only while no edition file says otherwise.
const char* kDesignation = "ISO 9606-1:2017 141 T BW FM1 S s3 D60 PH ml";

using qualifications::Date;
// Counts from a fixed today, 15 June 2025. Going through sys_days lets the calendar handle month
// ends: -151 gives 15 January 2025 and -152 gives 14 January.
Date day_offset(int days) {
    using namespace std::chrono;
    return year_month_day(sys_days(year(2025) / 6 / 15) + std::chrono::days(days));
}
// The same day in the text form the API stores, so date_text(0) is "15.06.2025".
std::string date_text(int days_from_today) { return qualifications::format_qual_date(day_offset(days_from_today)); }

// Puts the server on a fixed date for each test and offers short ways to create records and build
// their paths.
class QualificationsApi : public ServerSuite {
protected:
    void SetUp() override {
        qualifications::set_today([] { return day_offset(0); });
    }
    // Also runs after a failed ASSERT, so a date moved in the middle of a test does not reach the
    // next one.
    void TearDown() override { qualifications::reset_today(); }

    // Returns the whole record, since the path helpers take their ids from it. It throws because
    // ASSERT cannot be used in a function that returns a value.
    static json welder(const std::string& name, bool active = true) {
        auto r = admin().post("/api/welders", {{"name", name}, {"is_active", active}});
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json_body();
    }
    // Reads nothing but the id, so a test can pass a made-up object to address a welder that does
    // not exist.
    static std::string base(const json& w) {
        return "/api/welders/" + std::to_string(w["id"].get<long long>()) + "/qualifications";
    }
    // Takes welder and qualification separately, which lets tests pair a record with a welder it
    // does not belong to.
    static std::string path(const json& w, const json& q) { return base(w) + "/" + std::to_string(q["id"].get<long long>()); }
    // Takes the body by value because it may add the required standard. An empty {} works too: the
    // assignment turns it into an object.
    static json create(const json& w, json body) {
        if (!body.contains("standard")) body["standard"] = "ISO 9606";
        auto r = admin().post(base(w), body);
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json_body();
    }
    // Returns the audit summaries of one qualification, newest first; the tests rely on that
    // order.
    static std::vector<std::string> labels(long long id) {
        std::vector<std::string> out;
        auto entries = audit_entries("qualification", id);
    for (auto& e : entries) out.push_back(e["summary"]);
        return out;
    }
};

// Follows one record through creation, update and deletion, then reads its audit trail as a whole.
// The refused and empty updates on the way must leave no trace there.
TEST_F(QualificationsApi, RecordsWithDesignationsAndAuditLabels) {
    auto w = welder("Karl Huber");
    auto other = welder("Other");
    auto q = create(w, {{"test_data", kTestData}, {"certificate_number", "123-45"}, {"sub_standard", 1}});
    EXPECT_EQ(q["designation"], kDesignation);
    EXPECT_EQ(q["test_data"], kTestData);
    EXPECT_EQ(q["welder_id"], w["id"]);
    EXPECT_EQ(q["renewals"], json::array());
    EXPECT_EQ(q["confirmations"], json::array());
    EXPECT_TRUE(q["attachment_path"].is_null());
    // This is a look-up column of the table and is not part of the answer.
    EXPECT_FALSE(q.contains("last_confirmed_on"));
    // Without test conditions there is nothing to describe, so the designation is empty. A
    // sub_standard that is not sent becomes 0.
    auto bare = create(w, {{"test_data", nullptr}});
    EXPECT_EQ(bare["designation"], "");
    EXPECT_EQ(bare["sub_standard"], 0);
    // Sending a designation does not make up for the missing standard.
    EXPECT_EQ(admin().post(base(w), {{"designation", "x"}}).status, 422);  // standard missing
    EXPECT_EQ(admin().post(base(json{{"id", 999999}}), {{"standard", "ISO 9606"}}).json_body()["detail"],
              "Welder not found");

    // List: newest first, with the second designation of a double certificate.
    json dbl = kTestData;
    dbl["is_double"] = true;
    dbl["second_piece"] = {{"deposit_thickness", "10"}, {"diameter", "168"}};
    auto d = create(w, {{"test_data", dbl}});
    auto list = admin().get(base(w)).json_body();
    // Must stop the test on failure, as the checks below index into the list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], d["id"]);
    // Only the dimensions change from the first line: s3 becomes s10 and D60 becomes D168.
    EXPECT_EQ(list[0]["designation_2"], "ISO 9606-1:2017 141 T BW FM1 S s10 D168 PH ml");
    // The oldest record comes last; it is a single certificate and so has null here.
    EXPECT_TRUE(list[2]["designation_2"].is_null());
    // Compares names and order of the fields. The list leaves out test_data and gives only the two
    // lines built from it.
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "standard", "sub_standard", "designation", "designation_2",
                                              "certificate_number", "valid_from", "valid_to", "test_date",
                                              "confirmations", "created_at"}));

    // Another welder's path does not reach the record.
    EXPECT_EQ(admin().get(base(other) + "/" + std::to_string(q["id"].get<long long>())).json_body()["detail"],
              "Qualification not found");
    // Writing through the wrong welder is refused like reading, so the examiner's name sent here
    // must not show up in the audit entries below.
    EXPECT_EQ(admin().put(base(other) + "/" + std::to_string(q["id"].get<long long>()), {{"examiner_name", "x"}})
                  .json_body()["detail"],
              "Qualification not found");

    // Update rebuilds the designation from the stored values overlaid with the body.
    auto u = admin().put(path(w, q), {{"standard", "EN 287-1"}, {"examiner_name", "Dr. Roth"}});
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_EQ(u.json_body()["designation"], "EN 287-1:2011 141 T BW S D60 PH ml");
    EXPECT_EQ(u.json_body()["test_data"], kTestData);
    // Neither standard nor sub_standard can be cleared, as the designation is built from both.
    EXPECT_EQ(admin().put(path(w, q), {{"standard", nullptr}}).status, 422);
    EXPECT_EQ(admin().put(path(w, q), {{"sub_standard", nullptr}}).status, 422);
    ASSERT_EQ(admin().put(path(w, q), {{"examiner_name", "Dr. Roth"}}).status, 200);  // nothing changes
    ASSERT_EQ(admin().del(path(w, q)).status, 204);
    EXPECT_EQ(admin().get(path(w, q)).status, 404);
    // Three entries for five updates and a deletion's worth of calls would be wrong if any refused
    // or unchanged update were logged. The update entry also names designation, which was rebuilt
    // and not sent, and later labels use the new standard.
    EXPECT_EQ(labels(q["id"].get<long long>()),
              (std::vector<std::string>{"qualification 'EN 287-1 (123-45)' deleted",
                                        "qualification 'EN 287-1 (123-45)' updated: standard, designation, examiner_name",
                                        "qualification 'ISO 9606 (123-45)' created"}));
    // Without a certificate number the brackets stay, but empty.
    EXPECT_EQ(labels(bare["id"].get<long long>()), (std::vector<std::string>{"qualification 'ISO 9606 ()' created"}));

    auto viewer = user_with_role("viewer");
    EXPECT_EQ(viewer.get(base(w)).status, 200);
    EXPECT_EQ(viewer.post(base(w), {{"standard", "ISO 9606"}}).status, 403);
    EXPECT_EQ(viewer.del(path(w, d)).status, 403);
    // Confirming counts as writing, so a viewer may not do it either.
    EXPECT_EQ(viewer.post(base(w) + "/" + std::to_string(d["id"].get<long long>()) + "/confirm", {{"date", "1.1.2025"}})
                  .status,
              403);
}

TEST_F(QualificationsApi, DuplicateOntoAnotherWelder) {
    auto a = welder("Source");
    auto b = welder("Target");
    // Fills the fields that belong to one person's certificate, so that their absence from the
    // copy means something.
    auto q = create(a, {{"test_data", kTestData}, {"certificate_number", "C-1"}, {"examiner_name", "E"},
                        {"valid_to", "01.01.2030"}, {"confirmations", json::array({{{"date", "1.1.2024"}}})},
                        {"range_of_qualification", {{"thickness", "3-6"}}}, {"test_results", nullptr}});
    // The stored designation is copied, not rebuilt.
    sql("UPDATE welder_qualifications SET designation = 'as stored' WHERE id = ?", {q["id"]});
    // The target is given in the query and the body stays empty; what is copied comes from the
    // stored record alone.
    auto r = admin().post(path(a, q) + "/duplicate?target_welder_id=" + std::to_string(b["id"].get<long long>()),
                          json::object());
    ASSERT_EQ(r.status, 201) << r.body;
    auto copy = r.json_body();
    EXPECT_EQ(copy["welder_id"], b["id"]);
    EXPECT_EQ(copy["designation"], "as stored");
    EXPECT_EQ(copy["test_data"], kTestData);
    EXPECT_EQ(copy["range_of_qualification"], (json{{"thickness", "3-6"}}));
    // The null given for the source is answered as an empty list in the copy.
    EXPECT_EQ(copy["test_results"], json::array());
    // The copy keeps the technical content but starts without number, examiner, validity and
    // attachment. The source's confirmation is not carried over either, as the check after this
    // loop shows.
    for (const char* k : {"certificate_number", "examiner_name", "valid_to", "test_date", "attachment_path"})
        EXPECT_TRUE(copy[k].is_null()) << k;
    EXPECT_EQ(copy["confirmations"], json::array());
    // The copy has no certificate number yet, so the audit label shows Kopie in its place.
    EXPECT_EQ(labels(copy["id"].get<long long>()), (std::vector<std::string>{"qualification 'ISO 9606 (Kopie)' created"}));
    // Without a target the copy stays with the same welder.
    auto same = admin().post(path(a, q) + "/duplicate", json::object());
    ASSERT_EQ(same.status, 201);
    EXPECT_EQ(same.json_body()["welder_id"], a["id"]);

    // Counted before the refused call, to prove that an unknown target leaves no half-made copy
    // behind.
    long long before = count("welder_qualifications");
    EXPECT_EQ(admin().post(path(a, q) + "/duplicate?target_welder_id=999999", json::object()).json_body()["detail"],
              "Welder not found");
    EXPECT_EQ(count("welder_qualifications"), before);
    // The target welder has a copy but does not own the source record, so the source cannot be
    // reached through that welder's path.
    EXPECT_EQ(admin().post(path(b, q) + "/duplicate", json::object()).json_body()["detail"], "Qualification not found");
}

TEST_F(QualificationsApi, RenewalsAndConfirmationsAppend) {
    auto w = welder("Renew");
    auto q = create(w, {{"valid_to", "01.01.2026"}, {"valid_from", "01.01.2023"}, {"test_data", kTestData}});
    // A renewal without a new end date is recorded, but validity stays as it was.
    auto r = admin().post(path(w, q) + "/renew", {{"note", "Verlängerung"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json_body()["valid_to"], "01.01.2026");
    // A new valid_to moves the end of validity and leaves its start alone.
    r = admin().post(path(w, q) + "/renew", {{"valid_to", "01.01.2029"}, {"by", "TÜV"}});
    EXPECT_EQ(r.json_body()["valid_to"], "01.01.2029");
    EXPECT_EQ(r.json_body()["valid_from"], "01.01.2023");
    // Renewal entries are kept with whatever keys were sent, in the order of the calls.
    EXPECT_EQ(r.json_body()["renewals"], (json::array({{{"note", "Verlängerung"}}, {{"valid_to", "01.01.2029"}, {"by", "TÜV"}}})));
    // An empty valid_to counts as none given and must not wipe the date set before.
    EXPECT_EQ(admin().post(path(w, q) + "/renew", {{"valid_to", ""}}).json_body()["valid_to"], "01.01.2029");

    // Unlike a renewal, a confirmation has a fixed form: extra is dropped and the missing
    // confirming_body is stored as empty text.
    auto c = admin().post(path(w, q) + "/confirm", {{"date", "01.03.2025"}, {"extra", 1}});
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(c.json_body()["confirmations"], (json::array({{{"date", "01.03.2025"}, {"confirming_body", ""}}})));
    EXPECT_EQ(admin().post(path(w, q) + "/confirm", {{"confirming_body", "x"}}).status, 422);

    auto q2 = create(w, {});
    // The unknown id is skipped without failing the batch, and the repeated id is confirmed twice.
    // The answer therefore counts 2 entries added, both on the same record.
    auto b = admin().post("/api/qualifications/batch-confirm",
                          {{"qualification_ids", {q2["id"], 999999, q2["id"]}}, {"date", "02.03.2025"},
                           {"confirming_body", "IWE"}});
    ASSERT_EQ(b.status, 200) << b.body;
    EXPECT_EQ(b.json_body(), (json{{"confirmed", 2}}));
    EXPECT_EQ(admin().get(path(w, q2)).json_body()["confirmations"].size(), 2u);
    EXPECT_EQ(admin().post("/api/qualifications/batch-confirm", {{"date", "1.1.2025"}}).status, 422);
    // An id that is not a number refuses the request, whereas an unknown number above was only
    // skipped.
    EXPECT_EQ(admin().post("/api/qualifications/batch-confirm", {{"qualification_ids", {"x"}}, {"date", "1.1.2025"}})
                  .status,
              422);
    // Neither renewals nor confirmations are audited.
    EXPECT_EQ(labels(q["id"].get<long long>()).size(), 1u);
}

// All confirmations of a record sit in one list. Two requests that read it, add an entry and write
// it back could overwrite each other, and this test would then find too few.
TEST_F(QualificationsApi, SimultaneousConfirmationsAreAllKept) {
    auto w = welder("Parallel");
    auto q = create(w, {});
    // Each round starts one single and one batch confirmation, so 12 threads work on the same
    // record through both routes.
    constexpr int kEach = 6;
    std::vector<std::thread> threads;
    for (int i = 0; i < kEach; ++i) {
        // The counter is captured by value, because the loop goes on changing it while the threads
        // run. The records are captured by reference and outlive the threads thanks to the join
        // below.
        threads.emplace_back([&, i] {
            // Every thread asks the server for a client of its own instead of sharing the one
            // behind admin().
            auto c = server->admin();
            EXPECT_EQ(c.post(path(w, q) + "/confirm", {{"date", "01.01.2025"}, {"confirming_body", "single " + std::to_string(i)}})
                          .status,
                      200);
        });
        threads.emplace_back([&, i] {
            auto c = server->admin();
            EXPECT_EQ(c.post("/api/qualifications/batch-confirm",
                             {{"qualification_ids", {q["id"]}}, {"date", "02.01.2025"},
                              {"confirming_body", "batch " + std::to_string(i)}})
                          .status,
                      200);
        });
    }
    for (auto& t : threads) t.join();
    auto confirmations = admin().get(path(w, q)).json_body()["confirmations"];
    // 2 * 6 = 12 entries. On failure the dumped list shows by its numbered bodies which
    // confirmation was lost.
    EXPECT_EQ(confirmations.size(), size_t(2 * kEach)) << confirmations.dump();
}

TEST_F(QualificationsApi, DueConfirmationsFollowTheServerDate) {
    // The due list covers the whole register, so records left by other tests would change the
    // counts.
    sql("DELETE FROM welder_qualifications");
    auto anna = welder("Anna");
    auto bert = welder("Bert");
    auto idle = welder("Inactive", false);
    // A record is due from 152 days after its last confirmation, or after its test if there is
    // none. An old confirmation outweighs a recent test date. Validity ending today takes a record
    // off the list, an unreadable expiry does not, and a record without any readable date is not
    // listed.
    struct Case {
        const char* what;
        json welder;
        json body;
        bool due;
    } cases[] = {
        {"tested 152 days ago", bert, {{"test_date", date_text(-152)}}, true},
        {"tested 151 days ago", anna, {{"test_date", date_text(-151)}}, false},
        {"confirmed 151 days ago", anna,
         {{"test_date", "01.01.2015"}, {"confirmations", json::array({{{"date", date_text(-151)}}, {{"date", "x"}}, "y"})}},
         false},
        {"confirmed 400 days ago", anna,
         {{"test_date", date_text(-10)}, {"confirmations", json::array({{{"date", date_text(-400)}}})}}, true},
        {"expires today", anna, {{"test_date", date_text(-300)}, {"valid_to", date_text(0)}}, false},
        {"expires tomorrow", anna, {{"test_date", date_text(-300)}, {"valid_to", date_text(1)}}, true},
        {"expiry unparsable", anna, {{"test_date", date_text(-300)}, {"valid_to", "unbefristet"}}, true},
        {"no date at all", anna, {{"test_date", "bald"}}, false},
        {"inactive welder", idle, {{"test_date", date_text(-300)}}, false},
    };
    // Holds only Bert's due record. It is created first and so has the lowest id, yet it must come
    // last, which shows that the name is sorted before the id.
    std::vector<long long> expected;
    for (const auto& c : cases) {
        auto q = create(c.welder, c.body);
        if (c.due && c.welder == bert) expected.push_back(q["id"]);
    }
    // Due items are ordered by welder name, then id: Anna's first.
    auto due = admin().get("/api/qualifications/due-confirmations");
    ASSERT_EQ(due.status, 200) << due.body;
    auto items = due.json_body();
    std::vector<std::string> names;
    for (auto& item : items) names.push_back(item["welder_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Anna", "Anna", "Bert"}));
    // Compares neighbours among Anna's three records only. Bert's item at the end has a smaller id
    // and would break the rule.
    for (size_t i = 1; i + 1 < items.size(); ++i) EXPECT_LT(items[i - 1]["id"], items[i]["id"]);
    EXPECT_EQ(items[3]["id"], expected.at(0));
    // Bert's record has no confirmation, so its test date is reported here.
    EXPECT_EQ(items[3]["last_confirmation_date"], date_text(-152));
    // Tested 10 days ago but confirmed 400 days ago: the confirmation is the date that counts.
    EXPECT_EQ(items[0]["last_confirmation_date"], date_text(-400));
    std::vector<std::string> keys;
    for (auto it = items[0].begin(); it != items[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "welder_id", "welder_name", "standard", "sub_standard",
                                              "designation", "certificate_number", "valid_from", "valid_to",
                                              "test_date", "last_confirmation_date", "confirmations"}));

    // The next day the 151-day record is due; confirming it takes it off the list.
    qualifications::set_today([] { return day_offset(1); });
    // Both 151-day records reach 152 days, while the one that expired tomorrow now expires today
    // and drops out: 4 + 2 - 1 = 5.
    EXPECT_EQ(admin().get("/api/qualifications/due-confirmations").json_body().size(), 5u);
    // Anna's lowest id belongs to the record tested 151 days before the fixed date, which became
    // due with the change of day.
    auto first = admin().get("/api/qualifications/due-confirmations").json_body()[0];
    ASSERT_EQ(admin().post(base(anna) + "/" + std::to_string(first["id"].get<long long>()) + "/confirm",
                           {{"date", date_text(1)}})
                  .status,
              200);
    EXPECT_EQ(admin().get("/api/qualifications/due-confirmations").json_body().size(), 4u);

    // Rows written without the look-up keys (older versions) are judged by their dates.
    sql("UPDATE welder_qualifications SET last_confirmed_on = NULL, expires_on = NULL");
    EXPECT_EQ(admin().get("/api/qualifications/due-confirmations").json_body().size(), 4u);

    // Stored texts written by other software: a date given twice counts as the parser reads it
    // (the last one), and the list is answered as parsed.
    auto recent = std::to_string(expected.at(0));
    sql("UPDATE welder_qualifications SET confirmations = '[{\"date\": \"" + date_text(-10) + "\", \"date\": \"" +
        date_text(-200) + "\"}]' WHERE id = " + recent);
    items = admin().get("/api/qualifications/due-confirmations").json_body();
    // If the first of the two dates counted, the record would have been confirmed 10 days before
    // the fixed date and only three items would remain.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3]["last_confirmation_date"], date_text(-200));
    // Parsing the stored text leaves one date, so the answer holds a single key.
    EXPECT_EQ(items[3]["confirmations"], json::parse("[{\"date\": \"" + date_text(-200) + "\"}]"));
    // A name stored as bytes sorts after every text, as SQLite orders them.
    sql("UPDATE welders SET name = X'416e6e61' WHERE id = " + std::to_string(anna["id"].get<long long>()));
    items = admin().get("/api/qualifications/due-confirmations").json_body();
    ASSERT_EQ(items.size(), 4u);
    // Bert moves from last to first. The other three keep their order by id, since their welder is
    // the same.
    EXPECT_EQ(items[0]["welder_name"], "Bert");
    for (size_t i = 1; i < items.size(); ++i) EXPECT_EQ(items[i]["welder_id"], anna["id"]);
    EXPECT_LT(items[1]["id"], items[2]["id"]);
}

// The due list may be answered again from memory, but every write that can change it shows in
// the next answer, whoever made it; without its triggers the register is always read afresh.
TEST_F(QualificationsApi, DueListFollowsEveryWriteToTheRegister) {
    // Starts from an empty register so that each count below can be followed by hand.
    sql("DELETE FROM welder_qualifications");
    auto cora = welder("Cora");
    auto first = create(cora, {{"test_date", date_text(-200)}});
    // Sends a new request on every call, so each count is the server's answer at that moment.
    auto due = [] {
        auto r = admin().get("/api/qualifications/due-confirmations");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json_body();
    };
    // Besides checking the starting point, this first request gives the server an answer it could
    // keep, which the writes below must then make stale.
    ASSERT_EQ(due().size(), 1u);
    const auto w = std::to_string(cora["id"].get<long long>());
    const auto q = std::to_string(first["id"].get<long long>());
    // The steps build on each other and their order matters: from 1 the count goes to 2, 0, 2, 1
    // and 0. They write straight to the database, so the API has no part in these changes.
    const struct {
        const char* what;
        std::string sql;
        size_t due;
    } steps[] = {
        {"inserted by another program",
         "INSERT INTO welder_qualifications (welder_id, standard, sub_standard, test_date, created_at, updated_at) "
         "VALUES (" + w + ", 'ISO 9606', 1, '" + date_text(-300) + "', '2025-01-01 00:00:00', '2025-01-01 00:00:00')",
         2},
        {"welder made inactive", "UPDATE welders SET is_active = 0 WHERE id = " + w, 0},
        {"welder active again", "UPDATE welders SET is_active = 1 WHERE id = " + w, 2},
        {"confirmed by another program",
         "UPDATE welder_qualifications SET confirmations = '[{\"date\":\"" + date_text(-3) + "\"}]' WHERE id = " + q, 1},
        {"deleted by another program", "DELETE FROM welder_qualifications WHERE id <> " + q, 0},
    };
    // Asks after every single write, because a change missed in one step could be hidden by the
    // next.
    for (const auto& step : steps) {
        sql(step.sql);
        EXPECT_EQ(due().size(), step.due) << step.what;
    }
    // The same question without a write in between must give the same answer.
    EXPECT_EQ(due().size(), 0u);
    // The API's own writes and the next day.
    admin().put(path(cora, first), {{"confirmations", json::array()}});
    // With the confirmations cleared the test date from 200 days ago counts again, so the record
    // is back.
    EXPECT_EQ(due().size(), 1u);
    // Nothing is written here, only the date moves. Seen 100 days earlier the test is 100 days old
    // and not yet due, so a remembered answer must not outlive its day.
    qualifications::set_today([] { return day_offset(-100); });
    EXPECT_EQ(due().size(), 0u);
    qualifications::set_today([] { return day_offset(0); });
    EXPECT_EQ(due().size(), 1u);

    const char* kTrigger = "welder_register_welder_qualifications_stamp_au";
    // Keeps the trigger's own definition, so that the end of the test can put back exactly what
    // was dropped.
    auto trigger_sql = sql("SELECT sql FROM sqlite_master WHERE name = ?", {kTrigger}).at(0)["sql"].get<std::string>();
    sql(std::string("DROP TRIGGER ") + kTrigger);
    EXPECT_EQ(due().size(), 1u);
    // With the trigger gone this write leaves no stamp, yet the next answer must already show the
    // recent test date.
    sql("UPDATE welder_qualifications SET test_date = '" + date_text(-10) + "'");
    EXPECT_EQ(due().size(), 0u);
    // Restores the trigger for whatever uses this database afterwards.
    sql(trigger_sql);
}

// Checks the stored file together with the record: each upload, refusal and deletion must leave
// the two in agreement.
TEST_F(QualificationsApi, AttachedOriginalCertificate) {
    auto w = welder("Anhang");
    auto q = create(w, {{"certificate_number", "Z-9"}});
    // The name on disk is made from the ids of welder and qualification. The uploaded name is kept
    // only as a field of the record.
    auto file = server->data_dir() / "qualification_attachments" /
                (std::to_string(w["id"].get<long long>()) + "_" + std::to_string(q["id"].get<long long>()) + ".pdf");
    auto up = [&](const std::string& bytes, const std::string& name) {
        return admin().multipart(path(w, q) + "/attachment", {{"file", bytes, name, "application/pdf"}});
    };
    EXPECT_EQ(admin().get(path(w, q) + "/attachment").json_body()["detail"], "No attachment for this qualification");
    // The ending .bin does not matter; what is accepted depends on the first bytes of the content.
    auto r = up("%PDF-1.4 original", "Prüfbescheinigung.bin");
    ASSERT_EQ(r.status, 200) << r.body;
    // The stored path is relative to the data directory.
    EXPECT_EQ(r.json_body()["attachment_path"], "qualification_attachments/" + file.filename().string());
    EXPECT_EQ(r.json_body()["attachment_name"], "Prüfbescheinigung.bin");
    auto dl = admin().get(path(w, q) + "/attachment");
    ASSERT_EQ(dl.status, 200);
    EXPECT_EQ(dl.body, "%PDF-1.4 original");
    EXPECT_EQ(dl.header("Content-Type"), "application/pdf");
    // The header carries the umlaut as one Latin-1 byte. The literal is split because the
    // following f and b are hex digits, which the compiler would otherwise read as part of the
    // escape.
    EXPECT_EQ(dl.header("Content-Disposition"), "inline; filename=\"Pr\xfc" "fbescheinigung.bin\"");

    // The first two contents do not begin with the full PDF mark: one has a blank before it, the
    // other is cut short. The third is 4 + 20971520 - 3 bytes long, one more than 20 * 1024 *
    // 1024.
    struct Case {
        std::string bytes;
        const char* detail;
    } refused[] = {{" %PDF-1.4", "Only PDF files are supported"},
                   {"%PD", "Only PDF files are supported"},
                   {"%PDF" + std::string(20971520 - 3, 'x'), "Attachment too large (max 20 MB)"}};
    for (const auto& c : refused) {
        auto res = up(c.bytes, "x.pdf");
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.json_body()["detail"], c.detail);
        // A refused upload must leave the earlier file readable, so it is fetched again after each
        // one.
        EXPECT_EQ(admin().get(path(w, q) + "/attachment").body, "%PDF-1.4 original");
    }
    // Exactly 20971520 bytes, the largest size allowed.
    ASSERT_EQ(up("%PDF" + std::string(20971520 - 4, 'x'), "max.pdf").status, 200);

    // Takes the file away while the record still points to it. This gets a message of its own,
    // different from a record that never had an attachment, and a new upload repairs it.
    fs::remove(file);
    EXPECT_EQ(admin().get(path(w, q) + "/attachment").json_body()["detail"], "Attachment file missing on disk");
    ASSERT_EQ(up("%PDF-1.7", "neu.pdf").status, 200);
    auto del = admin().del(path(w, q) + "/attachment");
    ASSERT_EQ(del.status, 200);
    EXPECT_TRUE(del.json_body()["attachment_path"].is_null());
    EXPECT_FALSE(fs::exists(file));
    // Removing an attachment that is already gone succeeds, so the call can be repeated.
    EXPECT_EQ(admin().del(path(w, q) + "/attachment").status, 200);

    ASSERT_EQ(up("%PDF-1.7", "again.pdf").status, 200);
    ASSERT_EQ(admin().del(path(w, q)).status, 204);
    // Deleting the qualification takes its file along; otherwise it would stay on disk without a
    // record.
    EXPECT_FALSE(fs::exists(file));
    // Newest first: entry 0 is the deletion of the record, so the last upload is at 1 and a
    // removal of the attachment at 2.
    auto log = labels(q["id"].get<long long>());
    EXPECT_EQ(log.at(1), "qualification 'ISO 9606 (Z-9) \u2014 Anhang: again.pdf' update");
    EXPECT_EQ(log.at(2), "qualification 'ISO 9606 (Z-9) \u2014 Anhang entfernt' update");
}

TEST_F(QualificationsApi, EditionSettingsAndRebuild) {
    sql("DELETE FROM welder_qualifications");
    // Without the file the server answers with the defaults, whatever an earlier test had set.
    fs::remove(server->data_dir() / "standard_editions.json");
    json defaults = {{"ISO 9606-1", "2017"}, {"ISO 14732", "2013"}, {"EN 287-1", "2011"}};
    EXPECT_EQ(admin().get("/api/settings/standard-editions").json_body(),
              (json{{"editions", defaults}, {"defaults", defaults}}));
    auto w = welder("Editions");
    // One record that the new year affects, one of another part and one without test conditions,
    // so that the rebuild has a reason to change just one of three.
    auto p1 = create(w, {{"test_data", kTestData}});
    auto p2 = create(w, {{"sub_standard", 2}, {"test_data", {{"process", "141"}, {"thickness", "4"}}}});
    auto none = create(w, {});

    // The year is trimmed, the unknown standard is ignored, and the standards not named keep their
    // years.
    auto r = admin().put("/api/settings/standard-editions", {{"editions", {{"ISO 9606-1", " 2013 "}, {"ISO 3834", "2021"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    json expected = defaults;
    expected["ISO 9606-1"] = "2013";
    EXPECT_EQ(r.json_body()["editions"], expected);
    // The file holds the complete set, not just the year that was sent.
    std::ifstream in(server->data_dir() / "standard_editions.json");
    EXPECT_EQ(json::parse(in), expected);
    // A year has to be text; the number 2013 is refused and so is null.
    EXPECT_EQ(admin().put("/api/settings/standard-editions", {{"editions", {{"ISO 9606-1", 2013}}}}).status, 422);
    EXPECT_EQ(admin().put("/api/settings/standard-editions", {{"editions", {{"ISO 9606-1", nullptr}}}}).status, 422);
    EXPECT_EQ(user_with_role("viewer").put("/api/settings/standard-editions", {{"editions", json::object()}}).status, 403);

    auto rebuilt = admin().post("/api/settings/standard-editions/rebuild-designations", json::object());
    ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
    // All three records are looked at, but only a line that comes out different counts as changed.
    EXPECT_EQ(rebuilt.json_body(), (json{{"total", 3}, {"changed", 1}}));
    EXPECT_EQ(admin().get(path(w, p1)).json_body()["designation"], "ISO 9606-1:2013 141 T BW FM1 S s3 D60 PH ml");
    // The year of part 2 does not follow the setting for part 1. The thickness is printed here
    // even though no joint type is given.
    EXPECT_EQ(admin().get(path(w, p2)).json_body()["designation"], "ISO 9606-2:2004 141 t4");
    EXPECT_EQ(admin().get(path(w, none)).json_body()["designation"], "");
    // The newest entry is still the creation, so rewriting the line was not logged.
    EXPECT_EQ(audit_entries("qualification", p1["id"].get<long long>())[0]["action"], "create");  // rebuild: no entry

    // A broken file stands for the defaults; the next PUT writes a fresh one.
    std::ofstream(server->data_dir() / "standard_editions.json") << "{broken";
    EXPECT_EQ(admin().get("/api/settings/standard-editions").json_body()["editions"], defaults);
    EXPECT_EQ(admin().put("/api/settings/standard-editions", {{"editions", {{"EN 287-1", "2004"}}}}).json_body()["editions"]["EN 287-1"],
              "2004");
    // Other tests expect the default years, for instance in kDesignation, so the changed settings
    // must not stay behind.
    fs::remove(server->data_dir() / "standard_editions.json");

    // A range that is sent comes back as it is, and unrelated keys are dropped.
    EXPECT_EQ(admin().post("/api/qualifications/calculate-roq", {{"range_of_qualification", {{"t", "3-12"}}}, {"x", 1}})
                  .json_body(),
              (json{{"range_of_qualification", {{"t", "3-12"}}}}));
    EXPECT_EQ(admin().post("/api/qualifications/calculate-roq", json::object()).json_body(),
              (json{{"range_of_qualification", json::object()}}));

    // Test conditions without a range of their own get the range they qualify.
    json plate = {{"process", "135"}, {"product_type", "P"}, {"joint_type", "BW"}, {"filler_group", "FM1"},
                  {"deposit_thickness", "10"}, {"welding_position", "PA"}, {"weld_details", "ss nb"},
                  {"single_or_multi_layer", "ml"}};
    auto computed = admin().post("/api/qualifications/calculate-roq", {{"standard", "ISO 9606"}, {"test_data", plate}});
    ASSERT_EQ(computed.status, 200);
    json roq = computed.json_body()["range_of_qualification"];
    // The deposit thickness of 10 qualifies from 3 up to 20.
    EXPECT_EQ(roq["thickness"], (json{{"min", 3}, {"max", 20}}));
    // The butt weld covers fillet welds as well, and the single-sided weld without backing covers
    // the two easier ways below.
    EXPECT_EQ(roq["joint_type"], json::array({"BW", "FW"}));
    EXPECT_EQ(roq["weld_details"], json::array({"ss nb", "ss mb", "bs"}));
    EXPECT_TRUE(roq["notes"].is_array());
    // A range entered by hand wins over the calculation, even when test conditions are sent along.
    EXPECT_EQ(admin()
                  .post("/api/qualifications/calculate-roq",
                        {{"test_data", plate}, {"range_of_qualification", {{"thickness", "by hand"}}}})
                  .json_body(),
              (json{{"range_of_qualification", {{"thickness", "by hand"}}}}));
}

// Reads the certificate back with PDF tools, first alone and then with an attachment, so that a
// broken merge shows in the page count or in the structure check.
TEST_F(QualificationsApi, CertificatePdfWithTheOriginalAppended) {
    auto w = welder("Jürgen Köhler");
    // A photo is added so that the one-page limit is tested with the picture in place.
    ASSERT_EQ(admin().multipart("/api/welders/" + std::to_string(w["id"].get<long long>()) + "/photo",
                                {{"file", test::make_image(".png", 60, 80), "p.png"}})
                  .status,
              200);
    json dbl = kTestData;
    dbl["is_double"] = true;
    // Gives a thickness but no diameter, so the second line must do without D60 instead of
    // borrowing it from the first piece.
    dbl["second_piece"] = {{"deposit_thickness", "10"}};
    auto q = create(w, {{"test_data", dbl}, {"certificate_number", "ZK-2025-17"}, {"examiner_name", "Dr. Ing. Roth"},
                        {"examining_body", "TÜV Süd"}, {"test_date", "12.03.2025"}, {"valid_from", "12.03.2025"},
                        {"valid_to", "11.03.2028"},
                        {"range_of_qualification", {{"product_type", "P, T"}, {"thickness", "3 - 6"}}},
                        {"confirmations", json::array({{{"date", "10.09.2025"}, {"confirming_body", "IWE Meier"}}})}});
    auto dir = test::make_temp_dir("qual-pdf");
    // Writes the PDF to disk, has its structure checked and returns its text. The stream is a
    // temporary that closes at once, so the tools see the complete file.
    auto text_of = [&](const std::string& pdf, const std::string& name) {
        auto file = dir / (name + ".pdf");
        std::ofstream(file, std::ios::binary) << pdf;
        auto check = run("qpdf --check '" + file.string() + "' 2>&1");
        EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
        return run("pdftotext '" + file.string() + "' - 2>/dev/null");
    };

    auto r = admin().get(path(w, q) + "/pdf?locale=en");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    EXPECT_EQ(r.header("Content-Disposition"),
              "inline; filename=\"qualification_" + std::to_string(q["id"].get<long long>()) + ".pdf\"");
    auto text = text_of(r.body, "en");
    EXPECT_NE(text.find("Jürgen Köhler"), std::string::npos) << text;
    EXPECT_NE(text.find(kDesignation), std::string::npos) << text;
    EXPECT_NE(text.find("ISO 9606-1:2017 141 T BW FM1 S s10 PH ml"), std::string::npos);  // no second diameter
    EXPECT_NE(text.find("ZK-2025-17"), std::string::npos);
    EXPECT_NE(text.find("IWE Meier"), std::string::npos);
    EXPECT_NE(text.find("Welder qualification"), std::string::npos) << text;
    // Kept for the comparisons below, where pages are added or a damaged attachment must add none.
    int pages = pdf::pdf_page_count(r.body);
    // Without a locale the certificate is in German.
    auto de = text_of(admin().get(path(w, q) + "/pdf").body, "de");
    EXPECT_NE(de.find("Schweißer"), std::string::npos);
    // One A4 page in every language, also where labels run longest (Russian used to spill its
    // prolongation table onto a second page).
    EXPECT_EQ(pages, 1);
    for (const char* locale : {"bs", "cs", "es", "fr", "hr", "hu", "it", "pt", "ro", "ru", "sk", "sv", "tr"}) {
        auto page = admin().get(path(w, q) + "/pdf?locale=" + locale);
        ASSERT_EQ(page.status, 200) << locale;
        EXPECT_EQ(pdf::pdf_page_count(page.body), 1) << locale;
    }

    // The original's pages follow; a damaged original is left out and logged.
    auto original = admin().get(path(w, q) + "/pdf?locale=fr").body;
    auto attach = [&](const std::string& bytes) {
        return admin().multipart(path(w, q) + "/attachment", {{"file", bytes, "original.pdf", "application/pdf"}}).status;
    };
    ASSERT_EQ(attach(original), 200);
    auto with = admin().get(path(w, q) + "/pdf?locale=en");
    ASSERT_EQ(with.status, 200);
    // The pages of the certificate and of the attachment add up, here 1 + 1.
    EXPECT_EQ(pdf::pdf_page_count(with.body), pages + pdf::pdf_page_count(original));
    // Called for its structure check alone; the text is not needed.
    text_of(with.body, "with");
    // Begins with the PDF mark, so the upload accepts it, and the fault shows only when the pages
    // are to be joined.
    ASSERT_EQ(attach("%PDF-1.4 this is not really a PDF"), 200);
    // Has to exist before the request, or the message would be written before anyone listens.
    test::LogCapture log;
    auto damaged = admin().get(path(w, q) + "/pdf?locale=en");
    ASSERT_EQ(damaged.status, 200);
    // The certificate is still delivered, with its own page alone.
    EXPECT_EQ(pdf::pdf_page_count(damaged.body), pages);
    EXPECT_NE(log.text().find("Could not append attachment to qualification PDF (qual_id=" +
                              std::to_string(q["id"].get<long long>()) + ")"),
              std::string::npos)
        << log.text();

    // A locale that looks like a path is refused before any certificate is made.
    EXPECT_EQ(admin().get(path(w, q) + "/pdf?locale=../de").status, 422);
    EXPECT_EQ(admin().get(base(w) + "/999999/pdf").json_body()["detail"], "Qualification not found");
    fs::remove_all(dir);
}

}  // namespace
