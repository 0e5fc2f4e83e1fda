/*
 * Answers the folder requests on top of the generic record helpers. The writing handlers turn a
 * JSON body into column values with parse_body, check that the folders it refers to exist, write,
 * and answer with the row read back through the same session. Permissions are settled by the
 * guards given at mounting, so the handlers carry no permission checks of their own.
 */
#include "backend/routers/folders.hpp"

#include "backend/access/sessions.hpp"
#include "backend/db/engine.hpp"
#include "backend/http/errors.hpp"
#include "backend/records/folders.hpp"
#include "backend/records/record.hpp"

namespace tavrin::routers {

using json = nlohmann::ordered_json;
using records::kFolders;

namespace {

json folder_read(db::Session& s, int64_t id) {
    auto row = records::get(s, kFolders, id);
    if (!row) throw http::HttpError(404, "Folder not found");
    return records::to_api(kFolders, *row);
}

bool folder_exists(db::Session& s, int64_t id) {
    return s.query_one("SELECT id FROM folders WHERE id = ?", {id}).has_value();
}

http::Response list_tree(http::Request& rq) { return http::Response::json(records::folder_tree(rq.db())); }

http::Response create_folder(http::Request& rq) {
    json values = records::parse_body(kFolders, rq.json_object(), records::Mode::Create);
    auto& s = rq.db();
    // An absent or null parent_id means a top-level folder and needs no lookup; any other id has
    // to exist before the insert.
    if (values.contains("parent_id") && !values["parent_id"].is_null() &&
        !folder_exists(s, values["parent_id"].get<int64_t>()))
        throw http::HttpError(404, "Parent folder not found");
    // Set after parsing, so the session's user name replaces anything the body held under this
    // key.
    values["created_by"] = access::require_session(rq).username;
    int64_t id = records::insert(s, kFolders, values);
    return http::Response::json(folder_read(s, id), 201);
}

http::Response update_folder(http::Request& rq) {
    int64_t id = rq.path_int("folder_id");
    json body = rq.json_object();
    // A null member leaves that field unchanged (so a folder never returns to the top level here).
    for (auto it = body.begin(); it != body.end();) it = it->is_null() ? body.erase(it) : std::next(it);
    json values = records::parse_body(kFolders, body, records::Mode::Update);
    auto& s = rq.db();
    // Tested before the parent, so an unknown folder answers 404 even when its new parent is wrong
    // as well.
    if (!folder_exists(s, id)) throw http::HttpError(404, "Folder not found");
    if (values.contains("parent_id")) {
        int64_t parent = values["parent_id"].get<int64_t>();
        // Moving folder 7 under parent 7 ends here with 400. A parent that does not exist is also
        // a 400 in this handler, while create_folder answers 404 for it.
        if (parent == id) throw http::HttpError(400, "Cannot move folder into itself");
        if (!folder_exists(s, parent)) throw http::HttpError(400, "Parent folder not found");
        // Below one of its own sub-folders the folder would drop out of the tree.
        if (records::would_make_cycle(s, id, parent))
            throw http::HttpError(400, "Cannot move folder into one of its own sub-folders");
    }
    records::update(s, kFolders, id, values);
    return http::Response::json(folder_read(s, id));
}

http::Response delete_folder(http::Request& rq) {
    int64_t id = rq.path_int("folder_id");
    auto& s = rq.db();
    if (!folder_exists(s, id)) throw http::HttpError(404, "Folder not found");
    records::delete_folder_tree(s, id);
    return http::Response::no_content();
}

}  // namespace

void mount_folders(http::Router& router) {
    auto r = router.scope("/api/folders");
    r.get("", http::Guard::login(), list_tree);
    r.post("", http::Guard::permission_("documents.edit"), create_folder);
    r.put("/{folder_id:int}", http::Guard::permission_("documents.edit"), update_folder);
    r.del("/{folder_id:int}", http::Guard::permission_("documents.delete"), delete_folder);
}

}  // namespace tavrin::routers
