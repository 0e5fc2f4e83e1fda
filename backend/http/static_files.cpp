#include "backend/http/static_files.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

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
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<fs::path> resolve_inside(const fs::path& root, const std::string& rel) {
    if (rel.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    auto base = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path relp(rel);
    if (relp.is_absolute()) return std::nullopt;
    auto target = fs::weakly_canonical(base / relp, ec);
    if (ec) return std::nullopt;
    auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (b != base.end()) return std::nullopt;  // not below root
    if (!fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

Response file_response(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Response::error(404, "Not Found");
    std::ostringstream ss;
    ss << in.rdbuf();
    return Response::text(ss.str(), content_type_for(file));
}

}  // namespace tavrin::http
