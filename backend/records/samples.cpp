/*
 * Fills a database with example documents from a JSON fixture during start-up. The registered step
 * gets its path from sample_fixture, returns early when there is nothing to load, and otherwise
 * writes one folder row and passes each document through the generic record insert. A refused
 * document is logged and skipped while the rest go on. The fixture choice is process-wide state
 * behind a mutex, so an override must be set before the step runs to take effect.
 */
#include "backend/records/samples.hpp"

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "backend/core/log.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/time.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wps.hpp"

namespace tavrin::records {

namespace {

core::Mutex g_mu;
// Tells "not set" from "set to none": false means the bundled default, while true with an empty
// g_fixture means no seeding at all.
bool g_fixture_set GUARDED_BY(g_mu) = false;
std::optional<std::filesystem::path> g_fixture GUARDED_BY(g_mu);

constexpr const char* kGuardFolder = "Samples";

}  // namespace

void set_sample_fixture(std::optional<std::filesystem::path> path) {
    core::MutexLock lock(g_mu);
    g_fixture_set = true;
    g_fixture = std::move(path);
}

std::optional<std::filesystem::path> sample_fixture() {
    core::MutexLock lock(g_mu);
    if (g_fixture_set) return g_fixture;
    return paths::bundle_dir() / "samples" / "wps_samples.json";
}

namespace {

void seed_samples(db::Session& s) {
    auto logger = log::get("tavrin.seed");
    auto fixture = sample_fixture();
    if (!fixture) return;
    if (!std::filesystem::exists(*fixture)) {
        logger->info("Sample fixture not found at {} — skipping", fixture->string());
        return;
    }
    // One-time guard: whatever name the fixture gives its folder, a "Samples" folder means done.
    if (s.query_one("SELECT id FROM folders WHERE name = ?", {kGuardFolder})) return;

    json data;
    try {
        std::ifstream in(*fixture, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + fixture->string());
        data = json::parse(in);
        if (!data.is_object()) throw std::runtime_error("the fixture is not a JSON object");
    } catch (const std::exception& e) {
        logger->warn("Could not load sample fixture: {}", e.what());
        return;
    }
    auto docs = data.find("documents");
    // Returning before the folder row is written leaves no empty folder behind for a fixture
    // without documents.
    if (docs == data.end() || !docs->is_array() || docs->empty()) return;
    // The first look-up only tests the type, because value() with a string default throws when the
    // key holds, say, 5; such a name falls back to the constant.
    std::string folder_name = data.value("folder_name", json(kGuardFolder)).is_string()
                                  ? data.value("folder_name", std::string(kGuardFolder))
                                  : std::string(kGuardFolder);

    std::string now = core::utcnow();
    s.execute("INSERT INTO folders (name, parent_id, created_at, updated_at) VALUES (?, NULL, ?, ?)",
              {folder_name, now, now});
    // Must be read before the documents go in, since their inserts change the last id.
    int64_t folder_id = s.last_insert_id();

    int inserted = 0;
    for (const auto& doc : *docs) {
        json values = json::object();
        if (doc.is_object())
            for (const auto& [key, value] : doc.items())
                if (kWpsDocuments.has(key) && key != "id") values[key] = value;
        // Set after the copy so that these three win over the same keys in the fixture.
        values["folder_id"] = folder_id;
        values["created_at"] = now;
        values["updated_at"] = now;
        // dump() keeps the quotes of a string, which the warning below turns into single ones; a
        // number stays bare.
        std::string label = doc.is_object() && doc.contains("wps_nr") ? doc["wps_nr"].dump() : "null";
        try {
            // A savepoint keeps a refused row from taking the rest of the start-up with it.
            s.execute("SAVEPOINT sample_row");
            try {
                insert(s, kWpsDocuments, values);
                s.execute("RELEASE sample_row");
                ++inserted;
            } catch (...) {
                // ROLLBACK TO undoes the row but leaves the savepoint open, so RELEASE must follow
                // to close it.
                s.execute("ROLLBACK TO sample_row");
                s.execute("RELEASE sample_row");
                throw;
            }
        } catch (const std::exception& e) {
            if (label.size() >= 2 && label.front() == '"') label = "'" + label.substr(1, label.size() - 2) + "'";
            logger->warn("Skipping sample {}: {}", label, e.what());
        }
    }
    logger->info("Seeded {} sample documents into folder '{}'", inserted, folder_name);
}

}  // namespace

void register_sample_seeding() { db::attach_init_step(db::InitStage::SeedSamples, "seed samples", seed_samples); }

}  // namespace tavrin::records
