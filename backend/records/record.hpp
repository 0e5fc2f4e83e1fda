#pragma once
// The generic record operations every table gets from its TableSchema: body validation (422),
// stored <-> API forms, insert / update / get / delete, and snapshots for the audit trail.
// Per-record code adds only what is special to it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/db/schema.hpp"
#include "backend/http/errors.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

using json = nlohmann::ordered_json;

enum class Mode { Create, Update };

// The API form of one stored value (booleans, JSON text, time stamps with Z).
json api_value(const db::Column& col, const json& stored);
json api_value(const db::Column& col, json&& stored);  // the same, moving what passes unchanged
// The stored form of one API value (booleans 0/1, JSON as text).
json stored_value(const db::Column& col, const json& value);

// A row in its API form: every readable column in declaration order, or only the listed ones.
json to_api(const db::TableSchema& t, const db::Row& row, const std::vector<std::string>& only = {});
// Every readable column of a row given away: its values move into the answer.
json to_api(const db::TableSchema& t, db::Row&& row);

// Validates a request body against the table: known keys only, each coerced to its column's
// kind; create demands the columns that have neither a value nor a default; a present null is
// refused for a NOT NULL column. Throws http::ValidationError listing every fault.
json parse_body(const db::TableSchema& t, const json& body, Mode mode, const std::vector<std::string>& skip = {});
// The same for a body the caller gives away: accepted values move into the result, and the
// faults are added to errors (the caller throws them, with its own checks' faults after them).
json parse_body(const db::TableSchema& t, json&& body, Mode mode, const std::vector<std::string>& skip,
                http::ValidationError& errors);
json parse_body(const db::TableSchema& t, json&& body, Mode mode, const std::vector<std::string>& skip = {});

// Inserts API-form values, filling column defaults; returns the new id.
int64_t insert(db::Session& s, const db::TableSchema& t, const json& values);
// The same in two steps: the statement and its stored values are built without the database
// (before a writer takes the write lock), then run.
struct PreparedInsert {
    std::string sql;
    std::vector<std::string> columns;  // the bound columns, in the order of params
    db::Params params;
};
PreparedInsert prepare_insert(const db::TableSchema& t, const json& values);
int64_t run_insert(db::Session& s, const PreparedInsert& insert);
// After a row was read back from the insert: its JSON columns that hold exactly the text the
// insert wrote for a list or object of `values`, a text that reads back as that value, take the
// value itself (moved out of values), so that to_api need not parse the text again.
void adopt_written_values(const PreparedInsert& insert, const db::TableSchema& t, db::Row& row, json& values);
// Updates only the keys given (API form); sets the columns that change on every update.
void update(db::Session& s, const db::TableSchema& t, int64_t id, const json& values);
std::optional<db::Row> get(db::Session& s, const db::TableSchema& t, int64_t id);
// The same row in two steps, for a writer: the query is built before the write lock is taken, the
// row copied as stored while it is held, and made a Row once it is released.
std::string select_by_id(const db::TableSchema& t);
std::optional<db::RowCopy> get_copy(db::Session& s, const std::string& select_by_id, int64_t id);
bool remove(db::Session& s, const db::TableSchema& t, int64_t id);

// "col1, col2, ..." of the table, for SELECT lists.
std::string column_list(const db::TableSchema& t);

}  // namespace tavrin::records
