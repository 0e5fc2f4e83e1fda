// Reminders of expiring certificates and due confirmations: grading by the thresholds as the
// server's date moves, dismissals, the settings file and its one lock.
#include <fstream>
#include <thread>

#include "backend/qualifications/dates.hpp"
#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;
namespace fs = std::filesystem;

namespace {

using qualifications::Date;
// The function installed in SetUp reads this on each call, so a plain assignment moves the
// server's date in the middle of a test.
int g_offset = 0;  // the server's today, in days after the fixed start date

// Counts on sys_days, so month ends and leap years come out right and negative offsets work:
// day(100) is 18 June 2025 and day(-176) is 15 September 2024.
Date day(int offset) {
    using namespace std::chrono;
    return year_month_day(sys_days(year(2025) / 3 / 10) + days(offset));
}
std::string text(int offset) { return qualifications::format_qual_date(day(offset)); }

// Each test starts on day 0 with no qualifications and no settings file. Welders from earlier
// tests stay, so the checks go by qualification and not by welder.
class Reminders : public ServerSuite {
protected:
    void SetUp() override {
        g_offset = 0;
        qualifications::set_today([] { return day(g_offset); });
        // Leftover qualifications would enter the exact counts and the checks that read the list
        // by position.
        sql("DELETE FROM welder_qualifications");
        // The file holds both the thresholds and the dismissals, so removing it brings back the
        // defaults and un-hides everything. If it doesn't exist, remove just returns false.
        fs::remove(server->data_dir() / "notification_settings.json");
    }
    // The replaced date is global to the process and would otherwise carry over into other suites
    // in the same test program.
    void TearDown() override { qualifications::reset_today(); }

    // Throws on failure because the ASSERT macros can't be used in a function that returns a
    // value, and going on without an id would only fail later and less clearly.
    static json welder(const std::string& name, bool active = true) {
        auto r = admin().post("/api/welders", {{"name", name}, {"welder_number", nullptr}, {"is_active", active}});
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json_body();
    }
    static long long qual(const json& w, json body) {
        body["standard"] = "ISO 9606";
        auto r = admin().post("/api/welders/" + std::to_string(w["id"].get<long long>()) + "/qualifications", body);
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json_body()["id"].get<long long>();
    }
    static json list() {
        auto r = admin().get("/api/notifications");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json_body();
    }
    // "<type> <severity> <days>" of one qualification's reminders.
    static std::vector<std::string> of(long long id) {
        // Keeps the server's order, and the callers compare whole vectors, so a certificate
        // reminder is expected before the confirmation reminder of the same qualification.
        std::vector<std::string> out;
        // The body needs a name: looping directly over list()["notifications"] would refer into a
        // temporary that is already gone, at least before C++23.
        auto body = list();
        for (auto& n : body["notifications"])
            if (n["qualification_id"] == id)
                out.push_back(n["type"].get<std::string>() + " " + n["severity"].get<std::string>() + " " +
                              std::to_string(n["days_remaining"].get<long long>()));
        return out;
    }
    using V = std::vector<std::string>;
};

// The certificate ends on day 100, so the days remaining are 100 minus today. Day 9 leaves 91 and
// gives nothing, day 10 leaves 90 and starts the warning, day 70 leaves 30 and starts the alarm,
// and day 100 leaves 0 and counts as expired.
TEST_F(Reminders, CertificateMovesThroughTheThresholdsAsTheDatePasses) {
    auto w = welder("Zeit");
    auto id = qual(w, {{"valid_to", text(100)}});  // no test date: no confirmation reminder
    struct Step {
        int today;
        V expected;
    } steps[] = {{0, {}},   {9, {}},   {10, {"certificate warning 90"}}, {69, {"certificate warning 31"}},
                 {70, {"certificate alarm 30"}}, {99, {"certificate alarm 1"}}, {100, {"certificate expired 0"}},
                 {400, {"certificate expired -300"}}};
    for (const auto& s : steps) {
        g_offset = s.today;
        EXPECT_EQ(of(id), s.expected) << "day " << s.today;
    }
    // With certificate_expired_days 5, three days past is still an alarm, five days past expired.
    ASSERT_EQ(admin().put("/api/notifications/settings", {{"certificate_expired_days", 5}}).status, 200);
    // The expired threshold counts days past the end date: 100 - 103 = -3 has not reached -5 and
    // stays an alarm, while day 105 reaches it. Only this one setting was sent, so the alarm limit
    // is still the default 30.
    g_offset = 103;
    EXPECT_EQ(of(id), V{"certificate alarm -3"});
    g_offset = 105;
    EXPECT_EQ(of(id), V{"certificate expired -5"});

    auto n = list()["notifications"][0];
    // Compares the whole object, so an added or missing field fails too. The welder number was
    // sent as null and has to come back as empty text.
    EXPECT_EQ(n, (json{{"type", "certificate"}, {"severity", "expired"}, {"welder_id", w["id"]},
                       {"welder_name", "Zeit"}, {"welder_number", ""}, {"qualification_id", id},
                       {"designation", ""}, {"standard", "ISO 9606"}, {"certificate_number", ""},
                       {"valid_to", text(100)}, {"days_remaining", -5}}));
}

// The deadline is the last confirmation plus 183 days, or the test date plus 183 if there is none.
// From day 0, a test date of -169 leaves 14 days (warning), -168 leaves 15 (nothing) and -183
// leaves 0 (expired).
TEST_F(Reminders, ConfirmationDeadlinesAndWhatGetsNoReminder) {
    auto w = welder("Bestätigung");
    // Far beyond the 90-day warning, so these qualifications bring confirmation reminders only.
    auto far = text(3000);
    // The usable confirmation at -176 wins over the old test date and gives 183 - 176 = 7 days.
    // The bare text and the impossible 31 February beside it must be skipped without spoiling the
    // list.
    auto alarm = qual(w, {{"valid_to", far}, {"test_date", "01.01.2000"},
                          {"confirmations", json::array({{{"date", text(-176)}}, "x", {{"date", "31.02.2024"}}})}});
    auto warning = qual(w, {{"valid_to", far}, {"test_date", text(-169)}});
    auto none = qual(w, {{"valid_to", far}, {"test_date", text(-168)}});
    auto overdue = qual(w, {{"valid_to", far}, {"test_date", text(-183)}});
    // Its confirmation would be 117 days overdue, but without a readable end date there is no
    // reminder at all. The next one covers text that isn't a date.
    auto no_expiry = qual(w, {{"test_date", text(-300)}});
    auto unparsable = qual(w, {{"valid_to", "unbefristet"}, {"test_date", text(-300)}});
    // An inactive welder gets neither kind, though this certificate has one day left and its
    // confirmation is overdue.
    auto idle = welder("Ruhend", false);
    auto inactive = qual(idle, {{"valid_to", text(1)}, {"test_date", text(-300)}});
    EXPECT_EQ(of(alarm), V{"confirmation alarm 7"});
    EXPECT_EQ(of(warning), V{"confirmation warning 14"});
    EXPECT_EQ(of(none), V{});
    EXPECT_EQ(of(overdue), V{"confirmation expired 0"});
    for (auto id : {no_expiry, unparsable, inactive}) EXPECT_EQ(of(id), V{}) << id;

    auto body = list();
    auto n = body["notifications"];
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0]["severity"], "expired");  // expired first, then alarm, then warning
    EXPECT_EQ(n[1]["severity"], "alarm");
    EXPECT_EQ(n[1]["last_confirmation"], text(-176));
    EXPECT_EQ(n[1]["confirmation_deadline"], text(7));
    EXPECT_EQ(body["counts"], (json{{"total", 3}, {"expired", 1}, {"alarm", 1}, {"warning", 1}}));

    // Rows written before the look-up keys existed are judged by their dates as well.
    sql("UPDATE welder_qualifications SET last_confirmed_on = NULL, expires_on = NULL");
    // Still exactly three: clearing the keys must neither lose a reminder nor bring in the
    // qualifications without an end date.
    EXPECT_EQ(list()["counts"]["total"], 3);
}

