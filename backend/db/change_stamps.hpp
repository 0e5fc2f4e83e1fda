#pragma once
// A number that changes with every write to a set of tables, kept by triggers in the writing
// transaction (whoever writes: this program, an outside tool, a restored file), so that an answer
// worked out from those tables can be kept for as long as the number stays. Each write sets a
// fresh random number, never a count: a database restored from a backup brings back the number
// its tables had then, which no other state of those tables has had.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::db {

class Session;

struct StampedTable {
    std::string table;
    std::vector<std::string> update_columns;  // updates of these only; empty: every update
};

struct ChangeStamp {
    std::string name;  // a constant of the program, never outside input
    std::vector<StampedTable> tables;
};

// Creates the stamps table, the stamp and its triggers (inside init_db's transaction); a stamp
// whose triggers were missing or different starts over with a new number.
void ensure_change_stamp(Session& s, const ChangeStamp& stamp);

// The stamp as the session's transaction sees it; nullopt when the stamp or any of its triggers
// is missing or altered (a database the program has not prepared): nothing may then be kept.
std::optional<int64_t> read_change_stamp(Session& s, const ChangeStamp& stamp);

}  // namespace tavrin::db
