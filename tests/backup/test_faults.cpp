// The server as a real process under faults: a file-size limit while an archive is written, and
// kill -9 in the middle of backups, restores and encryption changes, many times over. After each
// kill the next start must open the database with every committed row.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "backend/db/connection.hpp"
#include "launcher/launcher.hpp"
#include "tests/backup/backup_support.hpp"

namespace tavrin::test {
namespace {

int free_port() {
    for (;;) {
        static std::mt19937 rng{std::random_device{}()};
        int port = 20000 + static_cast<int>(rng() % 30000);
        if (!launcher::_wait_for_server(port, 0.05)) return port;
    }
}

struct Server {
    pid_t pid = -1;
    int port = 0;
};

Server spawn_once(const fs::path& data, rlim_t fsize_limit) {
    Server s;
    s.port = free_port();
    s.pid = fork();
    if (s.pid == 0) {
        auto log = data.parent_path() / "server.log";
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fsize_limit != RLIM_INFINITY) {
            struct rlimit rl{fsize_limit, fsize_limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        setenv("TAVRIN_PORT", std::to_string(s.port).c_str(), 1);
        setenv("TAVRIN_DATA_DIR", data.c_str(), 1);
        setenv("TAVRIN_NO_BROWSER", "1", 1);
        setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
        std::string exe = std::string(TAVRIN_BINARY_DIR) + "/launcher/tavrin";
        execl(exe.c_str(), exe.c_str(), nullptr);
        _exit(127);
    }
    bool ready = launcher::_wait_for_server(s.port, 30.0);
    // Another program that took the port meanwhile makes the launcher step aside at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ready || waitpid(s.pid, nullptr, WNOHANG) != 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
        s.pid = -1;
    }
    return s;
}

// A server on a free port; other test processes bind ports too, so a lost race is retried.
Server spawn(const fs::path& data, rlim_t fsize_limit = RLIM_INFINITY) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto s = spawn_once(data, fsize_limit);
        if (s.pid > 0) return s;
    }
    return {};
}

