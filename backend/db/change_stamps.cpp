/*
 * Builds three triggers per watched table that replace a named random number in change_stamps, and
 * reads that number back only while those triggers stand unchanged. Setup and reading both derive
 * the trigger texts from the same builder, so a changed table or column list makes the stored
 * triggers count as different.
 */
#include "backend/db/change_stamps.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "backend/db/engine.hpp"
#include "backend/db/list_support.hpp"

namespace tavrin::db {

namespace {

std::vector<Trigger> stamp_triggers(const ChangeStamp& stamp) {
    // The name is written into the text because SQLite allows no bound parameters inside a
    // trigger.
    const std::string body =
        fmt::format("BEGIN\nUPDATE change_stamps SET stamp = random() WHERE name = '{}';\nEND", stamp.name);
    std::vector<Trigger> out;
    for (const auto& t : stamp.tables) {
        auto prefix = fmt::format("{}_{}_stamp", stamp.name, t.table);
        auto update = t.update_columns.empty() ? std::string("UPDATE")
                                               : fmt::format("UPDATE OF {}", fmt::join(t.update_columns, ", "));
        out.push_back({prefix + "_ai", fmt::format("CREATE TRIGGER {}_ai AFTER INSERT ON {} {}", prefix, t.table, body)});
        out.push_back({prefix + "_ad", fmt::format("CREATE TRIGGER {}_ad AFTER DELETE ON {} {}", prefix, t.table, body)});
        out.push_back({prefix + "_au", fmt::format("CREATE TRIGGER {}_au AFTER {} ON {} {}", prefix, update, t.table, body)});
    }
    return out;
}

}  // namespace

void ensure_change_stamp(Session& s, const ChangeStamp& stamp) {
    s.execute("CREATE TABLE IF NOT EXISTS change_stamps (name TEXT PRIMARY KEY, stamp INTEGER NOT NULL)");
    // An existing number stays, so answers kept under it survive another call.
    s.execute("INSERT OR IGNORE INTO change_stamps (name, stamp) VALUES (?, random())", {stamp.name});
    // Writes made while a trigger was missing went unseen.
    if (ensure_triggers(s, stamp_triggers(stamp)))
        s.execute("UPDATE change_stamps SET stamp = random() WHERE name = ?", {stamp.name});
}

std::optional<int64_t> read_change_stamp(Session& s, const ChangeStamp& stamp) {
    auto expected = stamp_triggers(stamp);
    Params names;
    for (const auto& t : expected) names.push_back(t.first);
    std::string marks(expected.size() * 3 - 2, ' ');
    // Each step but the last puts three characters in place of one blank: three triggers start
    // from 7 blanks and end as "?, ?, ?" plus four blanks, which SQL ignores.
    for (size_t i = 0; i < expected.size(); ++i) marks.replace(i * 3, 1, i + 1 < expected.size() ? "?, " : "?");
    size_t intact = 0;
    bool table = false;
    s.connection().each("SELECT type, name, sql FROM sqlite_master WHERE (type = 'trigger' AND name IN (" + marks +
                            ")) OR (type = 'table' AND name = 'change_stamps')",
                        names, [&](const RowView& r) {
                            if (r.text(0) == "table") table = true;
                            else
                                for (const auto& [name, sql] : expected)
                                    if (r.text(1) == name && r.type(2) == SQLITE_TEXT && r.text(2) == sql) ++intact;
                        });
    // Checked before the number is read: without the table the next query would fail to prepare,
    // and without every trigger a write could leave the number unchanged.
    if (!table || intact != expected.size()) return std::nullopt;
    std::optional<int64_t> value;
    s.connection().each("SELECT stamp FROM change_stamps WHERE name = ?", {stamp.name}, [&](const RowView& r) {
        // A missing row or a stamp that is not an integer leaves the result empty.
        if (r.type(0) == SQLITE_INTEGER) value = r.integer(0);
    });
    return value;
}

}  // namespace tavrin::db
