#pragma once
// The ASME IX and AWS D1.1 procedure documents: four tables that share one layout (common head,
// family header fields, welding data and test results as JSON members, signature block). The
// server stores the JSON members as they come; only the sketch configurations are read elsewhere.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"
#include "backend/db/schema.hpp"

namespace tavrin::records {

extern const db::TableSchema kAsmeWps;  // asme_wps, AsmeWps
extern const db::TableSchema kAsmePqr;  // asme_pqr, AsmePqr
extern const db::TableSchema kAwsWps;   // aws_wps, AwsWps
extern const db::TableSchema kAwsPqr;   // aws_pqr, AwsPqr

// What distinguishes one of the four families.
struct AsmeAwsFamily {
    const db::TableSchema* table;
    const char* record;     // "AsmeWps"
    const char* number;     // document number column: "wps_nr" or "pqr_nr"
    const char* label;      // label column of lists and search
};

const AsmeAwsFamily& asme_wps_family();
const AsmeAwsFamily& asme_pqr_family();
const AsmeAwsFamily& aws_wps_family();
const AsmeAwsFamily& aws_pqr_family();
const std::vector<const AsmeAwsFamily*>& asme_aws_families();

// The five representations of each family. Bodies are checked by JSON type (422 otherwise);
// create demands the document number; update keeps only the members the body contains.
nlohmann::ordered_json parse_asme_aws_create(const AsmeAwsFamily& f, const nlohmann::ordered_json& body);
nlohmann::ordered_json parse_asme_aws_update(const AsmeAwsFamily& f, const nlohmann::ordered_json& body);
nlohmann::ordered_json asme_aws_read(const AsmeAwsFamily& f, const db::Row& row);
nlohmann::ordered_json asme_aws_list_item(const AsmeAwsFamily& f, const db::Row& row);

void register_asme_aws_tables();

}  // namespace tavrin::records
