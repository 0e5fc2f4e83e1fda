#pragma once
// Tables are data: an ordered list of columns from which CREATE TABLE, indexes, body validation,
// the JSON representations and audit snapshots are all derived.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::db {

class Session;

// How a column travels in JSON.
enum class Kind { Int, Float, Bool, Text, DateTime, Json, JsonArray, JsonObject };

struct SqlType {
    std::string decl;
    Kind kind;
};

namespace sql {
inline const SqlType Integer{"INTEGER", Kind::Int};
inline const SqlType Float{"FLOAT", Kind::Float};
inline const SqlType Boolean{"BOOLEAN", Kind::Bool};
inline const SqlType Text{"TEXT", Kind::Text};
inline const SqlType DateTime{"DATETIME", Kind::DateTime};
inline const SqlType Date{"DATE", Kind::Text};
inline const SqlType Json{"JSON", Kind::Json};
inline SqlType Varchar(int n) { return {"VARCHAR(" + std::to_string(n) + ")", Kind::Text}; }
}  // namespace sql

enum class OnDelete { None, Cascade, SetNull };

// Column options, given in any order after name and type.
struct PrimaryKeyT {};
struct NotNullT {};
struct NullableT {};
struct IndexT {};
struct UniqueT {};
struct UtcNowT {};          // default: the current UTC time at insert
struct OnUpdateUtcNowT {};  // set again at every update through a record
struct NoCreateT {};        // not accepted in create bodies
struct NoUpdateT {};        // not accepted in update bodies
struct NoReadT {};          // never answered
struct RequiredT {};        // must be present in create bodies
inline constexpr PrimaryKeyT PrimaryKey{};
inline constexpr NotNullT NotNull{};
inline constexpr NullableT Nullable{};
inline constexpr IndexT Index{};
inline constexpr UniqueT Unique{};
inline constexpr UtcNowT UtcNow{};
inline constexpr OnUpdateUtcNowT OnUpdateUtcNow{};
inline constexpr NoCreateT NoCreate{};
inline constexpr NoUpdateT NoUpdate{};
inline constexpr NoReadT NoRead{};
inline constexpr RequiredT Required{};
struct ForeignKey {
    std::string target;  // "table.column"
    OnDelete on_delete = OnDelete::None;
};
struct Default {
    nlohmann::ordered_json value;
};
struct AsKind {
    Kind kind;
};

struct Column {
    std::string name;
    SqlType type;
    bool primary_key = false;
    bool nullable = true;
    bool index = false;
    bool unique = false;
    bool required = false;
    bool default_utcnow = false;
    bool onupdate_utcnow = false;
    bool in_create = true;
    bool in_update = true;
    bool in_read = true;
    std::optional<nlohmann::ordered_json> default_value;
    std::optional<ForeignKey> foreign_key;
    Kind kind;

    template <typename... Opts>
    Column(std::string n, SqlType t, Opts&&... opts) : name(std::move(n)), type(std::move(t)), kind(type.kind) {
        (apply(std::forward<Opts>(opts)), ...);
    }

private:
    void apply(PrimaryKeyT) { primary_key = true, nullable = false, in_create = false, in_update = false; }
    void apply(NotNullT) { nullable = false; }
    void apply(NullableT) { nullable = true; }
    void apply(IndexT) { index = true; }
    void apply(UniqueT) { unique = true; }
    void apply(RequiredT) { required = true; }
    void apply(UtcNowT) { default_utcnow = true; }
    void apply(OnUpdateUtcNowT) { onupdate_utcnow = true; }
    void apply(NoCreateT) { in_create = false; }
    void apply(NoUpdateT) { in_update = false; }
    void apply(NoReadT) { in_read = false; }
    void apply(ForeignKey fk) { foreign_key = std::move(fk); }
    void apply(Default d) { default_value = std::move(d.value); }
    void apply(AsKind k) { kind = k.kind; }
};

struct TableSchema {
    std::string name;
    std::vector<Column> columns;

    const Column* column(const std::string& n) const;
    bool has(const std::string& n) const { return column(n) != nullptr; }
    std::vector<std::string> column_names() const;
    std::string create_table_sql() const;          // CREATE TABLE IF NOT EXISTS ...
    std::vector<std::string> create_index_sql() const;  // CREATE [UNIQUE] INDEX IF NOT EXISTS ...
};

// Tables of the schema; every module registers its tables before init_db runs.
void register_table(const TableSchema& table);
std::vector<const TableSchema*> registered_tables();  // a copy: registration may go on meanwhile
const TableSchema* find_table(const std::string& name);

// Work that runs inside init_db's transaction, after the tables exist, in stage order.
// Indexes follow the upgrade, which may first add the columns they cover.
enum class InitStage { SchemaUpgrade = 0, Indexes = 1, SeedRoles = 2, SeedCatalogues = 3, SeedSamples = 4 };
void attach_init_step(InitStage stage, std::string name, std::function<void(Session&)> step);

// Creates DATA_DIR and every missing table with its indexes, then runs the attached steps, all
// in one transaction.
void init_db();

// Column names of a table as the database has it (PRAGMA table_info).
std::vector<std::string> existing_columns(Session& s, const std::string& table);
bool table_exists(Session& s, const std::string& table);

}  // namespace tavrin::db