void stop(Server& s, int sig) {
    if (s.pid <= 0) return;
    kill(s.pid, sig);
    waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

Client login(const Server& s) {
    Client c(s.port);
    auto r = c.post("/api/auth/login", {{"username", "admin"}, {"password", "admin-password-1"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return c;
}

int64_t folders_over_api(Client& c) {
    auto r = c.get("/api/folders");
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return -1;
    // The "Samples" folder a fresh database receives at start is not one of the test's rows.
    int64_t n = 0;
    json tree = json::parse(r.body)["tree"];
    for (const auto& f : tree) n += f["name"] != "Samples";
    return n;
}

class Faults : public ::testing::Test {
protected:
    fs::path root = make_temp_dir("tavrin-faults");
    fs::path data = root / "data";
    fs::path dir = root / "backups";

    void TearDown() override {
        if (HasFailure()) {
            auto log = slurp(root / "server.log");
            std::cerr << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
        }
        fs::remove_all(root);
    }

    // A first user, a backup folder and a database large enough that the operations take a while.
    void prepare(size_t filler_mb) {
        auto s = spawn(data);
        ASSERT_GT(s.pid, 0);
        Client c(s.port);
        ASSERT_EQ(c.post("/api/auth/setup", {{"username", "admin"}, {"password", "admin-password-1"},
                                             {"display_name", "Admin"}}).status, 200);
        ASSERT_EQ(login(s).put("/api/backup/settings", {{"backup_path", dir.string()}}).status, 200);
        stop(s, SIGTERM);
        if (!filler_mb) return;
        db::Connection db((data / "tavrin.db").string(), "");
        db.exec("CREATE TABLE filler (id INTEGER PRIMARY KEY, data BLOB)");
        db.exec("BEGIN");
        std::mt19937_64 rng{42};
        for (size_t i = 0; i < filler_mb * 16; ++i) {
            std::vector<uint8_t> blob(65536);
            for (auto& b : blob) b = static_cast<uint8_t>(rng());
            db.execute("INSERT INTO filler (data) VALUES (?)", {json::binary(blob)});
        }
        db.exec("COMMIT");
    }

    // Runs `op` against a fresh server and kills it at a random moment of it, `cycles` times.
    // `check` sees the number of folders the restarted server answers.
    void kill_loop(int cycles, const std::function<void(Client&)>& op, const std::function<void(int64_t&, int64_t)>& check) {
        std::mt19937 rng{7};
        int64_t committed = 0;
        double op_ms = 0;
        for (int i = 0; i <= cycles; ++i) {
            auto s = spawn(data);
            ASSERT_GT(s.pid, 0) << "cycle " << i << ": the server did not start";
            auto c = login(s);
            auto seen = folders_over_api(c);
            if (i > 0) check(committed, seen);
            else committed = seen;
            if (HasFailure()) {
                stop(s, SIGKILL);
                FAIL() << "cycle " << i;
            }
            if (i == cycles) {
                stop(s, SIGTERM);
                break;
            }
            ASSERT_EQ(c.post("/api/folders", {{"name", "row " + std::to_string(i)}}).status, 201);
            ++committed;
            std::thread worker([&, port = s.port, cookie = c.cookie] {
                Client w(port);
                w.cookie = cookie;
                auto t0 = std::chrono::steady_clock::now();
                try {
                    op(w);
                    if (i == 0)
                        op_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                } catch (const std::exception&) {
                    // the server was killed under the request
                }
            });
            if (i == 0) {
                worker.join();  // the first run measures how long the operation takes
                stop(s, SIGKILL);
                ASSERT_GT(op_ms, 20.0) << "the operation is too quick to be interrupted";
                continue;
            }
            std::uniform_real_distribution<double> when(0, op_ms * 1.1);
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(when(rng) * 1000)));
            stop(s, SIGKILL);
            worker.join();
        }
    }
};

TEST_F(Faults, FileSizeLimitWhileWritingAnArchiveLeavesNoPartialArchive) {
    prepare(0);
    std::mt19937_64 rng{1};
    for (int i = 0; i < 4; ++i) {
        std::string blob(2 << 20, '\0');
        for (auto& b : blob) b = static_cast<char>(rng());
        // Single files of the backup: the start-up sweep removes attachment files no record names.
        const char* names[] = {"company_logo.png", "settings.json", "field_options.json", "unit_system.json"};
        spit(data / names[i], blob);
    }
    auto s = spawn(data, 6 << 20);  // every file below 6 MiB: the attachments fit, the archive does not
    ASSERT_GT(s.pid, 0);
    auto c = login(s);
    auto r = c.post("/api/backup/now", json::object());
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_TRUE(fs::is_empty(dir)) << "partial archive left behind";
    auto log = json::parse(c.get("/api/backup/verification-log").body);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["valid"], false);
    EXPECT_TRUE(log[0]["errors"][0].get<std::string>().starts_with("create_failed: ")) << log.dump();
    EXPECT_EQ(c.get("/api/backup/status").status, 200);  // the server lives on
    stop(s, SIGTERM);
}

TEST_F(Faults, KillDuringBackups) {
    prepare(24);
    kill_loop(
        20, [](Client& c) { c.post("/api/backup/now", json::object()); },
        [](int64_t& committed, int64_t seen) { EXPECT_EQ(seen, committed); });
}

TEST_F(Faults, KillDuringRestores) {
    prepare(24);
    std::string name;
    int64_t base = -1;
    {
        auto s = spawn(data);
        auto c = login(s);
        base = folders_over_api(c);
        auto r = c.post("/api/backup/now", json::object());
        ASSERT_EQ(r.status, 200) << r.body;
        name = json::parse(r.body)["filename"];
        fs::rename(dir / name, dir / "tavrin_base.zip");
        stop(s, SIGTERM);
    }
    // Every cycle adds a row and then restores the base: the restarted server holds either the
    // base or the base plus every row committed since the last restore.
    kill_loop(
        20, [](Client& c) { c.post("/api/backup/restore/tavrin_base.zip", json::object()); },
        [base](int64_t& committed, int64_t seen) {
            EXPECT_TRUE(seen == base || seen == committed) << "seen " << seen << ", committed " << committed;
            committed = seen;
        });
}

TEST_F(Faults, KillDuringEncryptionChanges) {
    prepare(24);
    // Each cycle switches the state: on, new password, off, and so on.
    int step = 0;
    kill_loop(
        20,
        [&step](Client& c) {
            bool on = json::parse(c.get("/api/encryption/status").body)["enabled"].get<bool>();
            if (!on) c.post("/api/encryption/enable", {{"password", "pw-a"}});
            else if (step++ % 2 == 0) {
                auto r = c.post("/api/encryption/change-password", {{"old_password", "pw-a"}, {"new_password", "pw-b"}});
                if (r.status == 403) c.post("/api/encryption/change-password", {{"old_password", "pw-b"}, {"new_password", "pw-a"}});
            } else {
                auto r = c.post("/api/encryption/disable", {{"password", "pw-a"}});
                if (r.status == 403) c.post("/api/encryption/disable", {{"password", "pw-b"}});
            }
        },
        [](int64_t& committed, int64_t seen) { EXPECT_EQ(seen, committed); });
}

}  // namespace
}  // namespace tavrin::test
