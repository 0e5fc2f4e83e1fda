#pragma once
// Folders below DATA_DIR whose files are named by rows of a table. An upload cut short by a
// crash leaves a file that no row names; the start-up sweep removes such files.
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

struct AttachmentFolder {
    std::string folder;            // below DATA_DIR, e.g. "wpqr_documents"
    std::string table;             // the table whose rows name the files
    std::string file_column;       // the stored file name
    std::string subfolder_column;  // when files lie in one sub-folder per owner: the owner's column
    std::string json_key;          // file_column holds a JSON list of objects naming files by this key
    bool column_has_folder = false;  // names are stored as "<folder>/<file>"
};

// Each module registers its folders once (names are our constants, never outside input).
void register_attachment_folder(AttachmentFolder folder);
std::vector<AttachmentFolder> attachment_folders();  // a copy: registrations may follow

// Removes every file in the registered folders that no row names, and the sub-folders that
// are left empty; returns the removed files. A folder whose rows name files in a form not
// described here is left alone.
std::vector<std::filesystem::path> sweep_orphan_attachments(db::Session& s, const std::filesystem::path& data_dir);

}  // namespace tavrin::records
