/*
 * Reads and writes a few fixed-name files below the data folder and caches nothing between calls.
 * The JSON loaders go through read_object, which puts a default in place of a file it cannot use,
 * and the savers hand whole values to write_json_file. A logo is converted to PNG before it is
 * stored, so the same bytes serve the file and the returned data URL.
 */
#include "backend/settings/company_settings.hpp"

#include <filesystem>

#include "backend/core/files.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"
#include "backend/settings/json_file.hpp"
#include "backend/storage/files.hpp"
#include "backend/storage/images.hpp"

namespace tavrin::settings {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr const char* kUnsupported = "Unsupported image format. Allowed: PNG, JPEG, BMP, GIF, TIFF";

fs::path file(const char* name) { return paths::data_dir() / name; }

// The default replaces the whole value and is not merged in: an array gives def, but {} comes back
// as it is, so callers cannot count on a key.
json read_object(const fs::path& path, json def) {
    auto v = read_json_file(path);
    if (!v || !v->is_object()) return def;
    return *v;
}

}  // namespace

json load_company_info() { return read_object(file("company_info.json"), json{{"company_name", ""}}); }

void save_company_info(const json& info) { write_json_file(file("company_info.json"), info); }

std::optional<std::string> company_logo_data_url() { return storage::png_data_url(file("company_logo.png")); }

std::string convert_logo_to_png(const std::string& upload) {
    static const storage::ImageLimits limits{kMaxLogoBytes, "Logo file too large (max 2 MB)", kUnsupported,
                                             kMaxLogoSide, kMaxLogoPixels};
    return storage::convert_to_png(upload, limits);
}

std::string store_company_logo(const std::string& upload) {
    // Conversion throws before anything is written, so a refused upload leaves the stored logo
    // alone.
    std::string png = convert_logo_to_png(upload);
    core::write_file_atomic(file("company_logo.png"), png);
    return std::string(kLogoDataUrlPrefix) + core::base64_encode(png);
}

void delete_company_logo() {
    std::error_code ec;
    fs::remove(file("company_logo.png"), ec);
}

json load_unit_system() { return read_object(file("unit_system.json"), json{{"unit_system", "metric"}}); }

void save_unit_system(const std::string& unit_system) {
    write_json_file(file("unit_system.json"), json{{"unit_system", unit_system}}, /*ensure_ascii=*/true);
}

std::string effective_unit_system() {
    json u = load_unit_system();
    auto it = u.find("unit_system");
    // The match is exact: "Imperial" gives "metric". save_unit_system stores whatever string it
    // gets.
    return it != u.end() && it->is_string() && *it == "imperial" ? "imperial" : "metric";
}

json load_field_options() { return read_object(file("field_options.json"), json::object()); }

void save_field_options(const json& options) { write_json_file(file("field_options.json"), options); }

}  // namespace tavrin::settings
