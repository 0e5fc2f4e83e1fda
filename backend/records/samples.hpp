#pragma once
// The example documents a fresh installation shows, placed once in the "Samples" folder.
#include <filesystem>
#include <optional>

namespace tavrin::db {
class Session;
}

namespace tavrin::records {

// Attaches seed_samples to init_db (the last of the start-up steps).
void register_sample_seeding();

// The fixture read by the sample seeding: BUNDLE_DIR/samples/wps_samples.json unless set. Tests whose
// subject is not the samples start without them (std::nullopt: no fixture).
void set_sample_fixture(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> sample_fixture();

}  // namespace tavrin::records
