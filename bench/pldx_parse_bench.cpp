// Reading .pldx files: a normal document of few or many layers, and how soon each kind of
// hostile archive is refused (the import answers within the request, so a refusal must be cheap).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "tests/pldx/pldx_fixture.hpp"

namespace {

using namespace tavrin::test::pldx;

// Layers are numbered from 1, and the first is the root pass while the others are fill passes.
// Each layer carries the same filler, electrical, gas and GMAW groups, so the document grows
// evenly with n.
std::string document_with_layers(int n) {
    std::vector<X> layers;
    for (int i = 1; i <= n; ++i)
        layers.push_back(Layer({P(84).i(i), P(81).s(i == 1 ? "RootPass" : "FillPass"), P(83).s("PC")}, "8",
                               {Group("FillerMetal", {P(86).s("G 42 4 M21 3Si1"), P(87).s("1,2")}),
                                Group("ElectricalParameters", {P(90).s("DCPositive"), P(91).d(220).d(260), P(92).d(26)}),
                                Group("ShieldingGas", {P(98).s("M21"), P(99).d(15), P(100).d(0.5)}),
                                Group("GMAWParameters", {P(122).d(15), P(127).s("SprayTransfer")})}));
    return pldx_file({Section("HeadData", {P(46).s("BENCH-1")}),
                      Section("WeldData", {P(51).s("135"), P(59).s("Grinding"), P(61).d(12)}),
                      JointData({E("Layers", layers),
                                 E("JointDrawing", {E("ButtWeldDesign", {T("JointDesignType", "ButtWeld"),
                                                                         E("YComponent_1", {T("Thickness", "12")})})})})});
}

// The archive is built before the loop, so the timing covers parse() alone, and the label shows
// the size of the input.
void BM_ParseDocument(benchmark::State& state) {
    auto bytes = document_with_layers(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parse(bytes));
    state.SetLabel(fmt::format("{} bytes", bytes.size()));
}
BENCHMARK(BM_ParseDocument)->Arg(3)->Arg(60)->Unit(benchmark::kMicrosecond);

// Builds the input for one index of BM_HostileArchive. The case numbers must stay in step with the
// names array and the DenseRange there; a number without its own case falls through to the
// accepted document.
std::string hostile(int which) {
    std::string deep, wide, laughs = "<!DOCTYPE d [<!ENTITY a \"lol\">";
    switch (which) {
        case 0: return std::string(10485760, 'x');  // not a ZIP, at the size limit
        case 1:                                     // inflates past the entry bound
            return archive({{"content/document.xml", document_xml({T("Pad", std::string(10485760, ' '))})}});
        case 2:  // compressed 1000 to 1, under the entry bound
            return archive({{"content/document.xml", document_xml({T("Pad", std::string(8 << 20, 'a'))})}});
        case 3:  // nested entity expansion
            // Ten levels, b to k, each made of ten references to the level before. With a standing
            // for three characters, &k; would expand to 10^10 copies, about 30 GB, from under a
            // kilobyte of declarations.
            for (char c = 'b'; c <= 'k'; ++c) {
                laughs += fmt::format("<!ENTITY {} \"", c);
                // The cast is needed because c - 1 is an int, which fmt would print as a number:
                // &97; in place of &a;.
                for (int i = 0; i < 10; ++i) laughs += fmt::format("&{};", static_cast<char>(c - 1));
                laughs += "\">";
            }
            return archive({{"content/document.xml", document_xml({Raw("<HeadData>&k;</HeadData>")}, kNs, laughs + "]>")}});
        case 4:  // nested deeper than the bound
            // Writes opening tags alone, so the depth grows by one with each of the 5000.
            for (int i = 0; i < 5000; ++i) deep += "<a>";
            return archive({{"content/document.xml", document_xml({Raw(deep)})}});
        case 5:  // more elements than the bound
            for (int i = 0; i < 1000000; ++i) wide += "<a/>";
            return archive({{"content/document.xml", document_xml({Raw(wide)}), true}});
        default: {  // accepted, but every look-up of the weld data scans 199,000 parameters
            std::vector<X> params;
            // Each parameter gets its own number, from 1000 to 200999, so none repeats.
            for (int i = 0; i < 199000; ++i) params.push_back(P(1000 + i));
            return archive({{"content/document.xml", document_xml({Section("WeldData", params)}), true}});
        }
    }
}

void BM_HostileArchive(benchmark::State& state) {
    static const char* names[] = {"not a zip (10 MiB)", "inflates past bound", "ratio over 100",
                                  "nested entities",    "depth 5000",          "1e6 elements",
                                  "199k parameters (accepted)"};
    // Built outside the timed loop, as some cases take far longer to make than to refuse.
    auto bytes = hostile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        try {
            parse(bytes);
            // Case 6 is the one input that must be accepted, so the two checks mirror each other:
            // acceptance is an error for cases 0 to 5, refusal for case 6. A changed bound thus
            // shows up as a failed benchmark instead of a misleading time.
            if (state.range(0) != 6) state.SkipWithError("accepted");
        } catch (const tavrin::pldx::PldxError&) {
            if (state.range(0) == 6) state.SkipWithError("refused");
        }
    }
    state.SetLabel(names[state.range(0)]);
}
// DenseRange includes both ends, giving seven runs, one for each entry of names.
BENCHMARK(BM_HostileArchive)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
