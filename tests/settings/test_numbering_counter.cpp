// The numbering counters under concurrent creates: no advance is lost, the counter never goes
// backwards, and a settings change made meanwhile keeps every advance.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backend/core/paths.hpp"
#include "backend/settings/json_file.hpp"
#include "backend/settings/numbering_settings.hpp"
#include "tests/support/test_server.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

TEST(NumberingCounter, ConcurrentAdvancesAndChangesAreAllKept) {
    auto dir = test::make_temp_dir("tavrin-numbering");
    ::setenv("TAVRIN_DATA_DIR", dir.string().c_str(), 1);
    paths::configure_paths();
    using settings::NumberingFamily;
    settings::save_numbering(NumberingFamily::Wps, {"WPS-%n", 10});

    constexpr int kThreads = 12, kEach = 25;
    std::atomic<bool> stop{false};
    std::vector<std::int64_t> seen;
    // A reader that must never see the counter fall.
    std::thread reader([&] {
        while (!stop) seen.push_back(settings::load_numbering(NumberingFamily::Wps).counter);
    });
    // Someone edits the pattern while creates run; the counter stays where the creates put it.
    std::thread editor([&] {
        for (int i = 0; i < 20; ++i)
            settings::update_numbering(NumberingFamily::Wps, [i](settings::NumberingSettings& s) {
                s.format = "W" + std::to_string(i) + "-%n";
            });
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < kThreads; ++t)
        creators.emplace_back([] {
            for (int i = 0; i < kEach; ++i) settings::increment_counter();
        });
    for (auto& t : creators) t.join();
    editor.join();
    stop = true;
    reader.join();

    auto s = settings::load_numbering(NumberingFamily::Wps);
    EXPECT_EQ(s.counter, 10 + kThreads * kEach);
    EXPECT_EQ(s.format, "W19-%n");
    auto file = settings::read_json_file(dir / "numbering_settings.json");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ((*file)["counter"], 10 + kThreads * kEach);
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "at read " << i;
    // Nothing but the settings file is left in the folder (no temporary files).
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"numbering_settings.json"});

    // A refused change leaves the settings as they were.
    EXPECT_THROW(settings::update_numbering(NumberingFamily::Wps,
                                            [](settings::NumberingSettings&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(settings::load_numbering(NumberingFamily::Wps).counter, 10 + kThreads * kEach);
    fs::remove_all(dir);
}

}  // namespace
