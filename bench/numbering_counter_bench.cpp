// What the numbering counter costs a create: the durable write of the family's settings file (a
// new file, its flush, the rename and the folder's flush) that every create's answer used to wait
// for, against the advance in the create's own transaction (one UPDATE of a two-column table,
// no flush of its own) that replaces it. Usage: numbering_counter_bench [rounds] [dir]
// (dir: a folder on the disk to measure, by default a new one under the system's temporary folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/schema.hpp"
#include "backend/settings/json_file.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%-58s p50 %8.1f us   p90 %8.1f us   p99 %8.1f us\n", what, at(0.5), at(0.9), at(0.99));
}

template <class F>
std::vector<double> timed(int rounds, F&& f) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        f(i);
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) / "tavrin-numbering-bench"
                                  : fs::temp_directory_path() / "tavrin-numbering-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("TAVRIN_DATA_DIR", dir.c_str(), 1);
    ::setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
    paths::configure_paths();
    settings::register_numbering_counters();
    db::create_db_engine();
    db::init_db();

    const auto file = dir / "numbering_settings.json";
    report("settings file written and flushed (the old wait)", timed(rounds, [&](int i) {
               settings::write_json_file(file, settings::NumberingSettings{"WPS-%n", i + 2}.to_json(), true);
           }));
    // The advance inside an open write transaction, as a create runs it; the commit that follows
    // is the create's own and is shared with the rest of its batch.
    {
        auto s = db::get_db(true);
        s->query("SELECT 1");
        report("advance inside the create's transaction (the new cost)", timed(rounds * 10, [&](int) {
                   settings::advance_counter(*s, settings::NumberingFamily::Wps);
               }));
        s->commit();
    }
    settings::flush_numbering_files();
    db::dispose_engine();
    fs::remove_all(dir);
    return 0;
}
