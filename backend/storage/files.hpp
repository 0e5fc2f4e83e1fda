#pragma once
// Files that belong to records (attachments, photos, certificates): generated names, bounded
// uploads, writes tied to the request's transaction, confined look-ups and download answers.
//
// A file is written before its row, and removed again when the request fails; a file replaced or
// removed by a request changes on disk only once the request's transaction is committed, so rows
// and files never disagree after a failure.
#include <filesystem>
#include <optional>
#include <string>

#include "backend/http/request.hpp"
#include "backend/http/response.hpp"

namespace tavrin::storage {

namespace fs = std::filesystem;

// The extension of an uploaded name kept for the stored name: taken from the last path component
// only, from its last dot when that dot is neither the first nor the last character. An extension
// holding anything but letters, digits, "_", "-" and "+" (or longer than 32) is dropped, so a stored
// name never carries characters a shell or a path would read.
std::string stored_extension(const std::string& uploaded);

// dir/filename when filename is one plain component and the result, with links resolved, lies
// directly in dir; nothing otherwise.
std::optional<fs::path> confined(const fs::path& dir, const std::string& filename);

// Refuses an upload over max_bytes with 400 and the given detail (a file of exactly the limit passes).
void check_size(const std::string& bytes, size_t max_bytes, const std::string& too_large);
void check_size(const http::UploadedFile& file, size_t max_bytes, const std::string& too_large);

// Creates dir (and its parents) for the request; a folder this request made is removed again when
// the request fails and the folder is still empty.
void ensure_dir(http::Request& rq, const fs::path& dir);

// Writes bytes as dir/<random id><extension of uploaded_name>, a name not yet taken, and removes
// the file again when the request fails. Returns the stored name.
std::string store_new(http::Request& rq, const fs::path& dir, const std::string& uploaded_name,
                      const std::string& bytes);

// The same for an upload: a file the server spooled to disk is moved into place, not copied.
std::string store_new(http::Request& rq, const fs::path& dir, const http::UploadedFile& file);

// Writes bytes to a temporary file beside target now (so a full disk fails the request) and moves
// it over target once the request is committed; a failed request leaves target as it was.
void replace_on_commit(http::Request& rq, const fs::path& target, const std::string& bytes);
void replace_on_commit(http::Request& rq, const fs::path& target, const http::UploadedFile& file);

// Removes a file, or a folder with everything in it, once the request is committed. A missing
// file is no error.
void remove_on_commit(http::Request& rq, const fs::path& path);

// The whole file, or nothing when it is no regular file or unreadable.
std::optional<std::string> read_whole(const fs::path& path);

// "data:image/png;base64," + Base64 of the file, or nothing when it is missing or unreadable.
std::optional<std::string> png_data_url(const fs::path& path);

// Which names go into the quoted filename parameter as they are; any other name is sent only in
// its percent-encoded UTF-8 form (filename*=utf-8''...).
enum class PlainNames {
    Ascii,   // printable ASCII without the double quote and the backslash
    Latin1,  // additionally every character of ISO 8859-1, sent as its single byte
};
std::string content_disposition(const std::string& kind, const std::string& name, PlainNames plain);

// A file answer: the bytes, their content type and the disposition.
http::Response file_response(std::string bytes, const std::string& content_type, const std::string& kind,
                             const std::string& name, PlainNames plain);

}  // namespace tavrin::storage
