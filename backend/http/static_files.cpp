/*
 * Turns a relative request path into a file under a root folder, and that file into a response
 * whose content type follows its extension.
 */
#include "backend/http/static_files.hpp"

#include <algorithm>
#include <map>

#include "backend/core/files.hpp"

namespace tavrin::http {
namespace fs = std::filesystem;

std::string content_type_for(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"}, {".json", "application/json"}, {".map", "application/json"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".svg", "image/svg+xml"}, {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"}, {".pdf", "application/pdf"}, {".wasm", "application/wasm"},
        {".xml", "application/xml"}, {".webmanifest", "application/manifest+json"}};
    auto ext = file.extension().string();
    // Lower-cased so that "LOGO.PNG" finds ".png". The lambda takes unsigned char because tolower
    // is undefined for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<fs::path> resolve_inside(const fs::path& root, const std::string& rel) {
    auto target = core::confined_path(root, rel);
    std::error_code ec;
    // With an error_code the check reports a missing path as "not a regular file" instead of
    // throwing, so absent files and folders alike give nothing.
    if (!target || !fs::is_regular_file(*target, ec)) return std::nullopt;
    return target;
}

Response file_response(const fs::path& file) {
    auto bytes = core::read_file(file);
    // A path found by resolve_inside may still be unreadable by now; that ends as a 404, not as an
    // exception.
    if (!bytes) return Response::error(404, "Not Found");
    return Response::text(std::move(*bytes), content_type_for(file));
}

}  // namespace tavrin::http
