/*
 * Moves test data in and out by direct means: files through streams, archives through libzip,
 * folder rows through SQL. Archives travel as pairs of name and content, the form write_zip takes
 * and read_zip returns. The folder helpers use the database behind db::get_db, so it must be ready
 * before they are called.
 */
#pragma once
// Helpers of the backup tests: archives written and read independently of the module, rows of
// the folders table, a backup folder configured over the API.
#include <zip.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/db/engine.hpp"
#include "backend/core/time.hpp"
#include "tests/support/test_server.hpp"

namespace tavrin::test {

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders first and replaces a file that already exists.
inline void spit(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Entries of an archive in their stored order, with their contents.
inline std::vector<std::pair<std::string, std::string>> read_zip(const fs::path& path) {
    std::vector<std::pair<std::string, std::string>> out;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    // An archive that cannot be opened gives an empty list, not a test failure; zip_entry then
    // reports the name it looked for as missing.
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.emplace_back(st.name, data);
    }
    // Closes the archive without writing, as nothing was changed.
    zip_discard(za);
    return out;
}

inline std::string zip_entry(const fs::path& path, const std::string& name) {
    for (auto& [n, c] : read_zip(path))
        if (n == name) return c;
    ADD_FAILURE() << name << " not in " << path;
    return {};
}

inline void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(za);
    for (const auto& [name, data] : entries) {
        // libzip reads the buffer only in zip_close, so it gets its own copy, which the final
        // argument 1 lets it free. The extra byte avoids a request for zero bytes when an entry is
        // empty.
        auto* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        zip_source_t* s = zip_source_buffer(za, copy, data.size(), 1);
        // A repeated name replaces the earlier entry instead of adding a second one.
        ASSERT_GE(zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << name;
    }
    ASSERT_EQ(zip_close(za), 0);
}

inline int64_t count_folders() {
    auto s = db::get_db(false);
    return s->query_one("SELECT count(*) AS n FROM folders")->at("n").get<int64_t>();
}

// Names run from prefix0 upwards in each call, so a second call with the same prefix repeats them.
inline void add_folders(int n, const std::string& prefix = "F") {
    auto s = db::get_db(true);
    for (int i = 0; i < n; ++i)
        s->execute("INSERT INTO folders (name, created_at, updated_at) VALUES (?, ?, ?)",
                   {prefix + std::to_string(i), core::utcnow(), core::utcnow()});
    s->commit();
}

// An empty body gives a null value, since parsing it would throw.
inline json ok_body(const HttpResult& r, int status = 200) {
    EXPECT_EQ(r.status, status) << r.body;
    return r.body.empty() ? json() : json::parse(r.body);
}

}  // namespace tavrin::test
