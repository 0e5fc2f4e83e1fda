/*
 * Builds rows for the audit_log table and adds them through the caller's database session. A
 * caller can take snapshot_entity before and after a change and feed both to compute_diff, whose
 * result becomes the entry's changes. prepare_audit turns an entry into a ready insert, using
 * build_summary when no summary was given, and log_audit puts in the entity id and runs it. Apart
 * from two function-local statics, the table schema and the logger, nothing is kept between calls.
 */
#include "backend/access/audit.hpp"
#include "backend/core/json_exact.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "backend/access/sessions.hpp"
#include "backend/core/log.hpp"
#include "backend/core/time.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"

namespace tavrin::access {

using namespace db;

// The default skip list of snapshot_entity, so changes to these columns don't appear in a diff
// made from its snapshots. A const at namespace scope is private to its file unless declared
// extern first, which the header does.
const std::vector<std::string> EXCLUDED_FIELDS = {
    "id", "logo_data", "created_at", "created_by", "photo_data", "photo_path", "updated_at",
    "macro_sketch", "location_sketch", "joint_design_config", "weld_sequence_config"};

// The user columns are nullable because an entry may have no session. The names are copied into
// the row beside user_id, so it keeps them as they stood in the session.
const TableSchema& audit_log_table() {
    static const TableSchema t{"audit_log", {
        {"id", sql::Integer, PrimaryKey},
        {"entity_type", sql::Varchar(50), NotNull, Index},
        {"entity_id", sql::Integer, NotNull, Index},
        {"action", sql::Varchar(20), NotNull},
        {"user_id", sql::Integer, Nullable},
        {"username", sql::Varchar(100), Nullable},
        {"display_name", sql::Varchar(255), Nullable},
        {"changes", sql::Json, Nullable},
        {"summary", sql::Varchar(1000), Nullable},
        {"created_at", sql::DateTime, UtcNow, Index},
    }};
    return t;
}

// A non-empty excluded list replaces EXCLUDED_FIELDS rather than adding to it, and an empty one
// means the defaults, so it can't be used to ask for every column.
json snapshot_entity(const TableSchema& table, const json& record, const std::vector<std::string>& excluded) {
    const auto& skip = excluded.empty() ? EXCLUDED_FIELDS : excluded;
    json out = json::object();
    for (const auto& c : table.columns) {
        if (std::find(skip.begin(), skip.end(), c.name) != skip.end()) continue;
        auto it = record.find(c.name);
        // A missing key is stored as null, so two snapshots of one table have the same keys
        // whatever their records held.
        out[c.name] = it == record.end() ? json() : *it;
    }
    return out;
}

namespace {
// Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. The two
// bytes C3 A9 count as one: C3 masks to C0, A9 to 80.
size_t utf8_length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
// Cuts just before the character after the last one wanted, so a multi-byte character is never
// split. For "aéb" and a count of 2 the cut falls at byte 3, leaving "aé".
std::string utf8_prefix(const std::string& s, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == count) return s.substr(0, i);
            ++n;
        }
    }
    return s;
}
bool empty_text(const json& v) { return v.is_string() && v.get_ref<const std::string&>().empty(); }
}  // namespace

// The limit is in characters, not bytes. A longer string keeps its first 500 and gains three dots,
// so the result has up to 503; values other than strings pass through whole.
json truncate_value(const json& value) {
    if (!value.is_string()) return value;
    const auto& s = value.get_ref<const std::string&>();
    if (utf8_length(s) <= 500) return value;
    return json(utf8_prefix(s, 500) + "...");
}