TEST_F(Reminders, DismissalHidesExactlyOneReminder) {
    auto w = welder("Ausblenden");
    // Gives one reminder of each kind, both alarms: 20 days to the end date, and -180 + 183 = 3
    // days to the confirmation deadline.
    auto id = qual(w, {{"valid_to", text(20)}, {"test_date", text(-180)}});
    EXPECT_EQ(of(id), (V{"certificate alarm 20", "confirmation alarm 3"}));
    // Goes through raw so that DELETE can carry a json body just like POST.
    auto dismiss = [&](const json& body, const char* method = "POST") {
        return admin().raw(method, "/api/notifications/dismiss", body.dump(), "application/json");
    };
    auto r = dismiss({{"qualification_id", id}, {"type", "certificate"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body(), (json{{"dismissed", true}}));
    EXPECT_EQ(of(id), V{"confirmation alarm 3"});
    EXPECT_EQ(list()["counts"]["total"], 1);
    // It stays hidden when the qualification changes.
    ASSERT_EQ(admin().post("/api/welders/" + std::to_string(w["id"].get<long long>()) + "/qualifications/" +
                               std::to_string(id) + "/renew",
                           {{"valid_to", text(10)}})
                  .status,
              200);
    // The new end date would give an alarm at 10 days. It stays hidden because a dismissal belongs
    // to the qualification and reminder type, not to a date.
    EXPECT_EQ(of(id), V{"confirmation alarm 3"});
    ASSERT_EQ(dismiss({{"qualification_id", id}, {"type", "certificate"}}).status, 200);  // twice: stored once
    // Asked for, the dismissed ones come separately, so a screen can offer to restore them.
    auto with = admin().get("/api/notifications?include_dismissed=true").json_body();
    ASSERT_EQ(with["dismissed"].size(), 1u);
    EXPECT_EQ(with["dismissed"][0]["qualification_id"], id);
    EXPECT_EQ(with["dismissed"][0]["type"], "certificate");
    EXPECT_EQ(with["dismissed"][0]["severity"], "alarm");
    // Dismissed reminders stay out of the counts even when they are listed.
    EXPECT_EQ(with["counts"]["total"], 1);
    EXPECT_FALSE(list().contains("dismissed"));

    auto bad = dismiss({{"qualification_id", id}, {"type", "expiry"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json_body()["detail"], "type must be 'certificate' or 'confirmation'");
    EXPECT_EQ(dismiss({{"type", "certificate"}}).status, 422);
    // Restoring doesn't check the type as dismissing does: an unknown one answers 200 and changes
    // nothing.
    auto restored = dismiss({{"qualification_id", id}, {"type", "expiry"}}, "DELETE");
    ASSERT_EQ(restored.status, 200);
    EXPECT_EQ(restored.json_body(), (json{{"dismissed", false}}));
    EXPECT_EQ(of(id), V{"confirmation alarm 3"});
    ASSERT_EQ(dismiss({{"qualification_id", id}, {"type", "certificate"}}, "DELETE").status, 200);
    // The restored reminder is worked out afresh, so it shows the 10 days of the renewed
    // certificate and not the 20 from when it was dismissed.
    EXPECT_EQ(of(id), (V{"certificate alarm 10", "confirmation alarm 3"}));
    // Any logged-in user may dismiss; an unknown id is stored too.
    EXPECT_EQ(user_with_role("viewer").raw("POST", "/api/notifications/dismiss",
                                           json{{"qualification_id", 999999}, {"type", "confirmation"}}.dump(),
                                           "application/json")
                  .status,
              200);
}

TEST_F(Reminders, SettingsAreValidatedAndNeverMixed) {
    auto settings = admin().get("/api/notifications/settings").json_body();
    EXPECT_EQ(settings, (json{{"certificate_warning_days", 90}, {"certificate_alarm_days", 30},
                              {"certificate_expired_days", 0}, {"confirmation_interval_days", 183},
                              {"confirmation_warning_days", 14}, {"confirmation_alarm_days", 7},
                              {"confirmation_expired_days", 0}}));
    // One good and one bad value in the same request. The settings read back afterwards must be
    // unchanged, so the good 200 may not be stored either. A negative number answers 400, a value
    // of the wrong type 422.
    auto r = admin().put("/api/notifications/settings", {{"confirmation_interval_days", 200}, {"certificate_alarm_days", -1}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json_body()["detail"], "certificate_alarm_days must be >= 0");
    EXPECT_EQ(admin().get("/api/notifications/settings").json_body(), settings);
    EXPECT_EQ(admin().put("/api/notifications/settings", {{"certificate_alarm_days", "soon"}}).status, 422);
    EXPECT_EQ(user_with_role("viewer").put("/api/notifications/settings", {{"certificate_alarm_days", 3}}).status, 403);

    // Two writers at once: the file ends as one of the two, never a mix, and no dismissal is lost.
    json a = json::object(), b = json::object();
    int i = 0;
    // Both objects set all seven keys, to 100 to 106 and 200 to 206, so no value is shared and any
    // mixture differs from both.
    for (auto it = settings.begin(); it != settings.end(); ++it, ++i) a[it.key()] = 100 + i, b[it.key()] = 200 + i;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own client, so the requests really overlap at the server.
            auto c = server->admin();
            for (int k = 0; k < 10; ++k) {
                EXPECT_EQ(c.put("/api/notifications/settings", t % 2 ? a : b).status, 200);
                // The ids t * 100 + k are all different, 0 to 9 up to 300 to 309, so 4 x 10 = 40
                // entries must remain. Settings and dismissals share one file, and a write based
                // on an outdated read would drop some.
                EXPECT_EQ(c.raw("POST", "/api/notifications/dismiss",
                                json{{"qualification_id", t * 100 + k}, {"type", "certificate"}}.dump(), "application/json")
                              .status,
                          200);
            }
        });
    for (auto& t : threads) t.join();
    auto stored = admin().get("/api/notifications/settings").json_body();
    EXPECT_TRUE(stored == a || stored == b) << stored.dump();
    // Reads the file itself, because the settings answer leaves the dismissals out.
    std::ifstream in(server->data_dir() / "notification_settings.json");
    EXPECT_EQ(json::parse(in)["dismissed"].size(), 40u);

    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // next request. That request must read the file again, fill missing settings from the defaults
    // and keep the unknown key.
    std::ofstream(server->data_dir() / "notification_settings.json") << R"({"certificate_warning_days": 10, "extra": "kept"})";
    auto merged = admin().get("/api/notifications/settings").json_body();
    EXPECT_EQ(merged["certificate_warning_days"], 10);
    EXPECT_EQ(merged["certificate_alarm_days"], 30);
    EXPECT_EQ(merged["extra"], "kept");
    EXPECT_FALSE(merged.contains("dismissed"));
}

}  // namespace
