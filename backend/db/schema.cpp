/*
 * Keeps process-wide lists of table descriptions and init steps and turns them into a database
 * schema. Modules fill the lists first; init_db then copies them under the mutex and runs the
 * generated SQL and the steps through one session, committing once at the end. What is registered
 * after those copies were taken has no effect on that run.
 */
#include "backend/db/schema.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"

namespace tavrin::db {
namespace {

// Modules register their tables and steps while the application is put together; init_db and
// the look-ups may run on other threads meanwhile (several servers in one test process).
core::Mutex g_mu;
// Holds addresses, not copies, so a registered table must outlive every look-up.
std::vector<const TableSchema*> g_tables GUARDED_BY(g_mu);

struct Step {
    InitStage stage;
    std::string name;
    std::function<void(Session&)> fn;
};

std::vector<Step> g_steps GUARDED_BY(g_mu);

const char* on_delete_sql(OnDelete d) {
    switch (d) {
        case OnDelete::Cascade: return " ON DELETE CASCADE";
        case OnDelete::SetNull: return " ON DELETE SET NULL";
        default: return "";
    }
}

}  // namespace

// The result points into `columns`, so it is valid only while that vector stays unchanged.
const Column* TableSchema::column(const std::string& n) const {
    for (const auto& c : columns)
        if (c.name == n) return &c;
    return nullptr;
}

std::vector<std::string> TableSchema::column_names() const {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const auto& c : columns) out.push_back(c.name);
    return out;
}

std::string TableSchema::create_table_sql() const {
    std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (\n", name);
    std::vector<std::string> parts;
    std::vector<std::string> pk;
    for (const auto& c : columns) {
        parts.push_back(fmt::format("\t{} {}{}", c.name, c.type.decl, c.nullable ? "" : " NOT NULL"));
        if (c.primary_key) pk.push_back(c.name);
    }
    // The key is written as a table constraint so that several primary_key columns form one
    // composite key, in column order.
    if (!pk.empty()) parts.push_back(fmt::format("\tPRIMARY KEY ({})", fmt::join(pk, ", ")));
    // A column that is both unique and indexed is left out here: create_index_sql gives it a
    // UNIQUE index, and a constraint as well would make SQLite keep a second one.
    for (const auto& c : columns)
        if (c.unique && !c.index) parts.push_back(fmt::format("\tUNIQUE ({})", c.name));
    for (const auto& c : columns) {
        if (!c.foreign_key) continue;
        // The target must contain a dot: "users.id" has it at 5, which gives table "users" and
        // column "id".
        auto dot = c.foreign_key->target.find('.');
        parts.push_back(fmt::format("\tFOREIGN KEY({}) REFERENCES {} ({}){}", c.name,
                                    c.foreign_key->target.substr(0, dot), c.foreign_key->target.substr(dot + 1),
                                    on_delete_sql(c.foreign_key->on_delete)));
    }
    sql += fmt::format("{}", fmt::join(parts, ", \n"));
    sql += "\n)";
    return sql;
}

std::vector<std::string> TableSchema::create_index_sql() const {
    std::vector<std::string> out;
    for (const auto& c : columns) {
        if (!c.index) continue;
        // A unique, indexed column "email" of table "users" gives a UNIQUE index named
        // ix_users_email. IF NOT EXISTS goes by that name alone, so an index already there keeps
        // its old definition.
        out.push_back(fmt::format("CREATE {}INDEX IF NOT EXISTS ix_{}_{} ON {} ({})", c.unique ? "UNIQUE " : "", name,
                                  c.name, name, c.name));
    }
    return out;
}

void register_table(const TableSchema& table) {
    core::MutexLock lock(g_mu);
    // Duplicates are recognised by address: two objects with the same table name would both stay,
    // and find_table would return the one registered first.
    if (std::find(g_tables.begin(), g_tables.end(), &table) == g_tables.end()) g_tables.push_back(&table);
}

std::vector<const TableSchema*> registered_tables() {
    core::MutexLock lock(g_mu);
    return g_tables;
}

const TableSchema* find_table(const std::string& name) {
    core::MutexLock lock(g_mu);
    for (auto* t : g_tables)
        if (t->name == name) return t;
    return nullptr;
}

void attach_init_step(InitStage stage, std::string name, std::function<void(Session&)> step) {
    core::MutexLock lock(g_mu);
    for (const auto& s : g_steps)
        if (s.name == name) return;  // attaching twice (several servers in one test process) is harmless
    g_steps.push_back({stage, std::move(name), std::move(step)});
}

std::vector<std::string> existing_columns(Session& s, const std::string& table) {
    std::vector<std::string> out;
    // PRAGMA arguments cannot be bound; table names only ever come from our own schema.
    for (auto& row : s.query(fmt::format("PRAGMA table_info(\"{}\")", table)))
        out.push_back(row["name"].get<std::string>());
    return out;
}

bool table_exists(Session& s, const std::string& table) {
    return s.query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).has_value();
}

void init_db() {
    auto engine = current_engine();
    if (!engine) throw std::runtime_error("Database engine not initialized. Call create_db_engine() first.");
    std::filesystem::create_directories(paths::data_dir());

    Session s(engine, true);
    // The first statement reads the file: a wrong or missing key fails here.
    s.query("SELECT count(*) AS n FROM sqlite_master");
    const auto tables = registered_tables();
    // A table that already exists is left as it is, even when its description has gained columns;
    // adding those is the work of a SchemaUpgrade step.
    for (const auto* t : tables) s.execute(t->create_table_sql());
    std::vector<Step> ordered;
    {
        // The lock covers only the copy, so a running step can call find_table or attach_init_step
        // without meeting a lock held here.
        core::MutexLock lock(g_mu);
        ordered = g_steps;
    }
    // The sort is stable, so steps of one stage run in the order they were attached. The loop
    // below also needs it, as it stops at the first step past SchemaUpgrade.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Step& a, const Step& b) { return a.stage < b.stage; });
    // Indexes follow the upgrade steps: an older table gets the columns they index first.
    auto step = ordered.begin();
    for (; step != ordered.end() && step->stage == InitStage::SchemaUpgrade; ++step) step->fn(s);
    for (const auto* t : tables)
        for (const auto& ix : t->create_index_sql()) s.execute(ix);
    for (; step != ordered.end(); ++step) step->fn(s);
    s.commit();
}

}  // namespace tavrin::db
