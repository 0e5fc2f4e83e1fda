#pragma once
// The built front end: files under /assets, and every other GET path answered with the file it
// names or index.html. Nothing outside the front-end folder is ever served.
#include <filesystem>
#include <optional>
#include <string>

#include "backend/http/response.hpp"

namespace tavrin::http {

std::string content_type_for(const std::filesystem::path& file);

// The regular file that rel names inside root after resolving "..", links and the like, or
// nothing when it does not exist or lies outside root.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root, const std::string& rel);

Response file_response(const std::filesystem::path& file);

}  // namespace tavrin::http
