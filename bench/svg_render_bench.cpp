// Rendering of joint sketches to SVG: it runs on every keystroke of the sketch editor.
#include <benchmark/benchmark.h>

#include "backend/core/paths.hpp"
#include "backend/joint_sketch/joint_sketch.hpp"
#include "dxf/render/svg.hpp"
#include "joint_design_engine/engine.hpp"

namespace {

void setup_paths() {
    static bool done = [] {
        tavrin::paths::set_base_dir(TAVRIN_SOURCE_ROOT);
        tavrin::joint_sketch::ensure_fonts();
        return true;
    }();
    (void)done;
}

// DXF document -> SVG text with the post-processing, for a default fillet joint.
void BM_RenderDefaultJointSvg(benchmark::State& state) {
    setup_paths();
    dxf::Document doc = tavrin::joint::generate_joint_dxf_doc("FilletWeld", "Plate", "I");
    for (auto _ : state) benchmark::DoNotOptimize(tavrin::joint_sketch::render_joint_svg(doc));
}
BENCHMARK(BM_RenderDefaultJointSvg);

// The whole SVG answer: parameters, engine, DXF document and rendering.
void BM_JointSvgAnswer(benchmark::State& state) {
    setup_paths();
    const std::vector<std::pair<std::string, std::string>> query = {
        {"design_type", "ButtWeld"}, {"component1", "Y"}, {"component2", "Y"}, {"gap", "2-4"}};
    for (auto _ : state) {
        auto params = tavrin::joint_sketch::collect_params(query);
        dxf::Document doc = tavrin::joint_sketch::build_joint_doc("ButtWeld", "Y", "Y", params, true);
        benchmark::DoNotOptimize(tavrin::joint_sketch::render_joint_svg(doc));
    }
}
BENCHMARK(BM_JointSvgAnswer);

}  // namespace

BENCHMARK_MAIN();
