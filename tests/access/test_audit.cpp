// The audit trail: differences, summaries, and the list endpoints.
#include <gtest/gtest.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using namespace tavrin::access;
using json = nlohmann::ordered_json;

TEST(Audit, DifferenceRules) {
    // 600 characters lie above the limit of 500 for a single value, so both texts must come out
    // shortened.
    std::string long_a(600, 'a'), long_b(600, 'b');
    json old_v = {{"empty_to_null", ""}, {"null_to_empty", nullptr}, {"same", 1}, {"same_float", 1.0},
                  {"text", "x"}, {"remarks", long_a}, {"test_data", {{"a", 1}, {"b", std::string(600, 'z')}}},
                  {"gone", "was"}};
    json new_v = {{"empty_to_null", nullptr}, {"null_to_empty", ""}, {"same", 1}, {"same_float", 1},
                  {"text", "y"}, {"remarks", long_b}, {"test_data", {{"a", 2}, {"b", std::string(600, 'z')}}},
                  {"added", true}};
    // One pair of objects covers all the rules. A key without a real change is absent from the
    // result, the others carry an object with old and new.
    auto d = compute_diff(old_v, new_v);
    // Null and the empty string count as the same value, in both directions.
    EXPECT_FALSE(d.contains("empty_to_null"));
    EXPECT_FALSE(d.contains("null_to_empty"));
    EXPECT_FALSE(d.contains("same"));
    // 1.0 and 1 are equal because numbers are compared by value, not by their JSON type.
    EXPECT_FALSE(d.contains("same_float"));
    EXPECT_EQ(d["text"], json({{"old", "x"}, {"new", "y"}}));
    // 500 characters are kept and "..." is added, which makes 503.
    EXPECT_EQ(d["remarks"]["old"].get<std::string>().size(), 503u);
    EXPECT_TRUE(d["remarks"]["new"].get<std::string>().ends_with("..."));
    EXPECT_EQ(d["test_data"]["new"], new_v["test_data"]);  // whole object, untruncated
    // A key found on one side only is still reported, with null for the side that lacks it.
    EXPECT_EQ(d["gone"], json({{"old", "was"}, {"new", nullptr}}));
    EXPECT_EQ(d["added"], json({{"old", nullptr}, {"new", true}}));

    // Code points, not bytes: 500 umlauts stay, 501 are cut to 500 + "...".
    std::string u500, u501;
    // In UTF-8 this letter takes two bytes, so u500 is 1000 bytes long. A limit counted in bytes
    // would cut it, and at an odd position would split a letter.
    for (int i = 0; i < 500; ++i) u500 += "ü";
    u501 = u500 + "ü";
    EXPECT_EQ(truncate_value(u500), u500);
    EXPECT_EQ(truncate_value(u501), u500 + "...");
    EXPECT_EQ(truncate_value(json::array({long_a})), json::array({long_a}));

    // Snapshots skip keys, stamps and sketches.
    db::TableSchema t{"t", {{"id", db::sql::Integer, db::PrimaryKey}, {"name", db::sql::Text},
                            {"updated_at", db::sql::DateTime}, {"joint_design_config", db::sql::Json}}};
    EXPECT_EQ(snapshot_entity(t, {{"id", 1}, {"name", "n"}, {"updated_at", "x"}, {"joint_design_config", {}}}),
              json({{"name", "n"}}));
}

