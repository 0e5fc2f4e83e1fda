// How long a WPS create holds the write lock: the database steps of `POST /api/wps` (the number
// check, the insert, the counter, the audit entry, the read-back, the commit) for the load test's
// document of 20 run items, run by many threads through the real engine, so that the write lock is
// always wanted and the writers share transactions as in the server. With the lock never idle, the
// wall time per create is the lock's hold per create, COMMIT's share included. Each step after the
// first statement (which waits for the lock) is timed on its own; the commit step includes the
// wait for the log flush, which runs outside the lock.
// Usage: create_hold_bench [creates] [threads] [members per transaction] [dir (kept afterwards)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "backend/access/audit.hpp"
#include "backend/access/sessions.hpp"
#include "backend/app/modules.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/schema.hpp"
#include "backend/documents/family.hpp"
#include "backend/records/record.hpp"
#include "backend/records/wps.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

namespace {

// The body of bench/scenarios/wps_create.lua.
json wps_body() {
    // The current range moves with the run number, from "105-135" in run 1 to "200-230" in run 20,
    // so the items are not identical. Run 1 is the root layer, run 20 the cap, and the 18 between
    // are filler layers.
    json items = json::array();
    for (int i = 1; i <= 20; ++i)
        items.push_back({{"raupe", std::to_string(i)},
                         {"lagenart", i == 1 ? "Wurzellage" : (i == 20 ? "Decklage" : "Fülllage")},
                         {"prozess", "135"},
                         {"positionen", {"PA", "PB"}},
                         {"zusatzDurchmesser", "1.2"},
                         {"zusatzBezeichnung", "ISO 14341-A G 46 3 M21 4Si1"},
                         {"stromart", "DC+"},
                         {"strom", std::to_string(100 + i * 5) + "-" + std::to_string(130 + i * 5)},
                         {"spannung", "22-26"},
                         {"schweissgeschwindigkeit", "30-40"},
                         {"drahtvorschub", "8.5"},
                         {"schutzgasBezeichnung", "ISO 14175 M21 ArC-18"},
                         {"schutzgasDurchfluss", "15"},
                         {"streckenenergie", "0.9-1.2"},
                         {"pendelart", "gerade"},
                         {"msgParam1", "Puls"},
                         {"msgParam1Label", "Modus"}});
    // The number stays empty here; each create fills in its own on a private copy.
    return {{"wps_nr", ""},
            {"document_type", "wps"},
            {"titel", "Stumpfnaht BW P235GH"},
            {"bezeichnung", "BW 1.1 S t10 PA"},
            {"schweissprozess", "135"},
            {"nahtart", "BW"},
            {"produkttyp", "P"},
            {"grundwerkstoff_1", "P235GH"},
            {"grundwerkstoff_1_gruppe", "1.1"},
            {"grundwerkstoff_2", "P235GH"},
            {"werkstoffdicke", "10"},
            {"schweissposition", "PA"},
            {"vorwaerm_temperatur", "20"},
            {"zwischenlagen_temperatur", "250"},
            {"bemerkung", "Lasttest"},
            {"lagen", items},
            {"schweisszusaetze", json::array({{{"raupe", "1-20"},
                                               {"bezeichnung", "ISO 14341-A G 46 3 M21 4Si1"},
                                               {"markenname", "SG2"}}})},
            {"schutzgase", json::array({{{"raupe", "1-20"}, {"bezeichnung", "M21"}, {"durchfluss", "15"}}})},
            {"weitere_infos",
             json::array({{{"parameter", "Stickout"}, {"raupe", "1"}, {"wert", "15"}, {"zusatz", "mm"}}})},
            {"waermebehandlung", {{"prozessart", "keine"}}},
            {"anzeige", {{"leereFelderAusblenden", true}}}};
}

// Step k is the span from mark(k) to mark(k + 1) in the worker, so this order, the names below and
// the sequence of marks must change together. kSteps is the count and sizes the arrays.
enum Step { Join, NumberCheck, Insert, Counter, Audit, ReadBack, Commit, kSteps };
const char* const kStepNames[kSteps] = {"wait for the lock + join", "number check", "insert", "counter",
                                        "audit entry",              "read-back",    "commit (+ flush wait)"};

// Counts only time the calling thread spent running, so a step that waits shows a large wall time
// beside a small value here. Both readings of a pair must come from the same thread.
double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// User and system time of the whole process, over all its threads.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which the lower bound then raises. At least 100
    // creates leave 10 for warming up and 90 to count, so the percentiles below never index an
    // empty list.
    const int creates = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;
    const int members = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // The fixed folder name is appended to a given directory too, so the remove_all below clears
    // only the benchmark's own folder and not the rest of that directory.
    const fs::path dir = argc > 4 ? fs::path(argv[4]) / "tavrin-create-hold-bench"
                                  : fs::temp_directory_path() / "tavrin-create-hold-bench";
    // A database kept from an earlier run must go, because the same numbers are generated again
    // and could then be found taken.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("TAVRIN_DATA_DIR", dir.c_str(), 1);
    ::setenv("TAVRIN_CREDENTIAL_STORE", "file", 1);
    // The environment is changed above, before the worker threads start, since setenv is not safe
    // beside threads reading it.
    paths::configure_paths();
    app::register_schema();
    db::create_db_engine();
    db::init_db();
    auto engine = db::current_engine();
    engine->set_batch_limits({members, std::chrono::milliseconds(10)});

