// The numbering counters advance inside the creating transaction and the settings files follow
// them: concurrent creates, refusals, a file behind or ahead of the database, settings changes
// and a restore of an older backup.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backend/db/engine.hpp"
#include "backend/settings/json_file.hpp"
#include "backend/settings/numbering_settings.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
using test::Client;
using test::TestServer;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

json file_of(const TestServer& server, const std::string& name) {
    settings::flush_numbering_files();
    auto j = settings::read_json_file(server.data_dir() / name);
    return j ? *j : json();
}

long long stored_counter(const std::string& family) {
    auto s = db::get_db(false);
    auto row = s->query_one("SELECT counter FROM numbering_counters WHERE family = ?", {family});
    return row ? (*row)["counter"].get<long long>() : -1;
}

// A login of the administrator that an earlier start of the same DATA_DIR set up.
Client login(const TestServer& server) {
    Client c = server.client();
    if (c.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}}).status != 200)
        throw std::runtime_error("login failed");
    return c;
}

long long counter(Client& c, const std::string& path = "/numbering") {
    return c.get("/api/settings" + path).json_body()["counter"].get<long long>();
}

TEST(NumberingCounter, ConcurrentCreatesAdvanceItOncePerPlainCreate) {
    TestServer server;
    auto admin = server.admin();
    ASSERT_EQ(admin.put("/api/settings/numbering", {{"format", "WPS-%n"}, {"counter", 10}}).status, 200);
    ASSERT_EQ(admin.post("/api/wps", {{"wps_nr", "TAKEN"}}).status, 201);

    constexpr int kClients = 8, kEach = 20;
    std::vector<Client> clients;
    for (int i = 0; i < kClients + 2; ++i) clients.push_back(server.admin());
    std::atomic<int> created{1}, refused{0};
    std::atomic<bool> stop{false};
    std::vector<long long> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every fourth create asks for a number that is taken: refused, and not counted.
                auto nr = i % 4 == 3 ? std::string("TAKEN") : "C-" + std::to_string(t) + "-" + std::to_string(i);
                auto r = clients[t].post("/api/wps", {{"wps_nr", nr}, {"document_type", i % 2 ? "pwps" : "wps"}});
                if (r.status == 201) ++created;
                else if (r.status == 409) ++refused;
                else ADD_FAILURE() << r.status << " " << r.body;
            }
        });
    // A reader that must never see the counter fall, and an editor of the pattern whose changes
    // keep every advance.
    threads.emplace_back([&] {
        while (!stop) seen.push_back(counter(clients[kClients]));
    });
    std::thread editor([&] {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(clients[kClients + 1].put("/api/settings/numbering", {{"format", "W" + std::to_string(i) + "-%n"}}).status,
                      200);
    });
    for (int t = 0; t < kClients; ++t) threads[t].join();
    editor.join();
    stop = true;
    threads.back().join();

    EXPECT_EQ(refused, kClients * kEach / 4);
    const long long expected = 10 + created;
    EXPECT_EQ(admin.get("/api/settings/numbering").json_body(), (json{{"format", "W9-%n"}, {"counter", expected}}));
    EXPECT_EQ(stored_counter("wps"), expected);
    EXPECT_EQ(file_of(server, "numbering_settings.json"), (json{{"format", "W9-%n"}, {"counter", expected}}));
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "at read " << i;
    // The other families did not move, and no temporary file is left beside the settings.
    EXPECT_EQ(counter(admin, "/wpqr-numbering"), 1);
    for (auto& e : fs::directory_iterator(server.data_dir()))
        EXPECT_FALSE(e.path().filename().string().find(".json.") != std::string::npos) << e.path();
}

