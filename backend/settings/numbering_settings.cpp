#include "backend/settings/numbering_settings.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/db/maintenance.hpp"
#include "backend/db/schema.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::settings {

using json = nlohmann::ordered_json;

const std::vector<NumberingInfo>& numbering_families() {
    static const std::vector<NumberingInfo> all = {
        {NumberingFamily::Wps, "numbering_settings.json", "/numbering", "wps"},
        {NumberingFamily::Wpqr, "wpqr_numbering_settings.json", "/wpqr-numbering", "wpqr"},
        {NumberingFamily::AsmeWps, "asme_wps_numbering_settings.json", "/asme-wps-numbering", "asme_wps"},
        {NumberingFamily::AsmePqr, "asme_pqr_numbering_settings.json", "/asme-pqr-numbering", "asme_pqr"},
        {NumberingFamily::AwsWps, "aws_wps_numbering_settings.json", "/aws-wps-numbering", "aws_wps"},
        {NumberingFamily::AwsPqr, "aws_pqr_numbering_settings.json", "/aws-pqr-numbering", "aws_pqr"},
    };
    return all;
}

const NumberingInfo& numbering_info(NumberingFamily f) {
    for (const auto& i : numbering_families())
        if (i.family == f) return i;
    throw std::logic_error("unknown numbering family");
}

json NumberingSettings::to_json() const { return json{{"format", format}, {"counter", counter}}; }

