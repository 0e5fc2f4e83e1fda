// Building the DXF document of each default joint design (the work behind every sketch preview
// and every PDF sketch), and writing it as DXF text.
#include <benchmark/benchmark.h>

#include "joint_design_engine/engine.hpp"

namespace {

using tavrin::joint::ComponentPair;
using tavrin::joint::DesignType;

// The first accepted combination of each design is its default sketch.
ComponentPair default_pair(DesignType d) { return tavrin::joint::create_design(d)->possible_combinations().front(); }

void BM_JointDxfDocument(benchmark::State& state) {
    const auto design_type = static_cast<DesignType>(state.range(0));
    const ComponentPair pair = default_pair(design_type);
    state.SetLabel(std::string(tavrin::joint::to_string(design_type)));
    for (auto _ : state) {
        dxf::Document doc = tavrin::joint::generate_joint_dxf_doc(design_type, pair.first, pair.second);
        benchmark::DoNotOptimize(doc);
    }
}

void BM_JointDxfText(benchmark::State& state) {
    const auto design_type = static_cast<DesignType>(state.range(0));
    const ComponentPair pair = default_pair(design_type);
    state.SetLabel(std::string(tavrin::joint::to_string(design_type)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = tavrin::joint::generate_joint_dxf(design_type, pair.first, pair.second);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void AllDesigns(benchmark::internal::Benchmark* b) {
    for (DesignType d : tavrin::joint::ALL_DESIGN_TYPES) b->Arg(static_cast<int>(d));
}

BENCHMARK(BM_JointDxfDocument)->Apply(AllDesigns);
BENCHMARK(BM_JointDxfText)->Apply(AllDesigns);

}  // namespace

BENCHMARK_MAIN();