TEST(Audit, SummaryRules) {
    // Builds n changes named f0, f1 and so on. The ordered JSON type keeps them in insertion
    // order, which the expected summaries rely on.
    auto fields = [](int n) {
        json c = json::object();
        for (int i = 0; i < n; ++i) c["f" + std::to_string(i)] = {{"old", 1}, {"new", 2}};
        return c;
    };
    // At most five field names are written out and the rest are counted: seven changes give five
    // names and "(+2 more)". An update without changes falls back to the bare action word, and a
    // status change shows its old and new value instead of field names.
    struct Case {
        std::string action;
        json changes;
        std::string summary;
    } cases[] = {
        {"create", nullptr, "wps 'WPS-001' created"},
        {"delete", nullptr, "wps 'WPS-001' deleted"},
        {"status_change", {{"status", {{"old", "draft"}, {"new", "created"}}}}, "wps 'WPS-001' status: draft -> created"},
        {"update", fields(5), "wps 'WPS-001' updated: f0, f1, f2, f3, f4"},
        {"update", fields(6), "wps 'WPS-001' updated: f0, f1, f2, f3, f4 (+1 more)"},
        {"update", fields(7), "wps 'WPS-001' updated: f0, f1, f2, f3, f4 (+2 more)"},
        {"update", nullptr, "wps 'WPS-001' update"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_summary(c.action, "wps", "WPS-001", c.changes), c.summary);
}

TEST(Audit, ListFiltersPagingAndUsers) {
    test::TestServer server;
    auto admin = server.admin();
    {
        // The rows are written directly, so their content and number are known exactly. The block
        // ends the database session after the commit and before the first request reads the rows.
        auto s = db::get_db(true);
        SessionData anna;
        anna.user_id = 7;
        anna.username = "anna";
        anna.display_name = "Anna A.";
        // The same account under a new display name, so that the user list at the end has two
        // names to tell apart.
        SessionData anna_renamed = anna;
        anna_renamed.display_name = "Anna B.";
        log_audit(*s, {.entity_type = "wps", .entity_id = 1, .action = "create", .session = &anna, .entity_label = "W1"});
        log_audit(*s, {.entity_type = "wps", .entity_id = 1, .action = "update", .session = &anna_renamed,
                       .changes = {{"titel", {{"old", "a"}, {"new", "b"}}}}, .entity_label = "W1"});
        // Without a session the entry belongs to no user. It counts in the total but is missing
        // from the user filter and the user list.
        log_audit(*s, {.entity_type = "welder", .entity_id = 2, .action = "delete", .entity_label = "Max"});
        // Entries at fixed times for the date bounds.
        for (auto [when, id] : {std::pair{"2025-01-10 08:00:00.000000", 50}, {"2025-01-10 23:59:00.000000", 51},
                                {"2025-01-11 00:00:00.000000", 52}})
            records::insert(*s, audit_log_table(), {{"entity_type", "wpqr"}, {"entity_id", id}, {"action", "create"},
                                                     {"summary", "x"}, {"created_at", when}});
        s->commit();
    }
    auto list = [&](const std::string& q) { return admin.get("/api/audit" + q); };
    // Three logged entries and three inserted ones. The exact total also shows that preparing the
    // server and its administrator leaves no entry.
    EXPECT_EQ(list("").json_body()["total"], 6);
    auto hist = list("?entity_type=wps&entity_id=1").json_body();
    ASSERT_EQ(hist["total"], 2);
    EXPECT_EQ(hist["items"][0]["action"], "update");  // newest first
    EXPECT_EQ(hist["items"][0]["changes"]["titel"]["new"], "b");
    EXPECT_TRUE(hist["items"][0]["created_at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(list("?username=anna").json_body()["total"], 2);
    // The user name is matched exactly, including case.
    EXPECT_EQ(list("?username=Anna").json_body()["total"], 0);
    EXPECT_EQ(list("?date_from=2025-01-10&date_to=2025-01-10").json_body()["total"], 0);  // a plain date is midnight
    // Noon takes in the entry of 08:00 but not the one of 23:59.
    EXPECT_EQ(list("?date_from=2025-01-10&date_to=2025-01-10T12:00").json_body()["total"], 1);
    // Both bounds are inclusive: the entries at exactly 08:00 and exactly midnight count along
    // with the one between them. A time with and without "Z" is accepted.
    EXPECT_EQ(list("?date_from=2025-01-10T08:00:00&date_to=2025-01-11T00:00:00Z").json_body()["total"], 3);
    EXPECT_EQ(list("?date_from=yesterday").json_body()["detail"], "Invalid date_from (expected ISO 8601)");
    EXPECT_EQ(list("?date_to=2025-13-45x").json_body()["detail"], "Invalid date_to (expected ISO 8601)");
    // Page 9 with two entries per page would start after 16 entries, beyond the 6 that exist. That
    // is an empty page with the full total, not an error.
    auto beyond = list("?page=9&page_size=2").json_body();
    EXPECT_EQ(beyond["items"].size(), 0u);
    EXPECT_EQ(beyond["total"], 6);
    EXPECT_EQ(list("?page_size=2&page=2").json_body()["items"].size(), 2u);
    // Pages count from 1, a page size of 201 is over the limit, and an id must be a number.
    for (auto q : {"?page=0", "?page_size=201", "?entity_id=abc"}) EXPECT_EQ(list(q).status, 422) << q;

    auto users = admin.get("/api/audit/users").json_body();
    // The list holds distinct pairs of user name and display name, so a renamed user appears once
    // under each name.
    EXPECT_EQ(users, json::array({{{"username", "anna"}, {"display_name", "Anna A."}},
                                  {{"username", "anna"}, {"display_name", "Anna B."}}}));
}
