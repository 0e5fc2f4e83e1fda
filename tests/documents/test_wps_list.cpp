// Listing 5,000 WPS documents: paging, sorting, filters and search, hostile search texts.
#include <fmt/format.h>

#include "tests/documents/doc_support.hpp"

using namespace tavrin;
using namespace tavrin::test::docs;

namespace {

// Expected totals below are worked out from this number, and four digits suffice for every
// document number, so sorting them as text also sorts them by i.
constexpr int kDocs = 5000;
const char* kStatuses[] = {"DRAFT", "CREATED", "REVIEWED", "APPROVED"};
// "wps" fills three of the five slots, so 3000 documents have it and 1000 each have the others.
// Slot 0 must stay "wps" for the combined folder and type case.
const char* kTypes[] = {"wps", "pwps", "rwt", "wps", "wps"};

class WpsList : public ServerSuite {
protected:
    // Hides the base class's static function, so it has to call that one itself. The rows are
    // seeded once and shared, which works because the tests only send GET requests.
    static void SetUpTestSuite() {
        ServerSuite::SetUpTestSuite();
        // Seeded in one transaction: document i was updated i seconds after the first.
        auto s = db::get_db(true);
        // For example, i = 12 gives DRAFT, "rwt", L-0012, "Kehlnaht FW", process 141, a null
        // folder and an update time of 00:00:12.
        for (int i = 0; i < kDocs; ++i) {
            s->execute(
                "INSERT INTO wps_documents (status, document_type, wps_nr, rev, seite, seiten_gesamt, bezeichnung, "
                "schweissprozess, folder_id, lagen, schweisszusaetze, schutzgase, weitere_infos, created_at, updated_at) "
                "VALUES (?, ?, ?, '1', '1', '1', ?, ?, ?, '[]', '[]', '[]', '[]', ?, ?)",
                {kStatuses[i % 4], kTypes[i % 5], fmt::format("L-{:04d}", i),
                 i % 7 == 0 ? "Stumpfnaht BW" : "Kehlnaht FW", i % 2 ? "135" : "141",
                 i % 10 == 0 ? json(3) : json(), "2025-01-01 00:00:00",
                 fmt::format("2025-01-01 {:02d}:{:02d}:{:02d}", i / 3600, i / 60 % 60, i % 60)});
        }
        s->commit();
    }

    // Throws instead of asserting because ASSERT macros need a void function. The query goes into
    // the URL unchanged, so callers must encode special characters themselves.
    static json list(const std::string& query) {
        auto r = admin().get("/api/wps?" + query);
        if (r.status != 200) throw std::runtime_error(query + ": " + std::to_string(r.status) + " " + r.body);
        return r.json_body();
    }
    // Keeps the order of the response, so callers can check the sorting.
    static std::vector<std::string> numbers(const json& page) {
        std::vector<std::string> out;
        for (const auto& i : page["items"]) out.push_back(i["wps_nr"].get<std::string>());
        return out;
    }
};

TEST_F(WpsList, PagesCoverEveryDocumentOnce) {
    std::set<std::string> seen;
    for (int page = 1; page <= 50; ++page) {
        auto p = list("page_size=100&sort_by=wps_nr&sort_dir=asc&page=" + std::to_string(page));
        ASSERT_EQ(p["total"], kDocs);
        ASSERT_EQ(p["page"], page);
        ASSERT_EQ(p["page_size"], 100);
        auto nrs = numbers(p);
        ASSERT_EQ(nrs.size(), 100u);
        EXPECT_TRUE(std::is_sorted(nrs.begin(), nrs.end()));
        // Page 3, for instance, must start at L-0200.
        EXPECT_EQ(nrs.front(), fmt::format("L-{:04d}", (page - 1) * 100));
        seen.insert(nrs.begin(), nrs.end());
    }
    // Fifty pages of 100 entries give 5000 distinct numbers only if no document is repeated or
    // skipped.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kDocs));
    auto beyond = list("page_size=100&page=51");
    EXPECT_EQ(beyond["items"], json::array());
    EXPECT_EQ(beyond["total"], kDocs);
    // The largest signed 64-bit value: multiplying it by the page size would overflow, yet the
    // request must still succeed with an empty page.
    EXPECT_EQ(list("page=9223372036854775807")["items"], json::array());

    auto def = list("");
    EXPECT_EQ(def["page_size"], 20);
    EXPECT_EQ(def["items"].size(), 20u);
    auto item = def["items"][0];
    EXPECT_EQ(item["wps_nr"], "L-4999");  // newest update first
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    // Comparing vectors checks the order of the keys too, so adding, dropping or moving a field
    // fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "folder_id", "status", "document_type", "source_pwps_id",
                                              "wpqr_id", "wps_nr", "rev", "bezeichnung", "schweissprozess", "nahtart",
                                              "produkttyp", "grundwerkstoff_1", "werkstoffdicke", "schweissposition",
                                              "created_at", "updated_at", "locked_by_wpqr"}));
    // 4999 seconds are 1 h 23 min 19 s; the stored text has a space and no zone, the response a
    // "T" and a "Z".
    EXPECT_EQ(item["updated_at"], "2025-01-01T01:23:19Z");
}