// Keys come out in the order of old_values, followed by those found only in new_values. A key
// absent on one side counts as null there.
json compute_diff(const json& old_values, const json& new_values) {
    json out = json::object();
    std::vector<std::string> keys;
    for (auto it = old_values.begin(); it != old_values.end(); ++it) keys.push_back(it.key());
    for (auto it = new_values.begin(); it != new_values.end(); ++it)
        if (!old_values.contains(it.key())) keys.push_back(it.key());
    for (const auto& k : keys) {
        json o = old_values.contains(k) ? old_values.at(k) : json();
        json n = new_values.contains(k) ? new_values.at(k) : json();
        // Null and the empty string count as the same value, so a form that sends "" for an unset
        // column records no change.
        if ((empty_text(o) && n.is_null()) || (o.is_null() && empty_text(n))) continue;
        // Numbers compare by value (1 and 1.0 are the same), everything else by content.
        bool same = (o.is_number() && n.is_number()) ? o.get<double>() == n.get<double>() : o == n;
        if (same) continue;
        // Values are cut only after the comparison. A change past character 500 is therefore still
        // recorded, even if both shortened texts look alike.
        out[k] = {{"old", truncate_value(o)}, {"new", truncate_value(n)}};
    }
    return out;
}

std::string build_summary(const std::string& action, const std::string& entity_type, const std::string& entity_label,
                           const json& changes) {
    if (action == "create") return fmt::format("{} '{}' created", entity_type, entity_label);
    if (action == "delete") return fmt::format("{} '{}' deleted", entity_type, entity_label);
    auto text = [](const json& v) {
        return v.is_string() ? v.get<std::string>() : v.is_null() ? "None" : core::dump_json_exact(v);
    };
    // The status entry must hold "old" and "new", as compute_diff writes them, because a const
    // json can't add a missing key on access.
    if (action == "status_change" && changes.is_object() && changes.contains("status")) {
        return fmt::format("{} '{}' status: {} -> {}", entity_type, entity_label, text(changes["status"]["old"]),
                           text(changes["status"]["new"]));
    }
    if (action == "update" && changes.is_object() && !changes.empty()) {
        std::vector<std::string> names;
        for (auto it = changes.begin(); it != changes.end(); ++it) names.push_back(it.key());
        // Names at most five fields, in the order of the diff. With seven changed fields the text
        // ends in "(+2 more)".
        std::vector<std::string> first(names.begin(), names.begin() + std::min<size_t>(5, names.size()));
        std::string fields = fmt::format("{}", fmt::join(first, ", "));
        if (names.size() > 5) fields += fmt::format(" (+{} more)", names.size() - 5);
        return fmt::format("{} '{}' updated: {}", entity_type, entity_label, fields);
    }
    // Also reached by an update without changes, which gives the bare action word after the label.
    return fmt::format("{} '{}' {}", entity_type, entity_label, action);
}

PreparedAudit prepare_audit(const AuditEntry& e) {
    PreparedAudit out;
    out.summary = e.summary ? *e.summary : build_summary(e.action, e.entity_type, e.entity_label, e.changes);
    json values = {{"entity_type", e.entity_type}, {"entity_id", e.entity_id}, {"action", e.action},
                   {"user_id", e.session ? json(e.session->user_id) : json()},
                   {"username", e.session ? json(e.session->username) : json()},
                   {"display_name", e.session ? json(e.session->display_name) : json()},
                   {"changes", e.changes.is_object() && !e.changes.empty() ? e.changes : json()},
                   {"summary", out.summary}};
    const auto& table = audit_log_table();
    out.insert = records::prepare_insert(table, values);
    const auto& cols = out.insert.columns;
    // Remembers where entity_id sits among the insert's columns. log_audit uses that index on
    // params, so the two lists must keep the same order.
    out.entity_id_at = static_cast<std::size_t>(std::find(cols.begin(), cols.end(), "entity_id") - cols.begin());
    return out;
}

void log_audit(Session& db, PreparedAudit& e, int64_t entity_id) {
    // Must come before run_insert, since the id given to prepare_audit may have been only a
    // placeholder.
    e.insert.params.at(e.entity_id_at) = entity_id;
    records::run_insert(db, e.insert);
    // Looked up once: the look-up takes the loggers' lock, which a writer holding the write lock
    // would wait for behind every other thread's.
    static const auto logger = log::get("tavrin.audit");
    logger->debug("AUDIT: {}", e.summary);
}

void log_audit(Session& db, const AuditEntry& e) {
    auto prepared = prepare_audit(e);
    log_audit(db, prepared, e.entity_id);
}

}  // namespace tavrin::access
