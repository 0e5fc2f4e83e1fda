// Milliseconds per procedure-document PDF through the print functions the endpoints call (record
// -> sketches -> template -> warm browser -> document information): the first (cold) print of
// each family, then warm p50/p99. Families: EN ISO WPS (12 runs of 141/135/111, record-level
// fillers and gases, joint sketch and weld sequence), WPQR, ASME WPS, ASME PQR, AWS WPS, AWS PQR.
// Each line also splits the browser's part (load, fonts, print), says how many documents went into
// the page's kept head, and gives the browser's CPU time per PDF.
//   procedure_pdf_bench [warm-iterations] [family]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "backend/core/paths.hpp"
#include "backend/pdf_export/asme_aws_pdf.hpp"
#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/sketch_engine.hpp"
#include "backend/pdf_export/wps_pdf.hpp"

using namespace tavrin;
using namespace tavrin::pdf;
using Clock = std::chrono::steady_clock;

namespace {

// Gives fractions of a millisecond, which the short stages need, from a clock that does not follow
// changes of the system time.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Sorts its own copy, leaving the caller's samples in run order. The index is rounded to the
// nearest rank: 20 samples give 9.5 + 0.5 = 10 for the median and 19.31, so 19, for p 0.99. With
// the default 20 runs p99 is therefore simply the slowest one. An empty vector is not allowed,
// since size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Six arcs stacked upwards, each 10 units above the one before, as y grows downwards in SVG. The
// first runs from 86,130 over the control point 100,120 to 114,130 with its label at 100,128; the
// sixth starts at y 80 with its label at 78.
Json segments() {
    Json a = Json::array();
    for (int i = 0; i < 6; ++i)
        a.push_back({{"path", "M 86 " + std::to_string(130 - 10 * i) + " Q 100 " + std::to_string(120 - 10 * i) +
                                  " 114 " + std::to_string(130 - 10 * i)},
                     {"label", std::to_string(i + 1)}, {"labelPosX", 100}, {"labelPosY", 128 - 10 * i}});
    return a;
}

// The part shared by the EN ISO record and the ASME/AWS records: both builders start from this
// object and merge their own fields into it. The WPQR record in main is built without it.
Json sketches() {
    // A parametric joint as the editor stores it: drawn by the joint engine, texts and all.
    return {{"joint_design_config",
             {{"mode", "parametric"}, {"design_type", "ButtWeld"}, {"component1_type", "Y"}, {"component2_type", "Y"}}},
            {"weld_sequence_config", {{"segments", segments()}}}};
}

// Runs 1-2 use process 141, 3-8 use 135 and 9-12 use 111. The run ranges of the fillers and gases
// below follow this split, so a change to procs must be carried over to them. Runs 9-12 have a
// filler but no gas entry.
Json en_iso_wps() {
    Json lagen = Json::array();
    const char* procs[] = {"141", "141", "135", "135", "135", "135", "135", "135", "111", "111", "111", "111"};
    for (int i = 0; i < 12; ++i)
        lagen.push_back({{"raupe", std::to_string(i + 1)}, {"prozess", procs[i]},
                         {"lagenart", i == 0 ? "Wurzellage" : "Fülllage"}, {"positionen", Json::array({"PA"})},
                         {"strom", "120-140"}, {"spannung", "22-24"}, {"stromart", "+DC"}, {"zusatzDurchmesser", "2,4"},
                         {"schweissgeschwindigkeit", "25-30"}, {"streckenenergie", "1,2"}});
    Json r = sketches();
    // update() adds these keys beside the sketch keys already in r; assigning the object would
    // drop the sketches.
    r.update(Json{{"id", 1}, {"wps_nr", "WPS-BENCH"}, {"titel", "Rohrleitung DN 150"}, {"status", "approved"},
                  {"grundwerkstoff_1", "S355J2"}, {"werkstoffdicke", "12"}, {"lagen", lagen},
                  {"schweisszusaetze", Json::array({Json{{"raupe", "1-2"}, {"bezeichnung", "ISO 636-A W3Si1"}},
                                                    Json{{"raupe", "3-8"}, {"bezeichnung", "ISO 14341-A G3Si1"}},
                                                    Json{{"raupe", "9-12"}, {"bezeichnung", "ISO 2560-A E 42 4 B 32 H5"}}})},
                  {"schutzgase", Json::array({Json{{"raupe", "1-2"}, {"bezeichnung", "ISO 14175 I1"}, {"durchfluss", "8-10"}},
                                              Json{{"raupe", "3-8"}, {"bezeichnung", "ISO 14175 M21"}, {"durchfluss", "12-15"}}})},
                  {"anzeige", {{"leereFelderAusblenden", true}}}});
    return r;
}

// One body serves both WPS and PQR: number_key decides whether the number is stored as wps_nr or
// pqr_nr. The test results are included either way, so a WPS record carries them as well.
Json procedure(const char* number_key, const char* number) {
    Json r = sketches();
    Json procs = Json::array();
    for (const char* p : {"GTAW", "SMAW"})
        procs.push_back({{"process", p}, {"type", "Manual"},
                         {"filler_metals", {{"sfa", "5.18"}, {"aws_class", "ER70S-2"}, {"f_no", 6}, {"a_no", 1}}},
                         {"positions", {{"groove", "6G"}}}, {"gas", {{"shielding_gas", "Argon"}}},
                         {"electrical", {{"current", "DC"}, {"polarity", "DCEN"}}}, {"technique", {{"string_weave", "String"}}}});
    Json passes = Json::array();
    // Passes 1 and 2 are GTAW and 3 to 6 are SMAW, matching the two processes listed above.
    for (int i = 0; i < 6; ++i)
        passes.push_back({{"pass", std::to_string(i + 1)}, {"process", i < 2 ? "GTAW" : "SMAW"}, {"amps", "90-130"}});
    r.update(Json{{"id", 2}, {number_key, number}, {"status", "approved"}, {"company_name", "Acme"},
                  {"organization_name", "Acme"}, {"welding_processes", procs}, {"welding_parameters", passes},
                  {"base_metals_data", {{"spec_1", "SA-106"}, {"p_no_1", 1}}},
                  {"tensile_tests", Json::array({Json{{"specimen_no", "T-1"}, {"ultimate_stress", "512"}},
                                                 Json{{"specimen_no", "T-2"}, {"ultimate_stress", "508"}}})},
                  {"guided_bend_tests", Json::array({Json{{"type_figure", "Side bend"}, {"result", "Acceptable"}}})},
                  {"tests", Json::array({Json{{"type", "Side bend"}, {"result", "Acceptable"}}})}});
    return r;
}

// CPU time (user + system, with reaped children) of every process in the browser's process group.
double browser_cpu_ms(pid_t group) {
    // Without a browser process the result is 0, so a difference of two readings is 0 as well.
    if (group <= 0) return 0;
    // The kernel counts CPU time in clock ticks; at 100 ticks per second one tick is 10 ms. That
    // is coarse for a single PDF, which is why main measures across the whole warm loop.
    const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    std::error_code ec;
    // With the error code, a /proc that cannot be opened gives an empty range rather than an
    // exception, and the total stays 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Process entries are the ones whose names consist of digits alone; the rest of /proc is
        // passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and the read; its file then yields no line and it
        // is left out.
        if (!std::getline(in, line)) continue;
        // The command name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, as in "12 (a) b) S 1 12". Searching from the right finds the true end,
        // after which the fields can be split on spaces.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        if (pgrp != group) continue;
        std::string skip;
        // The eight skipped fields lie between the process group and utime. Skipping one too many
        // would read stime as utime and shift the other three as well.
        for (int i = 0; i < 8; ++i) fields >> skip;  // session .. cmajflt
        long utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> utime >> stime >> cutime >> cstime;
        // The children's times cover helpers that have ended and been waited for. Those no longer
        // have an entry of their own in /proc, so their time is not counted twice.
        total += static_cast<double>(utime + stime + cutime + cstime) * tick_ms;
    }
    return total;
}

