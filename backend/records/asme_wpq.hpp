#pragma once
// ASME Section IX performance qualifications kept per welder: the WPQ (`asme_wpq`, record
// AsmeWpq) and the WOPQ (`asme_wopq`, record AsmeWopq). Their nested sections are JSON stored as sent.
#include "backend/db/schema.hpp"

namespace tavrin::records {

extern const db::TableSchema kAsmeWpq;
extern const db::TableSchema kAsmeWopq;

void register_asme_wpq_tables();

}  // namespace tavrin::records
