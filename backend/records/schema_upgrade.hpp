#pragma once
// Databases of earlier versions: the ordered upgrade steps that bring their tables to the current
// columns and status words. Every step is safe to run again at every start.
namespace tavrin::db {
class Session;
}

namespace tavrin::records {

// Attaches the upgrade (first among the start-up steps) to init_db.
void register_schema_upgrade();

void upgrade_schema(db::Session& s);

}  // namespace tavrin::records
