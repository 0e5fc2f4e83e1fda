#pragma once
// Company-wide settings kept as files in DATA_DIR: the company information, the company logo
// (always PNG), the default unit system and the option lists of free-text fields. Each JSON file
// is read whole; when it is missing or unreadable its default stands in.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::settings {

inline constexpr size_t kMaxLogoBytes = 2097152;  // 2 MiB upload limit
// Beyond these the decoded picture is refused before any pixel is decoded: a logo never needs
// them, and a small file can claim an enormous image.
inline constexpr long long kMaxLogoSide = 16384;
inline constexpr long long kMaxLogoPixels = 40'000'000;

inline constexpr const char* kLogoDataUrlPrefix = "data:image/png;base64,";

// company_info.json; default {"company_name": ""}.
nlohmann::ordered_json load_company_info();
void save_company_info(const nlohmann::ordered_json& info);

// company_logo.png as a data URL, or nothing when there is no logo.
std::optional<std::string> company_logo_data_url();
// Decodes an uploaded image and encodes it as PNG with the same size and pixel format.
// Throws http::HttpError 400 for files that are too large, not decodable or not storable as PNG.
std::string convert_logo_to_png(const std::string& upload);
// Converts and stores the upload as company_logo.png; returns its data URL.
std::string store_company_logo(const std::string& upload);
void delete_company_logo();

// unit_system.json; default {"unit_system": "metric"}.
nlohmann::ordered_json load_unit_system();
void save_unit_system(const std::string& unit_system);
// "imperial" when the file says so, "metric" otherwise (missing file or key included).
std::string effective_unit_system();

// field_options.json; default {}.
nlohmann::ordered_json load_field_options();
void save_field_options(const nlohmann::ordered_json& options);

}  // namespace tavrin::settings
