/*
 * Adds missing columns to existing tables and rewrites old status values. upgrade_schema skips
 * tables that do not exist, reads the column names of the others once into a TableColumns, and
 * alters a table only for names not in that list. Value rewrites come after the columns they use,
 * and their conditions stop matching once the rows are converted, which is what makes a repeated
 * run harmless.
 */
#include "backend/records/schema_upgrade.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/db/engine.hpp"
#include "backend/db/schema.hpp"

namespace tavrin::records {

namespace {

// The columns that earlier versions of wps_documents lack, in the order they are added.
const std::vector<std::string> kWpsAddedColumns = {
    "logo_data",
    "titel",
    "bezeichnung_label",
    "label_ort",
    "label_wpqr_nummer",
    "label_schweisser_qualifikation",
    "label_auftragnehmer",
    "label_schweissaufsicht",
    "label_artikelnummer",
    "label_zeichnung",
    "label_pruefer",
    "joint_design_config",
    "weld_sequence_config",
    "zwischenlagen_temperatur",
    "waermebehandlung",
    "thermal_efficiency",
    "anzeige",
    "document_type",
    "source_pwps_id",
    "wpqr_id",
    "produkttyp",
    "grundwerkstoff_1_gruppe",
    "grundwerkstoff_2_gruppe",
    "abzweigwinkel",
    "unit_system",
    "abzweigdurchmesser",
    "abzweigwanddicke",
    "vorwaerm_messmethode",
    "zwischenlagen_messmethode",
    "wasserstoffarmgluehen",
    "wasserstoffarmgluehen_temp",
    "wasserstoffarmgluehen_zeit",
    "nachwaermen",
    "bewertungsgruppe",
};

// Works on a snapshot of the column names that add() keeps in step; columns added by other means
// after construction go unnoticed. It holds the session by reference and must not outlive it.
class TableColumns {
public:
    // names_ is read through table_, not the moved-from parameter, so table_ has to stay declared
    // before names_.
    TableColumns(db::Session& s, std::string table)
        : s_(s), table_(std::move(table)), names_(db::existing_columns(s, table_)) {}
    bool has(const std::string& c) const { return std::find(names_.begin(), names_.end(), c) != names_.end(); }
    // Adds the column when missing; the declaration is ours, never a client's.
    bool add(const std::string& column, const std::string& decl) {
        // True is returned only when the column was really added, which lets a caller tie a
        // one-time backfill to it.
        if (has(column)) return false;
        s_.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table_, column, decl));
        names_.push_back(column);
        return true;
    }

private:
    db::Session& s_;
    std::string table_;
    std::vector<std::string> names_;
};

// The declared type of the current schema, so an added integer or JSON column reads back as
// such; TEXT where the table is not part of this program's schema.
std::string declared_type(const std::string& table, const std::string& column) {
    const auto* t = db::find_table(table);
    const auto* c = t ? t->column(column) : nullptr;
    return c ? c->type.decl : "TEXT";
}

}  // namespace

void upgrade_schema(db::Session& s) {
    if (db::table_exists(s, "wps_documents")) {
        TableColumns wps(s, "wps_documents");
        for (const auto& c : kWpsAddedColumns) wps.add(c, declared_type("wps_documents", c));
        // Rows older than the column hold null in it. This has to follow the loop above, as the
        // statement would fail on a table without document_type.
        s.execute("UPDATE wps_documents SET document_type = 'wps' WHERE document_type IS NULL");
        s.execute("UPDATE wps_documents SET status = 'reviewed' WHERE status = 'review'");
    }
    if (db::table_exists(s, "asme_wps")) TableColumns(s, "asme_wps").add("unit_system", "TEXT");
    if (db::table_exists(s, "welder_qualifications")) {
        TableColumns q(s, "welder_qualifications");
        q.add("attachment_path", "TEXT");
        q.add("attachment_name", "TEXT");
    }
    if (db::table_exists(s, "wpqr")) {
        TableColumns w(s, "wpqr");
        // Nullable and without a default, so existing rows start outside any folder; deleting a
        // folder later clears the reference and keeps the row.
        w.add("folder_id", "INTEGER REFERENCES folders(id) ON DELETE SET NULL");
        w.add("pwps_ref", "VARCHAR(300)");
        w.add("delivery_condition", "TEXT");
        w.add("weld_metal_thickness_actual", "TEXT");
    }
    if (db::table_exists(s, "users")) {
        TableColumns u(s, "users");
        // Runs only when role has just been added. Repeating it at each start would reset a role
        // changed since then on a user whose is_admin is still 1.
        if (u.add("role", "VARCHAR(20)")) s.execute("UPDATE users SET role = 'admin' WHERE is_admin = 1");
    }
}

void register_schema_upgrade() {
    db::attach_init_step(db::InitStage::SchemaUpgrade, "schema upgrade", upgrade_schema);
}

}  // namespace tavrin::records
