#pragma once
// Shared pieces of the document API tests: one server per test suite, users of the default
// roles, direct database access for rows that only older versions or faults would write.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/db/engine.hpp"
#include "tests/support/test_server.hpp"

namespace tavrin::test::docs {

using json = nlohmann::ordered_json;

inline std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Runs SQL against the server's database in its own committed transaction.
inline std::vector<db::Row> sql(const std::string& text, const db::Params& params = {}) {
    auto s = db::get_db(true);
    auto rows = s->query(text, params);
    s->commit();
    return rows;
}

inline long long count(const std::string& table_where, const db::Params& params = {}) {
    return sql("SELECT count(*) AS n FROM " + table_where, params).at(0)["n"].get<long long>();
}

// One server (fresh DATA_DIR) for all tests of a suite.
class ServerSuite : public ::testing::Test {
protected:
    static inline std::unique_ptr<TestServer> server;
    static inline std::unique_ptr<Client> admin_client;

    static void SetUpTestSuite() {
        server = std::make_unique<TestServer>();
        admin_client = std::make_unique<Client>(server->admin());
    }
    static void TearDownTestSuite() {
        admin_client.reset();
        server.reset();
    }
    static Client& admin() { return *admin_client; }

    // A logged-in client of a new user with the given role.
    static Client user_with_role(const std::string& role) {
        static int n = 0;
        std::string name = role + "-user-" + std::to_string(++n);
        auto r = admin().post("/api/auth/users", {{"username", name},
                                                  {"display_name", name},
                                                  {"password", "long-password-123"},
                                                  {"role", role}});
        if (r.status != 201 && r.status != 200) throw std::runtime_error("user creation failed: " + r.body);
        Client c = server->client();
        auto login = c.post("/api/auth/login", {{"username", name}, {"password", "long-password-123"}});
        if (login.status != 200) throw std::runtime_error("login failed: " + login.body);
        return c;
    }

    static json audit_entries(const std::string& type, long long id) {
        auto r = admin().get("/api/audit?entity_type=" + type + "&entity_id=" + std::to_string(id));
        if (r.status != 200) throw std::runtime_error("audit list failed: " + r.body);
        return r.json_body()["items"];
    }
};

}  // namespace tavrin::test::docs
