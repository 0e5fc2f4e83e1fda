// Font registration of the sketch renderer: once per process, with its log lines.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/joint_sketch/joint_sketch.hpp"
#include "dxf/model/document.hpp"

namespace {

// Records log messages in memory so the test can prove that the fonts are registered a single
// time. The sink is attached before the first render and removed before its lines are read; two
// renders and an explicit ensure_fonts call must together leave just two messages.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view without a terminating zero, so it is copied by pointer and length.
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

TEST(JointSketchFonts, RegistersTheBundledFontOnceAndRunsTheSelfTest) {
    tavrin::paths::set_base_dir(TAVRIN_SOURCE_ROOT);
    auto sink = std::make_shared<CaptureSink>();
    // Must come before anything in this process renders, or the registration messages would
    // already be gone.
    tavrin::log::add_sink(sink);

    dxf::Document doc;
    doc.modelspace().add_text("A", {0, 0}, 2.5);
    const std::string first = tavrin::joint_sketch::render_joint_svg(doc);
    tavrin::joint_sketch::render_joint_svg(doc);
    tavrin::joint_sketch::ensure_fonts();
    tavrin::log::remove_sink(sink);

    const std::string dir = (tavrin::paths::fonts_dir()).string();
    ASSERT_EQ(sink->lines.size(), 2u);
    EXPECT_EQ(sink->lines[0], "Joint SVG: bundled font registered from " + dir);
    EXPECT_TRUE(std::regex_match(sink->lines[1],
                                 std::regex("FONT SELFTEST OK: glyph 'A' of DejaVuSans\\.ttf \\(\\d+ glyphs\\), \\d+ drawing operations")))
        << sink->lines[1];
    // The text is drawn from the registered font as a filled outline.
    EXPECT_NE(first.find("<path class=\"C4\" d=\"M"), std::string::npos);
}

}  // namespace
