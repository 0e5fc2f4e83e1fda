#include "backend/settings/numbering_settings.hpp"

#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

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

NumberingSettings load_numbering(NumberingFamily f) {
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

void save_numbering(NumberingFamily f, const NumberingSettings& s) {
    // Non-ASCII characters of the pattern are written as escapes.
    write_json_file(paths::data_dir() / numbering_info(f).file, s.to_json(), true);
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

std::string _format_wps_nr(const std::string& pattern, int64_t counter) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return _format_wps_nr(pattern, counter, local);
}

std::string _format_wps_nr(const std::string& pattern, int64_t counter, const std::tm& local) {
    std::string out = replace_all(pattern, "%n", std::to_string(counter));
    out = replace_all(out, "%y", fmt::format("{:04d}", local.tm_year + 1900));
    out = replace_all(out, "%m", fmt::format("{:02d}", local.tm_mon + 1));
    out = replace_all(out, "%d", fmt::format("{:02d}", local.tm_mday));
    return out;
}

std::string next_number(NumberingFamily f) {
    auto s = load_numbering(f);
    return _format_wps_nr(s.format, s.counter);
}

void increment_family_counter(NumberingFamily f) {
    auto s = load_numbering(f);
    if (s.counter >= kMaxCounter) return;
    s.counter += 1;
    save_numbering(f, s);
}

void increment_counter() { increment_family_counter(NumberingFamily::Wps); }
void increment_wpqr_counter() { increment_family_counter(NumberingFamily::Wpqr); }
void increment_asme_wps_counter() { increment_family_counter(NumberingFamily::AsmeWps); }
void increment_asme_pqr_counter() { increment_family_counter(NumberingFamily::AsmePqr); }
void increment_aws_wps_counter() { increment_family_counter(NumberingFamily::AwsWps); }
void increment_aws_pqr_counter() { increment_family_counter(NumberingFamily::AwsPqr); }

}  // namespace tavrin::settings
