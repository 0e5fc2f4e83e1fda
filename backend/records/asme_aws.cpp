/*
 * Derives four table schemas from one marked column list, so a column shared by several tables is
 * written once. build() filters that list by a table's bit, and each family object ties the
 * resulting schema to the names of its number and label columns. The parse and read functions hand
 * the family's schema to the generic record functions, so a column added to the list reaches the
 * table, the request bodies and the answers together. register_asme_aws_tables() passes the four
 * schemas on to the database layer.
 */
#include "backend/records/asme_aws.hpp"

#include "backend/records/record.hpp"

namespace tavrin::records {
namespace {

using namespace db;

// Which of the four tables carries a column.
enum : unsigned { AW = 1, AP = 2, WW = 4, WP = 8, ALL = AW | AP | WW | WP };

struct Entry {
    // A bit mask: AW | WW is 1 | 4 = 5, so build() with AW (5 & 1) or WW (5 & 4) takes the column,
    // and with AP (5 & 2 = 0) it does not.
    unsigned tables;
    Column column;
};

// The SQL type is the same for both helpers; the Kind is what tells a list member from an object
// member.
Column json_array(const char* name) { return Column(name, sql::Json, AsKind{Kind::JsonArray}); }
Column json_object(const char* name) { return Column(name, sql::Json, AsKind{Kind::JsonObject}); }

// One list in table order; each table takes the columns marked for it.
const std::vector<Entry>& layout() {
    // A function-local static, because the schema constants below call this during their own
    // initialisation and it is then built on first use. A name may appear twice, as company_name
    // does to take another place in the AWS PQR, but the masks of its entries must not overlap, or
    // a table would get the column twice.
    static const std::vector<Entry> entries = {
        {ALL, {"id", sql::Integer, PrimaryKey}},
        {ALL, {"folder_id", sql::Integer, Nullable, Index, ForeignKey{"folders.id", OnDelete::SetNull}}},
        {ALL, {"status", sql::Varchar(20), NotNull, Default{"draft"}}},
        {ALL, {"unit_system", sql::Varchar(10)}},
        {AW | WW, {"wps_nr", sql::Varchar(100), NotNull, Index, Required, Default{""}}},
        {AP | WP, {"pqr_nr", sql::Varchar(100), NotNull, Index, Required, Default{""}}},
        {ALL, {"titel", sql::Varchar(500)}},
        {ALL, {"bezeichnung", sql::Varchar(500)}},
        {ALL, {"rev", sql::Varchar(20), NotNull, Default{"0"}}},
        {ALL, {"revision_date", sql::Varchar(50)}},
        {ALL, {"logo_data", sql::Text}},
        {AW | WW, {"welding_procedure_name", sql::Varchar(500)}},
        {AW | WW, {"job_reference", sql::Varchar(255)}},
        {AW, json_array("referred_standards")},
        {AW | WW, json_array("supporting_pqr")},
        {WW, {"qualification_method", sql::Varchar(255)}},
        {AW | WW, {"company_name", sql::Varchar(255)}},
        {AW | WW, {"address", sql::Text}},
        {AW | WW, {"client", sql::Varchar(255)}},
        {AW | WW, {"reference_specification", sql::Varchar(300)}},
        {AW | WW, {"project", sql::Varchar(255)}},
        {AW | WW, {"location", sql::Varchar(255)}},
        {AP, {"organization_name", sql::Varchar(255)}},
        {WP, {"company_name", sql::Varchar(255)}},
        {ALL, json_object("joints")},
        {ALL, json_object("base_metals_data")},
        {ALL, json_object("joint_design_config")},
        {ALL, json_object("weld_sequence_config")},
        {ALL, json_array("welding_processes")},
        {ALL, json_object("preheat")},
        {ALL, json_object("pwht")},
        {ALL, json_array("welding_parameters")},
        {ALL, {"remarks", sql::Text}},
        {WP, json_array("tests")},
        {AP | WP, json_array("tensile_tests")},
        {AP, json_array("guided_bend_tests")},
        {AP, json_array("toughness_tests")},
        {AP, json_object("fillet_weld_test")},
        {AP, json_object("other_tests")},
        {AP, {"comments", sql::Text}},
        {WP, json_array("toughness_sections")},
        {WP, json_object("certification")},
        {ALL, {"datum_prepared", sql::Varchar(50)}},
        {ALL, {"unterschrift_prepared", sql::Varchar(255)}},
        {ALL, {"datum_reviewed", sql::Varchar(50)}},
        {ALL, {"unterschrift_reviewed", sql::Varchar(255)}},
        {ALL, {"datum_approved", sql::Varchar(50)}},
        {ALL, {"unterschrift_approved", sql::Varchar(255)}},
        {ALL, {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate}},
        {ALL, {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate}},
        // Kept for duplication; the API neither sets nor shows it.
        {ALL, {"created_by", sql::Varchar(255), NoCreate, NoUpdate, NoRead}},
    };
    return entries;
}

TableSchema build(const char* name, unsigned mark) {
    // `mark` has to be a single bit. A combination such as AW | AP would collect the columns of
    // both tables into one schema.
    TableSchema t{name, {}};
    for (const auto& e : layout())
        if (e.tables & mark) t.columns.push_back(e.column);
    return t;
}

}  // namespace

// The families below keep pointers to these four constants, so they have to remain objects that
// live as long as the program.
const db::TableSchema kAsmeWps = build("asme_wps", AW);
const db::TableSchema kAsmePqr = build("asme_pqr", AP);
const db::TableSchema kAwsWps = build("aws_wps", WW);
const db::TableSchema kAwsPqr = build("aws_pqr", WP);

// The members follow the order table, record, number, label. Number and label must name columns
// that the table's mark selects, since the list item asks the schema for them.
const AsmeAwsFamily& asme_wps_family() {
    static const AsmeAwsFamily f{&kAsmeWps, "AsmeWps", "wps_nr", "welding_procedure_name"};
    return f;
}
// The label differs from the WPS families because welding_procedure_name is not marked for AP;
// organization_name is marked for AP alone.
const AsmeAwsFamily& asme_pqr_family() {
    static const AsmeAwsFamily f{&kAsmePqr, "AsmePqr", "pqr_nr", "organization_name"};
    return f;
}
const AsmeAwsFamily& aws_wps_family() {
    static const AsmeAwsFamily f{&kAwsWps, "AwsWps", "wps_nr", "welding_procedure_name"};
    return f;
}
const AsmeAwsFamily& aws_pqr_family() {
    static const AsmeAwsFamily f{&kAwsPqr, "AwsPqr", "pqr_nr", "company_name"};
    return f;
}

const std::vector<const AsmeAwsFamily*>& asme_aws_families() {
    // Holds pointers to the function-local statics above, which stay valid until the program ends.
    // A family left out here is not registered as a table either.
    static const std::vector<const AsmeAwsFamily*> all = {&asme_wps_family(), &asme_pqr_family(), &aws_wps_family(),
                                                          &aws_pqr_family()};
    return all;
}

json parse_asme_aws_create(const AsmeAwsFamily& f, const json& body) { return parse_body(*f.table, body, Mode::Create); }

json parse_asme_aws_update(const AsmeAwsFamily& f, const json& body) { return parse_body(*f.table, body, Mode::Update); }

json asme_aws_read(const AsmeAwsFamily& f, const db::Row& row) { return to_api(*f.table, row); }

json asme_aws_list_item(const AsmeAwsFamily& f, const db::Row& row) {
    // For asme_pqr this gives id, folder_id, status, pqr_nr, rev, organization_name, created_at
    // and updated_at; the logo and the JSON sections stay out of lists.
    return to_api(*f.table, row, {"id", "folder_id", "status", f.number, "rev", f.label, "created_at", "updated_at"});
}

void register_asme_aws_tables() {
    for (const auto* f : asme_aws_families()) db::register_table(*f->table);
}

}  // namespace tavrin::records
