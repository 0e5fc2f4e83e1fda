// The folder tree over all six document tables: order, own counts, moves and deletion.
#include <gtest/gtest.h>

#include "tests/lists/seed.hpp"

namespace tavrin::test {
namespace {

using records::kAsmeWps;
using records::kAwsPqr;
using records::kWpqr;
using records::kWpsDocuments;

// The server starts with the document tables because the folder counts are taken from them.
class FoldersApi : public ::testing::Test {
protected:
    TestServer server{with_document_tables()};
    Client admin = server.admin();

    // Without a parent the key is left out of the body altogether, which makes a top-level folder.
    // The new id is returned so that tests can nest folders and place documents.
    int64_t make_folder(const std::string& name, json parent = nullptr) {
        json body = {{"name", name}};
        if (!parent.is_null()) body["parent_id"] = parent;
        return ok_json(admin.post("/api/folders", body), 201)["id"].get<int64_t>();
    }
    json tree() { return ok_json(admin.get("/api/folders")); }
};

// Only the given level is read and its order is kept, so a test can check the sorting. Children
// have to be passed in separately.
std::vector<std::string> names(const json& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n["name"]);
    return out;
}

TEST_F(FoldersApi, TreeOrdersByNameAndCountsOnlyOwnDocuments) {
    seed(kWpsDocuments, {{"wps_nr", "W-root"}});
    json empty = tree();
    EXPECT_EQ(empty["tree"], json::array());
    // Without folders each document lies at the root, so both counts have to agree.
    EXPECT_EQ(empty["root_counts"], empty["total_counts"]);
    EXPECT_EQ(empty["root_counts"], (json{{"wps", 1}, {"wpqr", 0}}));

    // "beta" is created first but expected last, so the order of creation cannot pass for sorting
    // by name.
    make_folder("beta");
    int64_t alpha = make_folder("Alpha");
    make_folder("alpha");
    int64_t sub = make_folder("sub", alpha);
    seed(kWpsDocuments, {{"wps_nr", "W-1"}, {"folder_id", sub}});
    seed(kWpsDocuments, {{"wps_nr", "W-2"}, {"folder_id", sub}, {"document_type", "pwps"}});
    // With the two EN ISO rows this makes three WPS in "sub" from two tables. The count of a
    // folder is a sum over the tables of a group.
    seed(kAsmeWps, {{"wps_nr", "A-1"}, {"folder_id", sub}});
    seed(kWpqr, {{"wpqr_nr", "Q-1"}, {"standard", "ISO 15614-1"}, {"folder_id", alpha}});
    seed(kAwsPqr, {{"pqr_nr", "P-1"}});

    json t = tree();
    ASSERT_EQ(names(t["tree"]), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    const json& a = t["tree"][0];
    EXPECT_EQ(a["wps_count"], 0);  // not rolled up from "sub"
    EXPECT_EQ(a["wpqr_count"], 1);
    ASSERT_EQ(a["children"].size(), 1u);
    EXPECT_EQ(a["children"][0]["name"], "sub");
    EXPECT_EQ(a["children"][0]["parent_id"], alpha);
    EXPECT_EQ(a["children"][0]["wps_count"], 3);
    // A folder without children has an empty array here, not null and not a missing key.
    EXPECT_EQ(a["children"][0]["children"], json::array());
    EXPECT_EQ(t["tree"][2]["children"], json::array());
    // These are the two documents without a folder, W-root and P-1. The totals add the three WPS
    // in "sub" and Q-1 in "Alpha", giving 4 and 2.
    EXPECT_EQ(t["root_counts"], (json{{"wps", 1}, {"wpqr", 1}}));
    EXPECT_EQ(t["total_counts"], (json{{"wps", 4}, {"wpqr", 2}}));
}

TEST_F(FoldersApi, CreateRenameAndMove) {
    auto created = admin.post("/api/folders", {{"name", "Projekt Ä"}});
    json f = ok_json(created, 201);
    EXPECT_EQ(f["name"], "Projekt Ä");
    EXPECT_TRUE(f["parent_id"].is_null());
    EXPECT_FALSE(f.contains("created_by"));
    EXPECT_EQ(f["created_at"].get<std::string>().back(), 'Z');
    int64_t id = f["id"];
    // The creator is stored but not part of the answer, so it has to be read from the table.
    EXPECT_EQ(query_one("SELECT created_by FROM folders WHERE id = ?", {id})["created_by"], "admin");

    int64_t other = make_folder("other");
    // Only the parent is sent, and the name has to stay. An update changes just the fields it is
    // given.
    json moved = ok_json(admin.put("/api/folders/" + std::to_string(id), {{"parent_id", other}}));
    EXPECT_EQ(moved["parent_id"], other);
    EXPECT_EQ(moved["name"], "Projekt Ä");

    // null leaves the parent as it is: a rename only.
    json renamed = ok_json(admin.put("/api/folders/" + std::to_string(id), {{"name", "neu"}, {"parent_id", nullptr}}));
    EXPECT_EQ(renamed["name"], "neu");
    EXPECT_EQ(renamed["parent_id"], other);
}

TEST_F(FoldersApi, RefusesBadCreatesAndMoves) {
    // A chain of three levels, so that the move of "top" under "leaf" goes to an indirect
    // descendant and a check of direct children alone would miss it.
    int64_t top = make_folder("top");
    int64_t mid = make_folder("mid", top);
    int64_t leaf = make_folder("leaf", mid);
    auto path = [](int64_t id) { return "/api/folders/" + std::to_string(id); };

    struct Case {
        std::string what;
        HttpResult result;
        int status;
        std::string detail;
    };
    // The requests run while this list is being built, from top to bottom, and the loop below only
    // compares their results. A missing parent answers 404 when creating but 400 when moving.
    std::vector<Case> cases = {
        {"missing parent", admin.post("/api/folders", {{"name", "x"}, {"parent_id", 999}}), 404, "Parent folder not found"},
        {"update unknown", admin.put(path(999), {{"name", "x"}}), 404, "Folder not found"},
        {"delete unknown", admin.del(path(999)), 404, "Folder not found"},
        {"into itself", admin.put(path(mid), {{"parent_id", mid}}), 400, "Cannot move folder into itself"},
        {"under a descendant", admin.put(path(top), {{"parent_id", leaf}}), 400,
         "Cannot move folder into one of its own sub-folders"},
        {"under a missing folder", admin.put(path(mid), {{"parent_id", 999}}), 400, "Parent folder not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, c.status) << c.what << ": " << c.result.body;
        EXPECT_EQ(c.result.json_body()["detail"], c.detail) << c.what;
    }
    EXPECT_EQ(admin.post("/api/folders", {{"parent_id", top}}).status, 422);
    EXPECT_EQ(admin.post("/api/folders", {{"name", 5}}).status, 422);

    // Nothing moved: the chain is intact.
    json t = tree();
    // A single root whose grandchild is still "leaf" shows that none of the refused moves was
    // partly written.
    ASSERT_EQ(t["tree"].size(), 1u);
    EXPECT_EQ(t["tree"][0]["children"][0]["children"][0]["id"], leaf);

    EXPECT_EQ(server.client().get("/api/folders").status, 401);
}

TEST_F(FoldersApi, DeletingMovesTheSubtreeDocumentsToTheRoot) {
    // Documents lie in the folder itself, in its child and in an unrelated folder. That separates
    // deleting the subtree from clearing one level or too much.
    int64_t doomed = make_folder("doomed");
    int64_t child = make_folder("child", doomed);
    int64_t kept = make_folder("kept");
    int64_t pqr = seed(kAwsPqr, {{"pqr_nr", "AWS-PQR-1"}, {"folder_id", child}});
    int64_t asme = seed(kAsmeWps, {{"wps_nr", "ASME-1"}, {"folder_id", doomed}});
    int64_t stays = seed(kWpsDocuments, {{"wps_nr", "W-kept"}, {"folder_id", kept}});

    EXPECT_EQ(admin.del("/api/folders/" + std::to_string(doomed)).status, 204);

    json t = tree();
    EXPECT_EQ(names(t["tree"]), std::vector<std::string>{"kept"});
    // The two documents of the deleted folders now count at the root, and the total still includes
    // the one in "kept". Deleting folders loses no document.
    EXPECT_EQ(t["root_counts"], (json{{"wps", 1}, {"wpqr", 1}}));
    EXPECT_EQ(t["total_counts"], (json{{"wps", 2}, {"wpqr", 1}}));
    // The column itself has to be NULL. An id left pointing to a deleted folder would make the
    // document belong to neither a folder nor the root.
    EXPECT_TRUE(query_one("SELECT folder_id FROM aws_pqr WHERE id = ?", {pqr})["folder_id"].is_null());
    EXPECT_TRUE(query_one("SELECT folder_id FROM asme_wps WHERE id = ?", {asme})["folder_id"].is_null());
    EXPECT_EQ(query_one("SELECT folder_id FROM wps_documents WHERE id = ?", {stays})["folder_id"], kept);
    EXPECT_EQ(query_one("SELECT COUNT(*) AS n FROM folders WHERE id = ?", {child})["n"], 0);
}

TEST_F(FoldersApi, CyclicDataStoredEarlierStillTerminates) {
    int64_t shown = make_folder("shown");
    // A cycle of two and an orphan whose parent is gone, as an older database may hold them.
    exec_sql("INSERT INTO folders (id, name, parent_id, created_at, updated_at) VALUES "
             "(100, 'ring-a', 101, '2024-01-01 00:00:00', '2024-01-01 00:00:00'), "
             "(101, 'ring-b', 100, '2024-01-01 00:00:00', '2024-01-01 00:00:00'), "
             "(102, 'orphan', 555, '2024-01-01 00:00:00', '2024-01-01 00:00:00')");
    // The document lies in ring-b while ring-a is deleted below, so it is reached only by
    // following the cycle.
    seed(kAsmeWps, {{"wps_nr", "in-ring"}, {"folder_id", 101}});

    json t = tree();
    // The ring folders each have a parent and the parent of the orphan does not exist, so none of
    // the three can be reached from a top-level folder.
    EXPECT_EQ(names(t["tree"]), std::vector<std::string>{"shown"});
    EXPECT_EQ(t["tree"][0]["id"], shown);

    // The descendants of 100 are 101 and then 100 again. Collecting them has to stop at a folder
    // already seen, and both rows go.
    EXPECT_EQ(admin.del("/api/folders/100").status, 204);
    EXPECT_EQ(query_one("SELECT COUNT(*) AS n FROM folders WHERE id IN (100, 101)")["n"], 0);
    // The document from the ring survives and moves to the root.
    EXPECT_EQ(query_one("SELECT COUNT(*) AS n FROM asme_wps WHERE folder_id IS NULL")["n"], 1);
}

}  // namespace
}  // namespace tavrin::test