// The name serves as the command-line selector, the row label and the PDF_OUT file name. Each call
// of print makes a new document.
struct Family {
    const char* name;
    std::function<PdfDocument()> print;
};

}  // namespace

// Each selected family is printed once for the first figure and then in the warm loop; the stage
// breakdown of one ASME WPS follows. The handler belongs to the whole function, so an exception
// from any step ends the run with status 1.
int main(int argc, char** argv) try {
    // Line buffering shows each family's row as soon as it is done, even when the output goes to a
    // pipe or a file, and keeps the finished rows if a later family fails.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    // Empty selects every family and the stages. The word stages matches no family name, so it
    // runs the breakdown alone; an unknown name prints the heading and nothing else.
    const std::string only = argc > 2 ? argv[2] : "";
    paths::set_base_dir(TAVRIN_SOURCE_ROOT);
    // Set before anything is printed, because the records from sketches() hold a design type and
    // component types for the joint, not a finished drawing.
    set_joint_svg_renderer(engine_joint_svg);
    CompanyPdfSettings company;
    company.company_name = "Bench GmbH";
    const Json wps = en_iso_wps();
    const Json wpqr = {{"id", 3}, {"wpqr_nr", "Q-BENCH"}, {"standard", "EN ISO 15614-1"}, {"material_thickness_max", "24"}};
    const Json asme_wps = procedure("wps_nr", "AW-1"), asme_pqr = procedure("pqr_nr", "AP-1");
    // Each print is another document of its family (its own number, so its own title), as a
    // server prints them one after another.
    int serial = 0;
    // Works on a copy, so the base records stay unchanged, and the copying counts towards the
    // measured print. The counter is shared by the families: with 20 warm runs the first family
    // uses WPS-BENCH-1 to WPS-BENCH-21 and the next starts at Q-BENCH-22.
    auto numbered = [&serial](Json record, const char* key) {
        record[key] = record.value(key, std::string()) + "-" + std::to_string(++serial);
        return record;
    };
    // The functions hold references to main's records, settings and counter, so the list must not
    // outlive them. The AWS entries reuse the ASME records, and differences between those rows
    // come from the print function and not from the data.
    const std::vector<Family> families = {
        {"en_iso_wps", [&] { return print_wps_pdf(numbered(wps, "wps_nr"), "en", company); }},
        {"wpqr", [&] { return print_wpqr_pdf(numbered(wpqr, "wpqr_nr"), std::optional<Json>{}, "en", company); }},
        {"asme_wps", [&] { return print_asme_wps_pdf(numbered(asme_wps, "wps_nr"), "en", company); }},
        {"asme_pqr", [&] { return print_asme_pqr_pdf(numbered(asme_pqr, "pqr_nr"), "en", company); }},
        {"aws_wps", [&] { return print_aws_wps_pdf(numbered(asme_wps, "wps_nr"), "en", company); }},
        {"aws_pqr", [&] { return print_aws_pqr_pdf(numbered(asme_pqr, "pqr_nr"), "en", company); }},
    };
    std::printf("warm p50 per PDF; browser = load + fonts + print (p50 each); cpu = CPU time of the browser's\n"
                "processes per PDF (less sensitive to a busy machine than wall time)\n");
    for (const auto& f : families) {
        if (!only.empty() && only != f.name) continue;
        // The first family run may include the browser's start in this figure; later families find
        // the browser already running.
        auto t0 = Clock::now();
        PdfDocument doc = f.print();
        const double cold = ms_since(t0);
        std::vector<double> warm, load, fonts, print;
        int kept = 0;
        // Asked for after the first print, so that a browser started by it can be found. The pid
        // is then used as a process group id, which relies on the browser leading its own group.
        const pid_t browser = default_renderer().browser_pid();
        // Read after the first print, so the cost of starting up stays out of the CPU figure.
        const double cpu0 = browser_cpu_ms(browser);
        for (int i = 0; i < iterations; ++i) {
            t0 = Clock::now();
            doc = f.print();
            warm.push_back(ms_since(t0));
            // Read after the clock has stopped and before the next print, so the split belongs to
            // the document just timed.
            const RenderTimings t = last_render_timings();
            load.push_back(t.load_ms);
            fonts.push_back(t.fonts_ms);
            print.push_back(t.print_ms);
            kept += t.kept_head ? 1 : 0;
        }
        // A mean over the warm runs, unlike the medians beside it: 1200 ms across 20 runs are
        // shown as 60 ms.
        const double cpu = (browser_cpu_ms(browser) - cpu0) / iterations;
        // PDF_OUT=<folder> keeps each family's PDF (and the stages' ASME WPS HTML), to look at what was timed.
        if (const char* out = std::getenv("PDF_OUT"))
            std::ofstream(std::string(out) + "/" + f.name + ".pdf", std::ios::binary) << doc.bytes;
        // Page count and size come from the last warm print. The medians of load, fonts and print
        // are each taken separately, so they need not add up to the warm p50, which also covers
        // the work outside the browser.
        std::printf("%-11s %d pages, %6zu bytes: first %6.1f ms, warm p50 %6.1f ms, p99 %6.1f ms (%d runs); "
                    "load %5.1f, fonts %4.1f, print %5.1f ms (head kept %d of %d); cpu %5.1f ms\n",
                    f.name, pdf_page_count(doc.bytes), doc.bytes.size(), cold, percentile(warm, 0.5),
                    percentile(warm, 0.99), iterations, percentile(load, 0.5), percentile(fonts, 0.5),
                    percentile(print, 0.5), kept, iterations, cpu);
    }

    // Where the time of one ASME WPS goes: template to HTML, browser, document information.
    if (only.empty() || only == "stages") {
        // The stages are called directly and not through the print functions, and with stages
        // selected no family has run before, so the module has to be set up here.
        ensure_pdf_module();
        SketchPair sk = procedure_sketches(asme_wps, "ASME WPS");
        // The context is built once, ahead of the loop, so its cost appears in none of the four
        // stages. It keeps these first sketches; the ones drawn again in the loop are there to be
        // timed.
        Json ctx = procedure_pdf_context(ProcedureKind::AsmeWps, asme_wps, "en", std::nullopt, sk.joint_svg,
                                          sk.sequence_svg, "mm", "\u00b0C");
        std::vector<double> sketch_ms, html_ms, browser_ms, info_ms;
        std::string html, pdf;
        // The clock is restarted before each stage, so storing a sample is not charged to the next
        // one. From the template on, each stage works on the output of the one before.
        for (int i = 0; i < iterations; ++i) {
            auto t0 = Clock::now();
            sk = procedure_sketches(asme_wps, "ASME WPS");
            sketch_ms.push_back(ms_since(t0));
            t0 = Clock::now();
            html = render_template_html("asme_wps_pdf.html", ctx);
            html_ms.push_back(ms_since(t0));
            t0 = Clock::now();
            pdf = render_pdf(html);
            browser_ms.push_back(ms_since(t0));
            t0 = Clock::now();
            // The number stays AW-1 in every run, so the browser gets the same document each time,
            // while the families above print a new number each time.
            pdf = set_pdf_author_subject(pdf, "Bench GmbH", "ASME WPS AW-1");
            info_ms.push_back(ms_since(t0));
        }
        if (const char* out = std::getenv("PDF_OUT")) std::ofstream(std::string(out) + "/asme_wps.html") << html;
        std::printf("asme_wps stages (p50): sketches %.1f ms, template %.1f ms (%zu bytes of HTML), browser %.1f ms, "
                    "document information %.1f ms\n",
                    percentile(sketch_ms, 0.5), percentile(html_ms, 0.5), html.size(), percentile(browser_ms, 0.5),
                    percentile(info_ms, 0.5));
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "procedure_pdf_bench: %s\n", e.what());
    return 1;
}
