// The ASME and AWS document records: defaults, JSON type checks and the list projection.
#include <gtest/gtest.h>

#include "backend/http/errors.hpp"
#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

using records::AsmeAwsFamily;

// Takes ASME and AWS records from a JSON body through parsing and a database insert to the two
// forms read back, the full record and the shorter list item. Families describe the tables, with
// the number and label fields that differ between them, so one loop can test them all. Each test
// that stores data starts a server with the document tables registered, because seed writes into
// its database; the type checks need no server.
TEST(AsmeAwsRecords, CreatingWithOnlyTheNumberFillsTheDefaults) {
    TestServer server{with_document_tables()};
    for (const AsmeAwsFamily* f : records::asme_aws_families()) {
        SCOPED_TRACE(f->table->name);
        json values = records::parse_asme_aws_create(*f, {{f->number, "N-1"}, {"unknown_key", 1}});
        int64_t a = seed(*f->table, values);
        // Inserts the identical values again; a unique constraint on the number would make this
        // throw.
        int64_t b = seed(*f->table, values);  // numbers are not unique
        EXPECT_NE(a, b);

        auto s = db::get_db(false);
        json read = records::asme_aws_read(*f, *records::get(*s, *f->table, a));
        EXPECT_EQ(read["status"], "draft");
        EXPECT_EQ(read["rev"], "0");
        EXPECT_EQ(read[f->number], "N-1");
        EXPECT_EQ(read["id"], a);
        EXPECT_EQ(read["updated_at"].get<std::string>().back(), 'Z');
        EXPECT_FALSE(read.contains("created_by"));
        EXPECT_FALSE(read.contains("unknown_key"));
        // Everything not filled by a default, the body or the database must be present as null, so
        // a new column with a default has to be added to the exceptions below.
        for (const auto& [key, value] : read.items()) {
            if (key == "id" || key == "status" || key == "rev" || key == f->number || key == "created_at" ||
                key == "updated_at")
                continue;
            EXPECT_TRUE(value.is_null()) << key;
        }

        json item = records::asme_aws_list_item(*f, *records::get(*s, *f->table, a));
        std::vector<std::string> keys;
        for (const auto& [key, value] : item.items()) keys.push_back(key);
        // Compares the exact keys in their order, so a column that slips into the list view fails
        // here. Number and label come from the family.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "folder_id", "status", f->number, "rev", f->label, "created_at",
                                                  "updated_at"}));
    }
}

TEST(AsmeAwsRecords, JsonMembersAreStoredAndReadBackUnchanged) {
    TestServer server{with_document_tables()};
    const auto& f = records::aws_pqr_family();
    json body = {{"pqr_nr", "P"},
                 {"tests", json::array({{{"type", "RT"}, {"result", 1.5}}})},
                 {"certification", {{"by", "Ä. Müller"}, {"nested", {{"ok", true}}}}},
                 {"company_name", "Acme"}};
    // seed commits in its own session, so the session opened next can see the row.
    int64_t id = seed(*f.table, records::parse_asme_aws_create(f, body));
    auto s = db::get_db(false);
    json read = records::asme_aws_read(f, *records::get(*s, *f.table, id));
    // Whole JSON values are compared, which covers nesting, the fraction 1.5, the boolean and the
    // umlauts.
    EXPECT_EQ(read["tests"], body["tests"]);
    EXPECT_EQ(read["certification"], body["certification"]);
    EXPECT_EQ(records::asme_aws_list_item(f, *records::get(*s, *f.table, id))["company_name"], "Acme");
}

TEST(AsmeAwsRecords, MembersAreCheckedByJsonType) {
    const auto& asme = records::asme_wps_family();
    const auto& pqr = records::asme_pqr_family();
    struct Case {
        const AsmeAwsFamily* family;
        json body;
        records::Mode mode;
    };
    // On create the number must be present and a string, neither null nor 12. An update may leave
    // it out, but rev cannot be cleared with null. Container kinds matter as well: joints refuses
    // an array, while supporting_pqr and tensile_tests refuse an object.
    std::vector<Case> refused = {
        {&asme, {{"wps_nr", "1"}, {"joints", json::array()}}, records::Mode::Create},
        {&asme, {{"wps_nr", "1"}, {"titel", 5}}, records::Mode::Create},
        {&asme, {{"wps_nr", "1"}, {"supporting_pqr", {{"a", 1}}}}, records::Mode::Create},
        {&asme, {{"titel", "no number"}}, records::Mode::Create},
        {&asme, {{"wps_nr", nullptr}}, records::Mode::Create},
        {&asme, {{"wps_nr", 12}}, records::Mode::Create},
        {&asme, {{"rev", nullptr}}, records::Mode::Update},
        {&asme, {{"folder_id", "x"}}, records::Mode::Update},
        {&pqr, {{"pqr_nr", "1"}, {"fillet_weld_test", "text"}}, records::Mode::Create},
        {&pqr, {{"tensile_tests", {{"a", 1}}}}, records::Mode::Update},
    };
    for (const auto& c : refused) {
        // Both parsers share one signature, so the mode just selects a function pointer.
        auto parse = c.mode == records::Mode::Create ? records::parse_asme_aws_create : records::parse_asme_aws_update;
        EXPECT_THROW(parse(*c.family, c.body), http::ValidationError) << c.body.dump();
    }
    // Update keeps only what the body names; a null clears a nullable member.
    json upd = records::parse_asme_aws_update(asme, {{"titel", nullptr}, {"joints", {{"a", 1}}}});
    // The null stays in the result as an explicit value, distinct from a missing key, and no
    // defaults such as status or rev are added.
    EXPECT_EQ(upd, (json{{"titel", nullptr}, {"joints", {{"a", 1}}}}));
}

}  // namespace
}  // namespace tavrin::test