namespace {

constexpr std::size_t kFamilies = 6;
std::size_t index_of(NumberingFamily f) { return static_cast<std::size_t>(f); }

auto logger() { return log::get("tavrin.numbering"); }

// The family's file as it is on disk; a key that is missing or of the wrong kind (a hand-edited
// file) takes its default.
NumberingSettings read_numbering_file(NumberingFamily f) {
    NumberingSettings s;
    auto j = read_json_file(paths::data_dir() / numbering_info(f).file);
    if (!j || !j->is_object()) return s;
    if (auto it = j->find("format"); it != j->end() && it->is_string()) s.format = it->get<std::string>();
    if (auto it = j->find("counter"); it != j->end() && (it->is_number_integer() || it->is_number_unsigned())) {
        // Beyond 64 bits is no counter this program wrote: the default stands in.
        if (!it->is_number_unsigned() || it->get<uint64_t>() <= static_cast<uint64_t>(kMaxCounter)) {
            auto c = it->get<int64_t>();
            if (c >= 1) s.counter = c;
        }
    }
    return s;
}

void write_numbering_file(NumberingFamily f, const NumberingSettings& s) {
    // Non-ASCII characters of the pattern are written as escapes. On disk (flushed, renamed into
    // place) when it returns: a crash leaves the old file or the new one, never part of one.
    write_json_file(paths::data_dir() / numbering_info(f).file, s.to_json(), true);
}

void create_counter_table(db::Session& s) {
    s.execute("CREATE TABLE IF NOT EXISTS numbering_counters (family TEXT PRIMARY KEY, counter INTEGER NOT NULL)");
}

// The database's counter of the family; nothing when it has no (usable) row.
std::optional<int64_t> stored_counter(db::Session& s, NumberingFamily f) {
    auto row = s.query_one("SELECT counter FROM numbering_counters WHERE family = ?", {numbering_info(f).key});
    if (!row) return std::nullopt;
    const auto& c = (*row)["counter"];
    if (!c.is_number_integer() || c.get<int64_t>() < 1) return std::nullopt;
    return c.get<int64_t>();
}

void store_counter(db::Session& s, NumberingFamily f, int64_t counter) {
    s.execute("INSERT OR REPLACE INTO numbering_counters (family, counter) VALUES (?, ?)", {numbering_info(f).key, counter});
}

// One write of a family's file at a time, so that a write based on an older reading of the
// database never lands after one based on a newer reading.
core::Mutex& file_mutex(NumberingFamily f) {
    static auto* mutexes = new std::array<core::Mutex, kFamilies>;  // outlives the writer thread
    return mutexes->at(index_of(f));
}

// Writes the family's file from the database's counter, keeping the file's pattern unless a new
// one is given. Without `force` only a file that is behind is written (a file ahead of the table
// was raised by hand or is being set lower by a settings change, which writes it itself).
// Returns the settings as the file now holds them. Needs a ticket to the engine.
NumberingSettings write_file_from_db(NumberingFamily f, const std::optional<std::string>& format, bool force) {
    core::MutexLock lock(file_mutex(f));
    auto file = read_numbering_file(f);
    std::optional<int64_t> stored;
    {
        auto s = db::get_db(false);  // a fresh snapshot, taken with the file's lock held
        stored = stored_counter(*s, f);
    }
    auto out = file;
    if (format) out.format = *format;
    if (stored) out.counter = force ? *stored : std::max(file.counter, *stored);
    if (force || out.counter != file.counter) write_numbering_file(f, out);
    return out;
}

// The files follow the table on a thread of their own: a create's answer does not wait for the
// file, and the advances that arrive while one write runs are written together by the next.
struct Follower {
    core::Mutex mu;
    core::CondVar wake;  // a file fell behind
    core::CondVar idle;  // a round of writes ended
    std::array<bool, kFamilies> behind GUARDED_BY(mu){};
    bool started GUARDED_BY(mu) = false;
    bool busy GUARDED_BY(mu) = false;
    std::uint64_t rounds GUARDED_BY(mu) = 0;
    std::uint64_t failed_round GUARDED_BY(mu) = 0;
};

Follower& follower() {
    static auto* f = new Follower;  // never destroyed: its detached thread may still wait at exit
    return *f;
}

bool any_behind(const Follower& fw) REQUIRES(fw.mu) {
    return std::any_of(fw.behind.begin(), fw.behind.end(), [](bool b) { return b; });
}

// Returns false when the write failed (and is to be tried again).
bool follow_one(NumberingFamily f) {
    try {
        auto ticket = db::enter_engine(std::chrono::milliseconds(500));
        // No engine, or one being converted: start-up and the conversion's own start reconcile.
        if (!ticket) return true;
        write_file_from_db(f, std::nullopt, false);
    } catch (const db::NotInitialized&) {
    } catch (const std::exception& e) {
        logger()->warn("Numbering file {} not written: {}", numbering_info(f).file, e.what());
        return false;
    }
    return true;
}

constexpr std::chrono::milliseconds kRoundPause{100};

void follow_loop() {
    auto& fw = follower();
    std::chrono::milliseconds backoff{0};
    core::MutexLock lock(fw.mu);
    for (;;) {
        if (!any_behind(fw)) {
            fw.busy = false;
            fw.idle.notify_all();
            fw.wake.wait(lock);
            continue;
        }
        fw.busy = true;
        auto todo = fw.behind;
        fw.behind = {};
        lock.unlock();
        bool failed = false;
        for (const auto& info : numbering_families())
            if (todo[index_of(info.family)] && !follow_one(info.family)) {
                failed = true;
                core::MutexLock relock(fw.mu);
                fw.behind[index_of(info.family)] = true;
            }
        if (failed) {
            // A full or failing disk: try again later, not at every create.
            backoff = std::min(std::chrono::milliseconds(30'000), std::max(backoff * 2, std::chrono::milliseconds(500)));
        } else {
            backoff = std::chrono::milliseconds(0);
        }
        lock.lock();
        ++fw.rounds;
        if (failed) fw.failed_round = fw.rounds;
        if (!any_behind(fw)) fw.busy = false;
        fw.idle.notify_all();
        // Every write flushes the disk twice. While creates keep coming, a pause between rounds
        // lets one write take all the advances made meanwhile, and keeps a stream of flushes
        // from slowing the database log's own.
        lock.unlock();
        std::this_thread::sleep_for(failed ? backoff : kRoundPause);
        lock.lock();
    }
}

}  // namespace

NumberingSettings load_numbering(NumberingFamily f, db::Session& s) {
    auto out = read_numbering_file(f);
    std::optional<int64_t> stored;
    try {
        stored = stored_counter(s, f);
    } catch (const std::exception& e) {
        // A database without the table (not yet set up): the file is all there is.
        logger()->debug("Numbering counter of {} not read: {}", numbering_info(f).key, e.what());
    }
    if (stored && *stored > out.counter) {
        out.counter = *stored;
        follow_numbering_file(f);  // the file lost a write (or it has yet to happen)
    }
    return out;
}

NumberingSettings load_numbering(NumberingFamily f) {
    auto ticket = db::enter_engine(std::chrono::seconds(20));
    std::unique_ptr<db::Session> s;
    if (ticket) {
        try {
            s = db::get_db(false);
        } catch (const db::NotInitialized&) {
        }
    }
    if (!s) return read_numbering_file(f);
    return load_numbering(f, *s);
}

NumberingSettings update_numbering(NumberingFamily f, const std::function<void(NumberingSettings&)>& change) {
    auto ticket = db::enter_engine(std::chrono::seconds(20));
    if (!ticket) throw db::NotInitialized();
    NumberingSettings next;
    {
        auto s = db::get_db(true);
        next = read_numbering_file(f);
        if (auto stored = stored_counter(*s, f)) next.counter = std::max(next.counter, *stored);
        change(next);
        // Set as given, lower too: the database (and the file below) take the new counter.
        store_counter(*s, f, next.counter);
        s->commit();
    }
    // Creates committed meanwhile count on from the new counter; the file gets what the table
    // holds now.
    return write_file_from_db(f, next.format, true);
}

void save_numbering(NumberingFamily f, const NumberingSettings& s) {
    update_numbering(f, [&s](NumberingSettings& current) { current = s; });
}

namespace {
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}
}  // namespace

std::string format_wps_nr(const std::string& pattern, int64_t counter) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return format_wps_nr(pattern, counter, local);
}

