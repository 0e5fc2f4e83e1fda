#pragma once
// Where the program's files live. Computed from the environment by configure_paths(); nothing is
// created on disk by computing them.
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::paths {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Orvanta";
inline constexpr const char* APP_TITLE = "Tavrin Backend";
inline constexpr const char* APP_VERSION = "1.0.12";

// Resolves DATA_DIR from TAVRIN_DATA_DIR, else the platform's per-user data folder + "Orvanta".
fs::path get_data_dir();

// The application directory: holds data/, backend/templates, the translations, the front end.
fs::path base_dir();
fs::path bundle_dir();   // BUNDLE_DIR: base_dir()/data
fs::path data_dir();     // DATA_DIR
fs::path db_path();      // DB_PATH: DATA_DIR/tavrin.db
fs::path template_dir(); // base_dir()/backend/templates
// The bundled fonts: fonts/ beside an installed executable; in a development tree the copy the
// build made in its own folder (the font is never part of the source tree).
fs::path fonts_dir();
fs::path i18n_dir();     // base_dir()/tavrin-prototype/src/i18n
std::optional<fs::path> get_frontend_dir();

// Reads the environment again (start-up, and tests that switch DATA_DIR between servers).
void configure_paths();

// Tests and tools point the program at another application directory.
void set_base_dir(const fs::path& dir);

}  // namespace tavrin::paths