TEST_F(WpsList, SortFallsBackAndDirectionDefaultsToAscending) {
    struct Case {
        const char* query;
        const char* first;
    } cases[] = {
        {"sort_by=titel", "L-4999"},                         // not sortable: updated_at, descending
        {"sort_by=titel&sort_dir=up", "L-0000"},             // any other direction: ascending
        {"sort_by=wps_nr&sort_dir=desc", "L-4999"},
        {"sort_by=wps_nr&sort_dir=DESC", "L-0000"},          // only "desc" is descending
        {"sort_by=updated_at;DROP TABLE wps_documents", "L-4999"},
    };
    for (const auto& c : cases) EXPECT_EQ(list(c.query)["items"][0]["wps_nr"], c.first) << c.query;
    // By the stored status text: APPROVED < CREATED < DRAFT < REVIEWED.
    EXPECT_EQ(list("sort_by=status&sort_dir=asc&page_size=1")["items"][0]["status"], "approved");
    EXPECT_EQ(list("sort_by=status&sort_dir=desc&page_size=1")["items"][0]["status"], "reviewed");
    // Shows that the DROP TABLE in the sort_by case was not executed.
    EXPECT_EQ(count("wps_documents"), kDocs);
}

TEST_F(WpsList, FiltersCombine) {
    // Totals follow from the seeding by i: multiples of 7 from 0 to 4998 make 715 "Stumpfnaht"
    // rows. folder_id=0 selects the documents without a folder, and an empty status means no
    // filter.
    struct Case {
        std::string query;
        int total;
    } cases[] = {
        {"folder_id=0", 4500},
        {"folder_id=3", 500},
        {"folder_id=4", 0},
        {"status=approved", 1250},
        {"status=", kDocs},
        {"document_type=rwt", 1000},
        {"document_type=RWT", 0},
        {"document_type=rwt&status=draft", 250},  // i % 20 == 12
        {"folder_id=3&document_type=wps", 500},   // i % 10 == 0 -> i % 5 == 0 -> "wps"
        {"search=stumpfNAHT", 715},
        {"search=141&status=draft", 1250},        // even i, i % 4 == 0
    };
    for (const auto& c : cases) EXPECT_EQ(list(c.query)["total"], c.total) << c.query;
}

TEST_F(WpsList, SearchTextIsOnlyEverALikePattern) {
    // The pattern may match anywhere in the text. "L-49%9" therefore finds the ten numbers ending
    // in 9 and also L-4990 to L-4998, 19 in all.
    struct Case {
        std::string search;
        int total;
    } cases[] = {
        {"l-00", 100},
        {"%", kDocs},
        {"_", kDocs},
        {"L-0_01", 10},   // "_" matches one character
        {"L-49%9", 19},   // "%" matches any run: L-4909 ... L-4999
        {"'; DROP TABLE wps_documents; --", 0},
        {"' OR '1'='1", 0},
        {"\" OR 1=1 --", 0},
        {"\\", 0},
        {"L-0001') UNION SELECT * FROM users --", 0},
    };
    // Encoding is needed because a raw "%" would start an escape sequence in the URL.
    for (const auto& c : cases)
        EXPECT_EQ(list("search=" + url_encode(c.search))["total"], c.total) << c.search;
    EXPECT_EQ(count("wps_documents"), kDocs);
    // A very long text is still a valid search: list() would throw on any status but 200.
    EXPECT_EQ(list("search=" + std::string(5000, 'a'))["total"], 0);
}

TEST_F(WpsList, QueryValuesOutOfBoundsAre422) {
    // The status filter takes lower-case names only, so DRAFT is rejected although it is stored
    // that way; an unknown document_type merely finds nothing.
    for (const char* q : {"page=0", "page=-1", "page_size=0", "page_size=101", "page_size=abc", "page=1.5",
                          "folder_id=abc", "status=bogus", "status=DRAFT"}) {
        // Calls the client directly, since list() throws on the 422 expected here.
        auto r = admin().get(std::string("/api/wps?") + q);
        EXPECT_EQ(r.status, 422) << q;
        EXPECT_TRUE(r.json_body()["detail"].is_array()) << q;
    }
    // Both limits, 1 and 100, are themselves allowed.
    EXPECT_EQ(list("page_size=100")["items"].size(), 100u);
    EXPECT_EQ(list("page_size=1")["items"].size(), 1u);
}

}  // namespace
