/*
 * Composes the two per-welder tables from a shared head and tail with the differing columns joined
 * in between, so the common columns keep the same names, types and order in both. A change to
 * head() or tail() therefore alters both tables.
 */
#include "backend/records/asme_wpq.hpp"

namespace tavrin::records {

using namespace db;
using json = nlohmann::ordered_json;

namespace {
// head() and tail() read these two constants while the schemas below are being initialised, and a
// file's objects are initialised in the order they are written, so they must stay above the
// schemas.
const AsKind Array{Kind::JsonArray};
const AsKind Object{Kind::JsonObject};

// The columns both tables share up to `is_production_weld`.
std::vector<Column> head() {
    return {
        {"id", sql::Integer, PrimaryKey},
        {"welder_id", sql::Integer, NotNull, Required, Index, ForeignKey{"welders.id", OnDelete::Cascade}},
        {"status", sql::Varchar(20), NotNull, Default{"active"}},
        {"unit_system", sql::Varchar(10)},
        {"certificate_number", sql::Varchar(255)},
        {"wps_followed", sql::Json, Array},
        {"specification_base_metals", sql::Varchar(500)},
        {"thickness", sql::Varchar(50)},
        {"is_test_coupon", sql::Boolean, NotNull, Default{false}},
        {"is_production_weld", sql::Boolean, NotNull, Default{false}},
    };
}

std::vector<Column> tail() {
    return {
        {"results", sql::Json, Object},
        {"certification", sql::Json, Object},
        {"validity_extensions", sql::Json, Array},
        {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate},
        // The lists sort by it, newest first.
        {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate, Index},
        {"created_by", sql::Varchar(255), NoCreate, NoUpdate},
    };
}

// `a` is taken by value and extended, so the result holds its columns first and those of `b` after
// them.
std::vector<Column> join(std::vector<Column> a, const std::vector<Column>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

// The outer braces are the list, the inner ones its single column: 10 head columns, 1 of its own
// and 6 tail columns make 17.
const TableSchema kAsmeWpq{"asme_wpq", join(join(head(), {{"testing_variables", sql::Json, Object}}), tail())};

// Ten columns of its own between head and tail, 26 in all.
const TableSchema kAsmeWopq{"asme_wopq", join(join(head(), {
    {"p_number_from", sql::Varchar(10)},
    {"p_number_to", sql::Varchar(10)},
    {"is_plate", sql::Boolean, NotNull, Default{false}},
    {"is_pipe", sql::Boolean, NotNull, Default{false}},
    {"pipe_diameter", sql::Varchar(50)},
    {"positions", sql::Json, Array},
    {"filler_metal_sfa", sql::Json, Array},
    {"filler_metal_classification", sql::Json, Array},
    {"auto_variables", sql::Json, Object},
    {"manual_variables", sql::Json, Object},
}), tail())};

void register_asme_wpq_tables() {
    db::register_table(kAsmeWpq);
    db::register_table(kAsmeWopq);
}

}  // namespace tavrin::records