std::string format_wps_nr(const std::string& pattern, int64_t counter, const std::tm& local) {
    std::string out = replace_all(pattern, "%n", std::to_string(counter));
    out = replace_all(out, "%y", fmt::format("{:04d}", local.tm_year + 1900));
    out = replace_all(out, "%m", fmt::format("{:02d}", local.tm_mon + 1));
    out = replace_all(out, "%d", fmt::format("{:02d}", local.tm_mday));
    return out;
}

std::string next_number(NumberingFamily f, db::Session& s) {
    auto n = load_numbering(f, s);
    return format_wps_nr(n.format, n.counter);
}

std::string next_number(NumberingFamily f) {
    auto n = load_numbering(f);
    return format_wps_nr(n.format, n.counter);
}

void advance_counter(db::Session& s, NumberingFamily f) {
    // A counter at the largest number stays there rather than wrapping round.
    const std::string advance =
        "UPDATE numbering_counters SET counter = CASE WHEN counter < 9223372036854775807 THEN counter + 1 "
        "ELSE counter END WHERE family = ?";
    int64_t changed = 0;
    try {
        changed = s.execute(advance, {numbering_info(f).key});
    } catch (const std::exception&) {
        if (db::table_exists(s, "numbering_counters")) throw;
        create_counter_table(s);  // dropped by another program since the start
    }
    if (changed == 0) {
        // No row (removed by another program): count on from the file.
        auto file = read_numbering_file(f);
        store_counter(s, f, file.counter < kMaxCounter ? file.counter + 1 : kMaxCounter);
    }
}

void follow_numbering_file(NumberingFamily f) {
    auto& fw = follower();
    {
        core::MutexLock lock(fw.mu);
        fw.behind[index_of(f)] = true;
        if (fw.started) {
            fw.wake.notify_one();
            return;
        }
        try {
            std::thread(follow_loop).detach();
            fw.started = true;
            return;
        } catch (const std::system_error&) {
            fw.behind[index_of(f)] = false;  // no thread to spare: written here instead
        }
    }
    follow_one(f);
}

void flush_numbering_files() {
    auto& fw = follower();
    core::MutexLock lock(fw.mu);
    // A disk that refused the last write is not waited for (a stop would otherwise hang in the
    // retries); start-up writes what is missing.
    while (fw.started && (fw.busy || any_behind(fw)) && (fw.failed_round == 0 || fw.failed_round != fw.rounds))
        fw.idle.wait(lock);
}

void increment_family_counter(NumberingFamily f) {
    auto ticket = db::enter_engine(std::chrono::seconds(20));
    if (!ticket) throw db::NotInitialized();
    {
        auto s = db::get_db(true);
        advance_counter(*s, f);
        s->commit();
    }
    follow_numbering_file(f);
}

void increment_counter() { increment_family_counter(NumberingFamily::Wps); }
void increment_wpqr_counter() { increment_family_counter(NumberingFamily::Wpqr); }
void increment_asme_wps_counter() { increment_family_counter(NumberingFamily::AsmeWps); }
void increment_asme_pqr_counter() { increment_family_counter(NumberingFamily::AsmePqr); }
void increment_aws_wps_counter() { increment_family_counter(NumberingFamily::AwsWps); }
void increment_aws_pqr_counter() { increment_family_counter(NumberingFamily::AwsPqr); }

void reconcile_numbering(db::Session& s) {
    create_counter_table(s);
    for (const auto& info : numbering_families()) {
        core::MutexLock lock(file_mutex(info.family));
        auto file = read_numbering_file(info.family);
        auto stored = stored_counter(s, info.family);
        // A file that lost its last writes, a database restored from an older backup, a file
        // raised by hand while the server was stopped: the larger counter is never one taken.
        const auto counter = std::max(file.counter, stored.value_or(1));
        if (stored != counter) store_counter(s, info.family, counter);
        if (file.counter < counter) {
            try {
                write_numbering_file(info.family, {file.format, counter});
                logger()->info("Numbering file {} brought up to counter {}", info.file, counter);
            } catch (const std::exception& e) {
                // The server starts all the same; reads take the database's counter meanwhile.
                logger()->warn("Numbering file {} not written: {}", info.file, e.what());
                follow_numbering_file(info.family);
            }
        }
    }
}

void register_numbering_counters() {
    db::attach_init_step(db::InitStage::SchemaUpgrade, "numbering counters", reconcile_numbering);
}

}  // namespace tavrin::settings
