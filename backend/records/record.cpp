/*
 * Translates between JSON request bodies, database rows and JSON answers, driven by the column
 * list of a table schema. On the way in, parse_body checks and converts the fields, and insert or
 * update turns them into the stored form with bound parameters. On the way out, a row is read with
 * the column list and to_api converts it back. Overloads that take an rvalue move large values
 * instead of copying them, and leave their argument partly emptied. Table and column names go into
 * the SQL text from the schema; values are always bound.
 */
#include "backend/records/record.hpp"
#include "backend/core/json_exact.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "backend/core/time.hpp"
#include "backend/db/engine.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/json_text.hpp"
#include "backend/http/validation.hpp"

namespace tavrin::records {

using db::Kind;

// A value that does not fit its column is answered as it stands rather than refused, so one odd
// row does not make a whole answer fail.
json api_value(const db::Column& col, const json& v) {
    if (v.is_null()) return v;
    switch (col.kind) {
        case Kind::Bool:
            // A stored Bool is a number, and any number but 0 counts as true: 1 and 2 give true, 0
            // gives false.
            if (v.is_number()) return json(v.get<double>() != 0);
            if (v.is_string()) {
                if (auto b = http::parse_bool(v.get<std::string>())) return json(*b);
            }
            return v;
        case Kind::Json:
        case Kind::JsonArray:
        case Kind::JsonObject:
            if (v.is_string()) {
                // A text that is no JSON (or nests too deep to answer) is answered as it is.
                if (auto parsed = http::parse_json_text(v.get<std::string>())) return *parsed;
            }
            return v;
        case Kind::DateTime:
            if (v.is_string()) return json(core::ensure_utc(v.get<std::string>()));
            return v;
        case Kind::Float:
            // A whole number such as 5 is turned into a double, so the field has the same JSON
            // type in every row.
            if (v.is_number()) return json(v.get<double>());
            return v;
        default:
            return v;
    }
}

json api_value(const db::Column& col, json&& v) {
    // Texts, integers, and JSON columns that hold a value rather than its text pass as they are.
    bool unchanged = v.is_null() || col.kind == Kind::Int || col.kind == Kind::Text ||
                     ((col.kind == Kind::Json || col.kind == Kind::JsonArray || col.kind == Kind::JsonObject) &&
                      !v.is_string());
    if (unchanged) return std::move(v);
    // The cast selects the const overload; without it the call would come back to this function.
    return api_value(col, static_cast<const json&>(v));
}

// The counterpart of api_value for writing. Null is returned first, so a JSON column gets an SQL
// NULL and not the text "null".
json stored_value(const db::Column& col, const json& v) {
    if (v.is_null()) return v;
    switch (col.kind) {
        case Kind::Bool:
            return v.is_boolean() ? json(v.get<bool>() ? 1 : 0) : v;
        case Kind::Json:
        case Kind::JsonArray:
        case Kind::JsonObject:
            // A plain string is dumped too, with its quotes, so that parsing the column later
            // gives the same string back.
            return json(core::dump_json_exact(v));
        default:
            return v;
    }
}

// With names in only, exactly those columns are given, in that order and whatever their in_read
// flag says; names the table does not have are passed over. A column absent from the row is
// answered as null.
json to_api(const db::TableSchema& t, const db::Row& row, const std::vector<std::string>& only) {
    json out = json::object();
    // Room for every member at once: the object copies its values whenever it grows.
    out.get_ref<json::object_t&>().reserve(only.empty() ? t.columns.size() : only.size());
    auto emit = [&](const db::Column& c) {
        auto it = row.find(c.name);
        out[c.name] = api_value(c, it == row.end() ? json() : *it);
    };
    if (only.empty()) {
        for (const auto& c : t.columns)
            if (c.in_read) emit(c);
    } else {
        for (const auto& name : only)
            if (const auto* c = t.column(name)) emit(*c);
    }
    return out;
}

namespace {

// A column in skip is treated as if the body could not carry it: a value sent for it is ignored
// and its absence is no error.
bool accepted(const db::Column& c, Mode mode, const std::vector<std::string>& skip) {
    if (mode == Mode::Create ? !c.in_create : !c.in_update) return false;
    return std::find(skip.begin(), skip.end(), c.name) == skip.end();
}

// A NOT NULL column must be sent only if prepare_insert has no default or current time to fill in
// for it.
bool needed_in_create(const db::Column& c) { return c.required || (!c.nullable && !c.default_value && !c.default_utcnow); }

// may_move: the body is the caller's to take apart (values pass into the result without a copy).
json parse_fields(const db::TableSchema& t, json& body, Mode mode, const std::vector<std::string>& skip, bool may_move,
                  http::ValidationError& errors) {
    // The loop goes over the columns, not the body, so unknown fields are ignored and the result
    // follows the column order.
    json out = json::object();
    // Room for every column at once: the object copies its values whenever it grows.
    out.get_ref<json::object_t&>().reserve(t.columns.size());
    auto loc = [](const db::Column& c) { return json::array({"body", c.name}); };
    for (const auto& c : t.columns) {
        if (!accepted(c, mode, skip)) continue;
        auto it = body.find(c.name);
        if (it == body.end()) {
            // In an update an absent field is simply left out of the result, and update() then
            // leaves that column alone unless it carries an automatic timestamp.
            if (mode == Mode::Create && needed_in_create(c)) errors.add("missing", loc(c), "Field required", body);
            continue;
        }
        if (it->is_null()) {
            // A null that was sent is kept as a value, unlike an absent field: it clears the
            // column in an update and takes precedence over the default in an insert.
            if (c.nullable) {
                out[c.name] = nullptr;
            } else {
                // NOT NULL columns refuse a present null with the error of their kind.
                http::coerce(*it, c.kind == Kind::Json ? Kind::Text : c.kind, loc(c), errors);
                if (c.kind == Kind::Json) errors.add("missing", loc(c), "Field required", *it);
            }
            continue;
        }
        // Moving empties the field in the body, so it is done only when the caller allows it and
        // the value needs no conversion.
        if (may_move && http::coerces_as_is(*it, c.kind)) {
            out[c.name] = std::move(*it);
            continue;
        }
        // A failed conversion records its error and the loop goes on, so the caller learns of all
        // bad fields at once.
        if (auto v = http::coerce(*it, c.kind, loc(c), errors)) out[c.name] = std::move(*v);
    }
    return out;
}

}  // namespace

// Takes each value out of the row, which spares a copy of long texts and JSON; the row is not to
// be read afterwards.
json to_api(const db::TableSchema& t, db::Row&& row) {
    json out = json::object();
    out.get_ref<json::object_t&>().reserve(t.columns.size());
    for (const auto& c : t.columns) {
        if (!c.in_read) continue;
        auto it = row.find(c.name);
        out[c.name] = it == row.end() ? json() : api_value(c, std::move(*it));
    }
    return out;
}

json parse_body(const db::TableSchema& t, const json& body, Mode mode, const std::vector<std::string>& skip) {
    http::ValidationError errors;
    // Read only: nothing is moved out of it.
    auto out = parse_fields(t, const_cast<json&>(body), mode, skip, false, errors);
    if (!errors.empty()) throw errors;
    return out;
}

// Collects errors without throwing, so a caller can add its own before deciding. When errors is
// not empty, the result lacks the rejected fields.
json parse_body(const db::TableSchema& t, json&& body, Mode mode, const std::vector<std::string>& skip,
                http::ValidationError& errors) {
    // A missing field's error shows the whole body as it came, so such a body is left whole.
    bool missing = false;
    if (mode == Mode::Create)
        for (const auto& c : t.columns)
            if (accepted(c, mode, skip) && needed_in_create(c) && !body.contains(c.name)) missing = true;
    return parse_fields(t, body, mode, skip, !missing, errors);
}

json parse_body(const db::TableSchema& t, json&& body, Mode mode, const std::vector<std::string>& skip) {
    http::ValidationError errors;
    auto out = parse_body(t, std::move(body), mode, skip, errors);
    if (!errors.empty()) throw errors;
    return out;
}

std::string column_list(const db::TableSchema& t) {
    std::string out;
    out.reserve(t.columns.size() * 24);
    for (const auto& c : t.columns) {
        if (!out.empty()) out += ", ";
        out += c.name;
    }
    return out;
}

PreparedInsert prepare_insert(const db::TableSchema& t, const json& values) {
    PreparedInsert out;
    auto& cols = out.columns;
    // Read once, so all timestamps filled in by default in one insert are equal, such as
    // created_at and updated_at.
    std::string now = core::utcnow();
    out.params.reserve(t.columns.size());
    for (const auto& c : t.columns) {
        // A given value comes first, null included, then the current time, then the default. A
        // column with none of these is left out of the statement, as is a primary key that was not
        // given, for the database to fill.
        auto given = values.find(c.name);
        if (given != values.end()) out.params.push_back(stored_value(c, *given));
        else if (c.primary_key) continue;
        else if (c.default_utcnow) out.params.push_back(stored_value(c, now));
        else if (c.default_value) out.params.push_back(stored_value(c, *c.default_value));
        else continue;
        cols.push_back(c.name);
    }
    // One mark for each column; columns and params grow together, so the n-th mark belongs to the
    // n-th column.
    std::vector<std::string> marks(cols.size(), "?");
    out.sql = cols.empty() ? fmt::format("INSERT INTO {} DEFAULT VALUES", t.name)
                           : fmt::format("INSERT INTO {} ({}) VALUES ({})", t.name, fmt::join(cols, ", "),
                                         fmt::join(marks, ", "));
    return out;
}

int64_t run_insert(db::Session& s, const PreparedInsert& insert) {
    s.execute(insert.sql, insert.params);
    // Has to be read before another insert on the same session replaces it.
    return s.last_insert_id();
}

// For a row read back after its insert: JSON columns arrive as text, and this puts the value
// already at hand in place of that text, so to_api need not parse it again. The values used are
// moved out of values.
void adopt_written_values(const PreparedInsert& insert, const db::TableSchema& t, db::Row& row, json& values) {
    // The bound columns are a part of the table's, in the same order.
    size_t i = 0;
    for (const auto& column : t.columns) {
        if (i == insert.columns.size()) break;
        // Skips table columns that were not bound. With columns a, b, c and bound a, c, the index
        // waits at c while b is passed over.
        if (insert.columns[i] != column.name) continue;
        const auto* c = &column;
        const auto& written = insert.params[i++];
        if (c->kind != Kind::Json && c->kind != Kind::JsonArray && c->kind != Kind::JsonObject) continue;
        auto value = values.find(c->name);
        auto stored = row.find(c->name);
        if (value == values.end() || !value->is_structured() || stored == row.end() || !stored->is_string()) continue;
        // The same text as written (no trigger changed it), and one that parses to what it says.
        if (!written.is_string() || *stored != written ||
            !http::JsonText::written_as_parsed(stored->get_ref<const std::string&>()))
            continue;
        *stored = std::move(*value);
    }
}

int64_t insert(db::Session& s, const db::TableSchema& t, const json& values) {
    return run_insert(s, prepare_insert(t, values));
}

void update(db::Session& s, const db::TableSchema& t, int64_t id, const json& values) {
    std::vector<std::string> sets;
    db::Params params;
    for (const auto& c : t.columns) {
        if (c.primary_key) continue;
        // A value given explicitly wins over the automatic timestamp.
        if (values.contains(c.name)) {
            sets.push_back(c.name + " = ?");
            params.push_back(stored_value(c, values.at(c.name)));
        } else if (c.onupdate_utcnow) {
            sets.push_back(c.name + " = ?");
            params.push_back(core::utcnow());
        }
    }
    // Without any column to set, the statement would be invalid SQL, so nothing is run.
    if (sets.empty()) return;
    // The id goes last because its mark stands in the WHERE clause, behind all SET marks.
    params.push_back(id);
    s.execute(fmt::format("UPDATE {} SET {} WHERE id = ?", t.name, fmt::join(sets, ", ")), params);
}

std::optional<db::Row> get(db::Session& s, const db::TableSchema& t, int64_t id) {
    return s.query_one(select_by_id(t), {id});
}

std::string select_by_id(const db::TableSchema& t) {
    return fmt::format("SELECT {} FROM {} WHERE id = ?", column_list(t), t.name);
}

// Takes the finished SELECT text, so a caller that reads often can build it once with
// select_by_id. The result stays empty when no row has the id.
std::optional<db::RowCopy> get_copy(db::Session& s, const std::string& select_by_id, int64_t id) {
    std::optional<db::RowCopy> out;
    s.each(select_by_id, {id}, [&](const db::RowView& row) { out.emplace(row); });
    return out;
}

// False means that no row had this id.
bool remove(db::Session& s, const db::TableSchema& t, int64_t id) {
    return s.execute(fmt::format("DELETE FROM {} WHERE id = ?", t.name), {id}) > 0;
}

}  // namespace tavrin::records
