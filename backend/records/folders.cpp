/*
 * Keeps the folder hierarchy, which is stored as a parent id on each folder, and relates it to the
 * documents filed in it. Reading loads all folders and grouped document counts in a few queries,
 * then assembles the nested answer in memory. Moving and deleting rest on two walks: one upwards
 * from a proposed parent, one downwards over all descendants. Each walk remembers the ids it has
 * visited, so it ends even when the stored parents form a loop.
 */
#include "backend/records/folders.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"

namespace tavrin::records {

using namespace db;

// parent_id is NULL for a top-level folder. The cascade would remove sub-folders along with their
// parent where foreign keys are enforced; delete_folder_tree names every folder itself and does
// not depend on it.
const TableSchema kFolders{"folders",
                           {
                               {"id", sql::Integer, PrimaryKey},
                               {"name", sql::Varchar(255), NotNull},
                               {"parent_id", sql::Integer, Nullable, Index, ForeignKey{"folders.id", OnDelete::Cascade}},
                               {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate},
                               {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate},
                               {"created_by", sql::Varchar(255), NoCreate, NoUpdate, NoRead},
                           }};

const std::vector<std::string> kWpsFamilyTables = {"wps_documents", "asme_wps", "aws_wps"};
const std::vector<std::string> kWpqrFamilyTables = {"wpqr", "asme_pqr", "aws_pqr"};

namespace {

int64_t as_int(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }

// total is root plus all entries of per_folder, including folders that the tree does not reach.
struct FamilyCounts {
    std::map<int64_t, int64_t> per_folder;
    int64_t root = 0;
    int64_t total = 0;
};

// The counts of all tables in a family are summed per folder: 2 wps_documents and 1 asme_wps in
// folder 4 give per_folder[4] = 3.
FamilyCounts count_family(Session& s, const std::vector<std::string>& tables) {
    FamilyCounts out;
    for (const auto& t : tables) {
        // One pass per table: the NULL group is the root.
        for (auto& row : s.query(fmt::format("SELECT folder_id, COUNT(*) AS n FROM {} GROUP BY folder_id", t))) {
            int64_t n = as_int(row["n"]);
            out.total += n;
            if (row["folder_id"].is_null()) out.root += n;
            else out.per_folder[as_int(row["folder_id"])] += n;
        }
    }
    return out;
}

// GROUP BY returns no row for a folder without documents, so a missing entry means 0.
int64_t lookup(const std::map<int64_t, int64_t>& m, int64_t id) {
    auto it = m.find(id);
    return it == m.end() ? 0 : it->second;
}

struct FolderRow {
    int64_t id;
    std::string name;
    json parent_id;
};

// parent id -> children ids, in name order.
using ChildMap = std::map<int64_t, std::vector<int64_t>>;

ChildMap load_children(Session& s) {
    ChildMap children;
    for (auto& row : s.query("SELECT id, parent_id FROM folders WHERE parent_id IS NOT NULL"))
        children[as_int(row["parent_id"])].push_back(as_int(row["id"]));
    return children;
}

}  // namespace

json folder_tree(Session& s) {
    std::vector<FolderRow> folders;
    // This order carries over to the top level and to each list of children, since both are filled
    // by going through folders in sequence.
    for (auto& row : s.query("SELECT id, name, parent_id FROM folders ORDER BY name"))
        folders.push_back({as_int(row["id"]), row["name"].is_string() ? row["name"].get<std::string>() : "",
                           row["parent_id"]});
    FamilyCounts wps = count_family(s, kWpsFamilyTables);
    FamilyCounts wpqr = count_family(s, kWpqrFamilyTables);

    std::map<int64_t, const FolderRow*> by_id;
    ChildMap children;
    std::vector<int64_t> top;
    // The map points into the vector, so folders must not grow or be reordered from here on.
    for (const auto& f : folders) by_id[f.id] = &f;
    for (const auto& f : folders) {
        if (f.parent_id.is_null()) top.push_back(f.id);
        else children[as_int(f.parent_id)].push_back(f.id);
    }

    // Depth-first from the top level with an explicit stack (however deep the tree, the thread's
    // stack is not); a folder is emitted once at most, so stored cycles end.
    auto make_node = [&](int64_t id) {
        // at() finds every id asked for, as top and the child lists are filled from the same
        // folders.
        const FolderRow& f = *by_id.at(id);
        json n = json::object();
        n["id"] = f.id;
        n["name"] = f.name;
        n["parent_id"] = f.parent_id;
        n["wps_count"] = lookup(wps.per_folder, id);
        n["wpqr_count"] = lookup(wpqr.per_folder, id);
        n["children"] = json::array();
        return n;
    };
    // One level of the walk: the node under construction and the position of the next child to
    // visit.
    struct Frame {
        int64_t id;
        json node;
        size_t next = 0;
    };
    std::set<int64_t> seen;
    json tree = json::array();
    for (int64_t root : top) {
        if (!seen.insert(root).second) continue;
        std::vector<Frame> stack;
        stack.push_back({root, make_node(root)});
        while (!stack.empty()) {
            Frame& fr = stack.back();
            // The reference stays good while other keys are added, because a std::map does not
            // move its elements.
            const auto& kids = children[fr.id];
            if (fr.next < kids.size()) {
                // next advances before the push, which may move the frames and leave fr dangling;
                // fr is not touched again in this round.
                int64_t c = kids[fr.next++];
                if (seen.insert(c).second) stack.push_back({c, make_node(c)});
                continue;
            }
            // A node is attached to its parent only when all its children are in it. It is moved
            // out before pop_back destroys the frame, after which the top of the stack is the
            // parent, or the stack is empty for a root.
            json done = std::move(fr.node);
            stack.pop_back();
            if (stack.empty()) tree.push_back(std::move(done));
            else stack.back().node["children"].push_back(std::move(done));
        }
    }

    json out = json::object();
    out["tree"] = std::move(tree);
    out["root_counts"] = {{"wps", wps.root}, {"wpqr", wpqr.root}};
    out["total_counts"] = {{"wps", wps.total}, {"wpqr", wpqr.total}};
    return out;
}

// The list is result and work queue in one: ids appended in the loop are visited later by the same
// loop. The folder itself comes first, even if it has no row. Access is by index because push_back
// may move the elements.
std::vector<int64_t> folder_subtree(Session& s, int64_t folder_id) {
    ChildMap children = load_children(s);
    std::vector<int64_t> out{folder_id};
    std::set<int64_t> seen{folder_id};
    for (size_t i = 0; i < out.size(); ++i)
        for (int64_t c : children[out[i]])
            if (seen.insert(c).second) out.push_back(c);
    return out;
}

// With 3 below 2 and 2 below 1, moving 1 under 3 visits 3, 2, 1 and returns true. Moving a folder
// under itself is caught in the first step. A parent that does not exist gives false, so its
// existence is for the caller to check.
bool would_make_cycle(Session& s, int64_t folder_id, int64_t new_parent) {
    // Walk up from the new parent; reaching the folder means it would sit below itself.
    std::set<int64_t> seen;
    json current = new_parent;
    while (!current.is_null()) {
        int64_t id = as_int(current);
        if (id == folder_id) return true;
        if (!seen.insert(id).second) return false;  // an existing cycle above, not through this folder
        auto row = s.query_one("SELECT parent_id FROM folders WHERE id = ?", {id});
        if (!row) return false;
        current = (*row)["parent_id"];
    }
    return false;
}

void delete_folder_tree(Session& s, int64_t folder_id) {
    std::vector<int64_t> ids = folder_subtree(s, folder_id);
    // Bound parameters in chunks well below SQLite's variable limit.
    constexpr size_t kChunk = 500;
    // 1200 folders are handled as 500, 500 and 200. The statements run one by one, so only a
    // transaction around the call makes the deletion all or nothing.
    for (size_t start = 0; start < ids.size(); start += kChunk) {
        size_t end = std::min(ids.size(), start + kChunk);
        Params params(ids.begin() + start, ids.begin() + end);
        std::vector<std::string> marks(params.size(), "?");
        std::string in = fmt::format("({})", fmt::join(marks, ", "));
        // The documents are moved to the root before their folders go, so no document is left with
        // the id of a folder deleted in this chunk.
        for (const auto* tables : {&kWpsFamilyTables, &kWpqrFamilyTables})
            for (const auto& t : *tables)
                s.execute(fmt::format("UPDATE {} SET folder_id = NULL WHERE folder_id IN {}", t, in), params);
        s.execute(fmt::format("DELETE FROM folders WHERE id IN {}", in), params);
    }
}

void register_folder_tables() { db::register_table(kFolders); }

}  // namespace tavrin::records
