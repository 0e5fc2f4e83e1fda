#pragma once
// Rows written straight into the running test server's database, for tables whose own routers
// are not the subject of these tests.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/core/time.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/asme_aws.hpp"
#include "backend/records/folders.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/records/wps.hpp"
#include "tests/support/test_server.hpp"

namespace tavrin::test {

// The EN ISO tables join the schema with their own module; make sure a fresh server has them.
inline ServerOptions with_document_tables(ServerOptions opts = {}) {
    records::register_wps_tables();
    records::register_wpqr_tables();
    records::register_folder_tables();
    records::register_asme_aws_tables();
    return opts;
}

inline int64_t seed(const db::TableSchema& t, const json& values) {
    auto s = db::get_db();
    int64_t id = records::insert(*s, t, values);
    s->commit();
    return id;
}

inline void exec_sql(const std::string& sql, const db::Params& params = {}) {
    auto s = db::get_db();
    s->execute(sql, params);
    s->commit();
}

inline json query_one(const std::string& sql, const db::Params& params = {}) {
    auto s = db::get_db();
    auto row = s->query_one(sql, params);
    return row ? *row : json();
}

// A stored time stamp a number of days before now.
inline std::string days_ago(int days) {
    return core::format_utc(core::Clock::now() - std::chrono::hours(24 * days));
}

inline json ok_json(const HttpResult& r, int status = 200) {
    EXPECT_EQ(r.status, status) << r.body;
    return r.body.empty() ? json() : r.json_body();
}

}  // namespace tavrin::test
