#include "backend/settings/numbering_settings.hpp"

#include <array>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/settings/json_file.hpp"

namespace tavrin::settings {

using json = nlohmann::ordered_json;

const std::vector<NumberingInfo>& numbering_families() {
    static const std::vector<NumberingInfo> all = {
        {NumberingFamily::Wps, "numbering_settings.json", "/numbering"},
        {NumberingFamily::Wpqr, "wpqr_numbering_settings.json", "/wpqr-numbering"},
        {NumberingFamily::AsmeWps, "asme_wps_numbering_settings.json", "/asme-wps-numbering"},
        {NumberingFamily::AsmePqr, "asme_pqr_numbering_settings.json", "/asme-pqr-numbering"},
        {NumberingFamily::AwsWps, "aws_wps_numbering_settings.json", "/aws-wps-numbering"},
        {NumberingFamily::AwsPqr, "aws_pqr_numbering_settings.json", "/aws-pqr-numbering"},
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

// The family's file as it is on disk.
NumberingSettings read_numbering_file(NumberingFamily f) {
    NumberingSettings s;
    auto j = read_json_file(paths::data_dir() / numbering_info(f).file);
    if (!j || !j->is_object()) return s;
    if (auto it = j->find("format"); it != j->end() && it->is_string()) s.format = it->get<std::string>();
    if (auto it = j->find("counter"); it != j->end() && (it->is_number_integer() || it->is_number_unsigned())) {
        auto c = it->get<int64_t>();
        if (c >= 1) s.counter = c;
    }
    return s;
}

void write_numbering_file(NumberingFamily f, const NumberingSettings& s) {
    // Non-ASCII characters of the pattern are written as escapes.
    write_json_file(paths::data_dir() / numbering_info(f).file, s.to_json(), true);
}

// Every change of a family's file goes through here, one at a time, so that no change is lost
// and a counter never goes backwards. A change is on disk (flushed) before the call returns; the
// changes that arrive while a write is under way are written together by the next one, so
// concurrent creates share the cost of the flush instead of queueing for one each.
struct FamilyFile {
    core::Mutex mu;
    core::CondVar written_cv;
    std::optional<NumberingSettings> pending GUARDED_BY(mu);  // newer than the file until it is written
    std::uint64_t requested GUARDED_BY(mu) = 0;               // changes made
    std::uint64_t written GUARDED_BY(mu) = 0;                 // changes on disk
    bool writing GUARDED_BY(mu) = false;
};

FamilyFile& family_file(NumberingFamily f) {
    static std::array<FamilyFile, 6> files;
    return files.at(static_cast<std::size_t>(f));
}

NumberingSettings current(FamilyFile& ff, NumberingFamily f) REQUIRES(ff.mu) {
    return ff.pending ? *ff.pending : read_numbering_file(f);
}

// Records the new settings and returns once they (or a later change) are on disk.
void commit_change(FamilyFile& ff, NumberingFamily f, core::MutexLock& lock, NumberingSettings s) REQUIRES(ff.mu) {
    ff.pending = std::move(s);
    const auto mine = ++ff.requested;
    while (ff.written < mine) {
        if (ff.writing) {
            ff.written_cv.wait(lock);
            continue;
        }
        ff.writing = true;
        const auto snapshot = *ff.pending;
        const auto upto = ff.requested;
        ff.mu.unlock();  // the write takes milliseconds; changes meanwhile join the next one
        try {
            write_numbering_file(f, snapshot);
        } catch (...) {
            // The change stays pending (readers see it); the next change writes it again.
            ff.mu.lock();
            ff.writing = false;
            ff.written_cv.notify_all();
            throw;
        }
        ff.mu.lock();
        ff.writing = false;
        ff.written = upto;
        if (ff.written == ff.requested) ff.pending.reset();
        ff.written_cv.notify_all();
    }
}

}  // namespace

NumberingSettings load_numbering(NumberingFamily f) {
    auto& ff = family_file(f);
    core::MutexLock lock(ff.mu);
    return current(ff, f);
}

void save_numbering(NumberingFamily f, const NumberingSettings& s) {
    auto& ff = family_file(f);
    core::MutexLock lock(ff.mu);
    commit_change(ff, f, lock, s);
}

NumberingSettings update_numbering(NumberingFamily f, const std::function<void(NumberingSettings&)>& change) {
    auto& ff = family_file(f);
    core::MutexLock lock(ff.mu);
    auto s = current(ff, f);
    change(s);
    commit_change(ff, f, lock, s);
    return s;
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

std::string next_number(NumberingFamily f) {
    auto s = load_numbering(f);
    return format_wps_nr(s.format, s.counter);
}

void increment_family_counter(NumberingFamily f) {
    // A counter at the largest number stays there rather than wrapping round.
    update_numbering(f, [](NumberingSettings& s) {
        if (s.counter < kMaxCounter) s.counter += 1;
    });
}

void increment_counter() { increment_family_counter(NumberingFamily::Wps); }
void increment_wpqr_counter() { increment_family_counter(NumberingFamily::Wpqr); }
void increment_asme_wps_counter() { increment_family_counter(NumberingFamily::AsmeWps); }
void increment_asme_pqr_counter() { increment_family_counter(NumberingFamily::AsmePqr); }
void increment_aws_wps_counter() { increment_family_counter(NumberingFamily::AwsWps); }
void increment_aws_pqr_counter() { increment_family_counter(NumberingFamily::AwsPqr); }

}  // namespace tavrin::settings
