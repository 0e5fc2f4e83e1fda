/*
 * Keeps a process-wide list of attachment folders and compares the files on disk with the names
 * the tables hold. For each folder the sweep first collects the named paths, then walks the tree,
 * and deletes only after both are complete. A file whose row is not yet written counts as an
 * orphan, so the sweep must not run while uploads are being stored.
 */
#include "backend/records/attachment_folders.hpp"

#include <mutex>
#include <set>

#include "backend/core/mutex.hpp"
#include "backend/db/engine.hpp"
#include "backend/http/validation.hpp"

namespace tavrin::records {
namespace fs = std::filesystem;

namespace {
core::Mutex g_mu;
std::vector<AttachmentFolder> g_registry GUARDED_BY(g_mu);

// Integer owner ids become folder names (17 gives "17"). Null and other types give empty text,
// which the sweep skips as a file name.
std::string text(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return {};
}
}  // namespace

void register_attachment_folder(AttachmentFolder folder) {
    core::MutexLock lock(g_mu);
    // The folder name is the key: a second registration of the same folder is ignored, even with
    // other columns.
    for (const auto& f : g_registry)
        if (f.folder == folder.folder) return;
    g_registry.push_back(std::move(folder));
}

std::vector<AttachmentFolder> attachment_folders() {
    core::MutexLock lock(g_mu);
    return g_registry;
}

std::vector<fs::path> sweep_orphan_attachments(db::Session& s, const fs::path& data_dir) {
    std::vector<fs::path> removed;
    // Works on the copy, so the lock is not held during queries and disk access.
    for (const auto& f : attachment_folders()) {
        fs::path root = data_dir / f.folder;
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        std::string columns = f.subfolder_column.empty() ? f.file_column : f.subfolder_column + ", " + f.file_column;
        std::set<fs::path> named;
        bool understood = true;
        const std::string prefix = f.folder + "/";
        for (const auto& row : s.query("SELECT " + columns + " FROM " + f.table)) {
            auto value = row.value(f.file_column, nlohmann::ordered_json());
            std::vector<std::string> names;
            if (!f.json_key.empty()) {
                // The column value may arrive as JSON text or already parsed; both end up as one
                // optional value.
                auto list = value.is_string() ? http::parse_json_text(value.get<std::string>()) : std::optional(value);
                if (list && list->is_array()) {
                    for (const auto& item : *list)
                        if (item.is_object()) names.push_back(text(item.value(f.json_key, nlohmann::ordered_json())));
                } else if (list && !list->is_null()) {
                    understood = false;
                }
            } else {
                names.push_back(text(value));
            }
            for (auto name : names) {
                if (name.empty()) continue;
                // With folder "wpqr_documents", "wpqr_documents/a.pdf" becomes "a.pdf". A name
                // without the prefix cannot be matched to a file here, so the whole folder is
                // skipped.
                if (f.column_has_folder) {
                    if (name.rfind(prefix, 0) != 0) {
                        understood = false;
                        continue;
                    }
                    name = name.substr(prefix.size());
                }
                // Paths are kept relative to the root, as the walk below computes them: owner 17
                // and "a.pdf" give "17/a.pdf".
                named.insert(f.subfolder_column.empty()
                                 ? fs::path(name)
                                 : fs::path(text(row.value(f.subfolder_column, nlohmann::ordered_json()))) / name);
            }
        }
        if (!understood) continue;
        std::vector<fs::path> dirs, orphans;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            // A link to a directory is treated like a file, so removing it takes the link and not
            // its target.
            if (it->is_directory(ec2) && !it->is_symlink(ec2)) dirs.push_back(it->path());
            else if (!named.count(it->path().lexically_relative(root))) orphans.push_back(it->path());
        }
        for (const auto& p : orphans) {
            std::error_code ec2;
            // A file that cannot be removed is passed over and not reported as removed.
            if (fs::remove(p, ec2)) removed.push_back(p);
        }
        // Deepest first, so a folder emptied by its children goes too.
        for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
            std::error_code ec2;
            // is_empty answers false on an error, so an unreadable folder stays. The root is not
            // in `dirs` and is kept even when empty.
            if (fs::is_empty(*d, ec2)) fs::remove(*d, ec2);
        }
    }
    return removed;
}

}  // namespace tavrin::records
