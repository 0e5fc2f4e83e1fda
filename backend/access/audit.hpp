#pragma once
// The audit trail: who changed what and when. Entries join the caller's transaction.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/schema.hpp"
#include "backend/records/record.hpp"

namespace tavrin::db {
class Session;
}

namespace tavrin::access {

struct SessionData;
using json = nlohmann::ordered_json;

extern const std::vector<std::string> EXCLUDED_FIELDS;

// Every column of the table except the excluded ones, with its value in the record (API form,
// status as its lower-case text); missing keys are null.
json snapshot_entity(const db::TableSchema& table, const json& record, const std::vector<std::string>& excluded = {});
json compute_diff(const json& old_values, const json& new_values);
// Exposed for tests: a change value cut to 500 characters, and the one-line summary of an entry.
json truncate_value(const json& value);
std::string build_summary(const std::string& action, const std::string& entity_type, const std::string& entity_label,
                           const json& changes);

struct AuditEntry {
    std::string entity_type;
    int64_t entity_id = 0;
    std::string action;
    const SessionData* session = nullptr;
    json changes = nullptr;                 // object or null
    std::optional<std::string> summary;     // built by build_summary when absent
    std::string entity_label;
};

// Adds one audit_log row to the caller's open transaction; never commits.
void log_audit(db::Session& db, const AuditEntry& entry);
// The same in two steps, for an entry built before its record's id is known (and before the
// write lock is taken): the id is filled in when the entry is added.
struct PreparedAudit {
    records::PreparedInsert insert;
    std::size_t entity_id_at = 0;
    std::string summary;
};
PreparedAudit prepare_audit(const AuditEntry& entry);
void log_audit(db::Session& db, PreparedAudit& entry, int64_t entity_id);

const db::TableSchema& audit_log_table();

}  // namespace tavrin::access