    const auto& f = documents::wps_family();
    const json body = wps_body();
    // The workers share this one session by pointer and only read it; it outlives them because
    // they are joined before main returns.
    access::SessionData user;
    user.user_id = 1;
    user.username = "admin";
    user.display_name = "Administrator";

    // The first tenth warms the caches and is not counted.
    const int warm = creates / 10;
    std::atomic<int> next{0};
    // Sized in full before the threads start. Each index is drawn by exactly one thread, so the
    // workers write separate elements and need no lock.
    std::vector<std::vector<double>> times(kSteps), cpu_times(kSteps);
    for (auto& t : times) t.resize(static_cast<std::size_t>(creates), 0.0);
    for (auto& t : cpu_times) t.resize(static_cast<std::size_t>(creates), 0.0);
    std::atomic<long long> measured_start_ns{0};
    // A plain double is enough: one worker writes it, and main reads it after the joins.
    double cpu_at_start = 0;
    auto worker = [&](int thread) {
        // fetch_add gives out each index once, and a thread stops at its first index past the end,
        // so faster threads simply do more creates.
        for (int i; (i = next.fetch_add(1)) < creates;) {
            // The worker that draws this index starts the clock for all. With 20000 creates that
            // is index 2000, leaving 18000 counted; creates drawn earlier may still be running, so
            // the boundary is approximate.
            if (i == warm) {
                measured_start_ns = Clock::now().time_since_epoch().count();
                cpu_at_start = cpu_seconds();
            }
            json b = body;
            // The index alone makes the number unique, for example BENCH-3-2500, so the number
            // check should always take its normal path.
            b["wps_nr"] = "BENCH-" + std::to_string(thread) + "-" + std::to_string(i);
            // Parsing, preparing the insert and the audit entry, and building the select text all
            // happen before the session is opened, so none of it lengthens the time the lock is
            // held.
            json values = records::parse_wps_create(std::move(b));
            values["created_by"] = user.username;
            auto insert = records::prepare_insert(*f.table, values);
            access::AuditEntry e;
            e.entity_type = f.audit_kind;
            e.action = "create";
            e.session = &user;
            e.entity_label = values["wps_nr"].get<std::string>();
            auto entry = access::prepare_audit(e);
            const std::string read_back = records::select_by_id(*f.table);

            auto s = db::get_db(true);
            // Seven steps need eight marks, one at each boundary.
            Clock::time_point t[kSteps + 1];
            double c[kSteps + 1];
            auto mark = [&](int k) {
                t[k] = Clock::now();
                c[k] = thread_cpu_us();
            };
            mark(0);
            s->connection();
            mark(1);
            // A number already taken, or a row missing at the read-back, would mean that something
            // other than a normal create was timed, so the run stops without printing figures.
            if (documents::number_taken(*s, f, e.entity_label)) std::abort();
            mark(2);
            auto id = records::run_insert(*s, insert);
            mark(3);
            settings::advance_counter(*s, *f.numbering);
            mark(4);
            access::log_audit(*s, entry, id);
            mark(5);
            // Read inside the transaction, before the commit; the result is used again after it to
            // build the answer.
            auto stored = records::get_copy(*s, read_back, id);
            if (!stored) std::abort();
            mark(6);
            s->commit();
            mark(7);
            // From here on the work lies outside the timed steps, but it still counts in the wall
            // time and process CPU per create, as does the preparation above.
            auto row = stored->to_row();
            records::adopt_written_values(insert, *f.table, row, values);
            if (f.api(std::move(row)).empty()) std::abort();
            for (int k = 0; k < kSteps; ++k) {
                times[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
                    std::chrono::duration<double, std::micro>(t[k + 1] - t[k]).count();
                cpu_times[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = c[k + 1] - c[k];
            }
        }
    };
    std::vector<std::thread> pool;
    // Each thread gets its own copy of the lambda, but the captures are references, so all copies
    // share the index counter and the result arrays.
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
    for (auto& t : pool) t.join();
    const auto end = Clock::now().time_since_epoch().count();
    const double cpu = cpu_seconds() - cpu_at_start;
    // The division by 1e3 takes the clock's ticks as nanoseconds, which is steady_clock's period
    // in the common standard libraries.
    const double wall_us = static_cast<double>(end - measured_start_ns.load()) / 1e3;
    const int counted = creates - warm;
    const auto batches = engine->batches_committed();

    std::printf("%d creates (%d counted), %d threads, up to %d per transaction, %llu transactions\n", creates,
                counted, threads, members, static_cast<unsigned long long>(batches));
    std::printf("  %-26s %27s   %s\n", "", "wall", "this thread's CPU");
    double cpu_under_lock = 0;
    for (int k = 0; k < kSteps; ++k) {
        // Drops the warm-up entries, which hold the lowest indices, and sorts a copy. With 18000
        // values p50 is element 9000 and p90 element 16200; the mean goes back through the
        // reference.
        auto summary = [&](const std::vector<double>& all, double& mean) {
            std::vector<double> v(all.begin() + warm, all.end());
            std::sort(v.begin(), v.end());
            double sum = 0;
            for (double x : v) sum += x;
            mean = sum / static_cast<double>(v.size());
            return std::pair{v[v.size() / 2], v[v.size() * 9 / 10]};
        };
        double wall_mean = 0, cpu_mean = 0;
        auto [w50, w90] = summary(times[static_cast<std::size_t>(k)], wall_mean);
        auto [c50, c90] = summary(cpu_times[static_cast<std::size_t>(k)], cpu_mean);
        // Join and Commit are left out because they contain the waits for the lock and the flush;
        // the sum covers the five steps between them.
        if (k != Join && k != Commit) cpu_under_lock += cpu_mean;
        std::printf("  %-26s p50 %7.1f p90 %7.1f us   p50 %6.1f mean %6.1f us\n", kStepNames[k], w50, w90, c50,
                    cpu_mean);
    }
    std::printf("CPU of the steps between the first statement and the commit: %.1f us per create\n", cpu_under_lock);
    // Elapsed time shared out over all counted creates, not the latency of one: 18000 creates in 9
    // seconds give 500 us per create and 2000 creates/s, however many threads ran.
    std::printf("wall per create %.1f us (%.0f creates/s), process CPU per create %.1f us\n",
                wall_us / counted, counted / (wall_us / 1e6), cpu * 1e6 / counted);
    settings::flush_numbering_files();
    // The engine is let go before the folder holding its database is deleted.
    db::dispose_engine();
    if (argc <= 4) fs::remove_all(dir);  // a folder given is kept for a look at the database
    return 0;
}