TEST(NumberingCounter, FilesBehindOrAheadOfTheDatabaseAndSettingsChangesSurviveRestarts) {
    auto data = test::make_temp_dir("tavrin-numbering");
    auto file = data / "numbering_settings.json";
    auto restart = [&](std::optional<TestServer>& server) {
        server.reset();
        server.emplace(test::ServerOptions{.data_dir = data, .keep_data = true});
    };
    std::optional<TestServer> server;
    restart(server);
    {
        auto admin = server->admin();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(admin.post("/api/wps", {{"wps_nr", "F-" + std::to_string(i)}}).status, 201);
        EXPECT_EQ(counter(admin), 4);
    }

    // A file that lost its last writes in a crash (written while stopped): start-up writes the
    // database's counter back into it and keeps its pattern.
    server.reset();
    std::ofstream(file) << R"({"format": "A-%n", "counter": 2})";
    restart(server);
    EXPECT_EQ(settings::read_json_file(file), (json{{"format", "A-%n"}, {"counter", 4}}));
    std::optional<Client> admin{login(*server)};
    EXPECT_EQ(admin->get("/api/settings/numbering/next").json_body()["next_nr"], "A-4");

    // Behind while running (or unreadable): a read answers with the database's counter and the
    // file catches up.
    for (const char* content : {R"({"format": "A-%n", "counter": 1})", "{broken"}) {
        std::ofstream(file) << content;
        EXPECT_EQ(counter(*admin), 4) << content;
        EXPECT_EQ(file_of(*server, "numbering_settings.json")["counter"], 4) << content;
    }

    // Raised by hand while stopped: the larger counter counts, and creates go on from it.
    server.reset();
    std::ofstream(file) << R"({"format": "B-%n", "counter": 50})";
    restart(server);
    admin.emplace(login(*server));
    EXPECT_EQ(stored_counter("wps"), 50);
    ASSERT_EQ(admin->post("/api/wps", {{"wps_nr", "F-50"}}).status, 201);
    EXPECT_EQ(counter(*admin), 51);

    // Set lower on purpose through the settings: both take it, and a restart keeps it.
    EXPECT_EQ(admin->put("/api/settings/numbering", {{"counter", 7}}).json_body(),
              (json{{"format", "B-%n"}, {"counter", 7}}));
    EXPECT_EQ(settings::read_json_file(file), (json{{"format", "B-%n"}, {"counter", 7}}));
    EXPECT_EQ(stored_counter("wps"), 7);
    ASSERT_EQ(admin->post("/api/wps", {{"wps_nr", "F-7"}}).status, 201);
    restart(server);
    admin.emplace(login(*server));
    EXPECT_EQ(counter(*admin), 8);
    EXPECT_EQ(settings::read_json_file(file), (json{{"format", "B-%n"}, {"counter", 8}}));

    // A file that cannot be written (here a folder in its place): creates go on and reads count
    // from the database; once it can be written again the file catches up by itself.
    fs::remove(file);
    fs::create_directory(file);
    ASSERT_EQ(admin->post("/api/wps", {{"wps_nr", "F-8"}}).status, 201);
    EXPECT_EQ(counter(*admin), 9);
    settings::flush_numbering_files();  // returns although the write failed
    fs::remove(file);
    ASSERT_EQ(admin->post("/api/wps", {{"wps_nr", "F-9"}}).status, 201);
    std::optional<json> caught_up;
    for (int i = 0; i < 200 && !(caught_up && (*caught_up)["counter"] == 10); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        caught_up = settings::read_json_file(file);
    }
    EXPECT_EQ(caught_up, (json{{"format", "%n"}, {"counter", 10}}));

    // At the largest number a create leaves it there, in the database and the file.
    ASSERT_EQ(admin->put("/api/settings/numbering", {{"counter", settings::kMaxCounter}}).status, 200);
    ASSERT_EQ(admin->post("/api/wps", {{"wps_nr", "F-MAX"}}).status, 201);
    EXPECT_EQ(stored_counter("wps"), settings::kMaxCounter);
    EXPECT_EQ(file_of(*server, "numbering_settings.json")["counter"], settings::kMaxCounter);

    server.reset();
    fs::remove_all(data);
}

TEST(NumberingCounter, RestoringAnOlderBackupKeepsCountersItDoesNotCarry) {
    std::optional<TestServer> server{std::in_place, test::ServerOptions{.keep_data = true}};
    auto data = server->data_dir();
    auto admin = server->admin();
    ASSERT_EQ(admin.put("/api/backup/settings", {{"backup_path", (data / "backups").string()}}).status, 200);
    ASSERT_EQ(admin.post("/api/asme-wps", {{"wps_nr", "A-1"}}).status, 201);
    ASSERT_EQ(admin.post("/api/wps", {{"wps_nr", "W-1"}}).status, 201);
    auto backup = admin.post("/api/backup/now", json::object());
    ASSERT_EQ(backup.status, 200) << backup.body;
    for (const char* nr : {"A-2", "A-3"}) ASSERT_EQ(admin.post("/api/asme-wps", {{"wps_nr", nr}}).status, 201);
    ASSERT_EQ(admin.post("/api/wps", {{"wps_nr", "W-2"}}).status, 201);
    EXPECT_EQ(counter(admin, "/asme-wps-numbering"), 4);
    settings::flush_numbering_files();

    auto name = backup.json_body()["filename"].get<std::string>();
    ASSERT_EQ(admin.post("/api/backup/restore/" + name, json::object()).status, 200);
    // The ASME file is not in a backup: the restored database's older counter does not lower it.
    EXPECT_EQ(counter(admin, "/asme-wps-numbering"), 4);
    EXPECT_EQ(stored_counter("asme_wps"), 4);
    // The WPS file comes back with the database, as the backup had both.
    EXPECT_EQ(counter(admin), 2);
    ASSERT_EQ(admin.post("/api/asme-wps", {{"wps_nr", "A-4"}}).status, 201);
    EXPECT_EQ(counter(admin, "/asme-wps-numbering"), 5);

    server.reset();
    fs::remove_all(data);
}

}  // namespace
