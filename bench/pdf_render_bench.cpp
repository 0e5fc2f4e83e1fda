// Timing of the PDF path: template rendering of a WPS-sized document and HTML -> PDF through the
// warm browser. Prints the cold first render (browser start included) and warm p50/p99.
//   pdf_render_bench [warm-iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/templating/template.hpp"

using namespace tavrin::pdf;
using templating::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Fractional milliseconds, so a template run well under one millisecond still gives a usable
// sample. The steady clock does not jump when the system time is set.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes the samples by value and sorts the copy, so the caller can ask the same vector for several
// percentiles. The rank is rounded to the nearest index: 50 samples at p 0.5 give 24.5 + 0.5 = 25,
// and at p 0.99 give 49.01, so v[49], the slowest run. The vector must not be empty, because
// size() - 1 would wrap around; main takes at least five samples.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A joint sketch the size the sketch renderer writes: a few hundred filled outline paths.
std::string sketch_svg(int seed) {
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"85mm\" height=\"55mm\" viewBox=\"0 0 200 130\">";
    for (int i = 0; i < 300; ++i) {
        // The two multipliers scatter the squares while keeping the output the same on every run:
        // with seed 1, i = 10 lands at x = 371 % 190 = 181, y = 531 % 120 = 51. The moduli leave
        // room for the 5-unit square inside the 200 by 130 view box, at most 194 and 124.
        int x = (i * 37 + seed) % 190, y = (i * 53 + seed) % 120;
        s += "<path class=\"C" + std::to_string(i % 4) + "\" d=\"M" + std::to_string(x) + " " + std::to_string(y) +
             " l5 0 l0 5 l-5 0 z\" fill=\"#333\"/>";
    }
    s += "<text x=\"10\" y=\"125\" font-size=\"8\">Sketch " + std::to_string(seed) + "</text></svg>";
    return s;
}

// Everything up to the closing delimiter is template text, so a note written inside would be
// rendered too. It exercises nested loops, a for-else, inline conditions, default filters and
// rowspans, and the forced break before page2 gives the page counter more than one page to count.
const char* kTemplate = R"(<!doctype html><html><head><meta charset="utf-8"><style>
@page { size: A4; margin: 18mm 12mm 15mm 12mm;
  @top-left { content: "{{ wps.wps_nr }}"; font-size: 8pt; }
  @top-right { content: counter(page) " / " counter(pages); font-size: 8pt; } }
body { font-family: sans-serif; font-size: 8pt; }
table { border-collapse: collapse; width: 100%; margin-bottom: 4mm; }
td, th { border: 0.3pt solid #999; padding: 1mm; }
.badge { background: {{ status_color }}; color: white; padding: 1mm 2mm; }
.sketch { width: 85mm; height: 55mm; display: inline-block; }
.page2 { page-break-before: always; }
</style></head><body>
<h1 style="font-size: {{ titel_font_size }}">{{ wps.titel }} <span class="badge">{{ status_label }}</span></h1>
<table>{% for k, v in wps.kopf.items() %}<tr><th>{{ t.doc.kopf[k]|default(k) }}</th><td>{{ v|default('—', true) }}</td></tr>{% endfor %}</table>
<div class="sketch">{{ joint_svg }}</div><div class="sketch">{{ sequence_svg }}</div>
<table><tr><th>{{ t.doc.lagen.raupe }}</th><th>{{ t.doc.lagen.prozess }}</th><th>{{ t.doc.lagen.strom }}</th>
{% if show_electrical %}<th>{{ t.doc.lagen.spannung }}</th>{% endif %}<th>{{ t.doc.lagen.speed }}</th></tr>
{% for l in wps.lagen %}<tr class="{{ 'odd' if loop.index is odd else 'even' }}"><td>{{ l.raupe }}</td><td>{{ l.prozess }}</td>
<td>{{ l.strom }}{% for r in l._strom_nested %}<br>{{ r.label }}: {{ r.value }}{% endfor %}</td>
{% if show_electrical %}<td>{{ l.spannung|default('-') }}</td>{% endif %}<td>{{ l.schweissgeschwindigkeit }} {{ length_unit }}/min</td></tr>
{% else %}<tr><td colspan="5">—</td></tr>{% endfor %}</table>
<div class="page2"><h2>{{ t.doc.weitereInfos.title }}</h2>
<table>{% for row in further_info_rows %}<tr>{% if row.is_first %}<td rowspan="{{ row.param_count }}">{{ row.lage.raupe }}</td>{% endif %}
<td>{{ row.param_label }}</td><td>{{ row.param_value }}</td>{% if row.is_first %}<td rowspan="{{ row.param_count }}">{{ row.pendelart }}</td>{% endif %}</tr>{% endfor %}</table>
<p>{{ wps.bemerkung }}</p></div>
</body></html>)";

// Builds the data once for all runs. Its keys must match the names kTemplate reads. The title and
// the remark deliberately hold characters that are special in HTML, such as < and &, and are
// passed as plain strings.
Value context() {
    Value wps = Value::object();
    wps["wps_nr"] = "WPS-2024/017";
    wps["titel"] = "Stumpfnaht BW P FW 10 mm <S355>";
    Value kopf = Value::object();
    // Fields 0, 5 and 10 stay empty, so the head table also goes through its default('—', true)
    // branch.
    for (int i = 0; i < 12; ++i) kopf["feld" + std::to_string(i)] = i % 5 ? "Wert " + std::to_string(i) : "";
    wps["kopf"] = kopf;
    Value lagen = Value::array();
    // Even indexes get process 135 and odd ones 141, with the current rising from 90 to 160. Each
    // run carries two nested current entries, which the template's inner loop prints below the
    // main value.
    for (int i = 0; i < 8; ++i)
        lagen.push_back({{"raupe", std::to_string(i + 1)},
                         {"prozess", i % 2 ? "141" : "135"},
                         {"strom", 90 + i * 10},
                         {"spannung", 20 + i},
                         {"schweissgeschwindigkeit", 15.5},
                         {"_strom_nested", Value::array({{{"label", "Startstrom"}, {"value", "40"}}, {{"label", "Endstrom"}, {"value", "20"}}})}});
    wps["lagen"] = lagen;
    wps["bemerkung"] = "Vorwärmen auf 100 °C & Zwischenlagentemperatur < 250 °C";
    Value rows = Value::array();
    // Gives 24 rows in groups of three. Only the first row of a group has is_first set, and its
    // param_count of 3 becomes the rowspan, so the count must equal the inner loop's bound or the
    // table columns shift.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k)
            rows.push_back({{"is_first", k == 0}, {"param_count", 3}, {"lage", {{"raupe", std::to_string(i + 1)}}},
                            {"param_label", "Parameter " + std::to_string(k)}, {"param_value", std::to_string(k * 1.5)},
                            {"pendelart", k == 0 ? "Strichraupe" : ""}});
    Value t = {{"doc", {{"lagen", {{"raupe", "Raupe"}, {"prozess", "Prozess"}, {"strom", "Strom"}, {"spannung", "Spannung"}, {"speed", "Geschw."}}},
                        {"weitereInfos", {{"title", "Weitere Informationen"}}},
                        {"kopf", Value::object()}}}};
    // Forty labels for twelve used fields: each label lookup in the head table succeeds, in a
    // table larger than the document needs.
    for (int i = 0; i < 40; ++i) t["doc"]["kopf"]["feld" + std::to_string(i)] = "Feld " + std::to_string(i);
    Value ctx = {{"wps", wps}, {"t", t}, {"status_color", "#16a34a"}, {"status_label", "Freigegeben"},
                 {"titel_font_size", "9pt"}, {"show_electrical", true}, {"further_info_rows", rows}, {"length_unit", "mm"}};
    // The sketches are wrapped as markup because they are finished SVG to be placed in the page as
    // elements, unlike the plain strings above. The two seeds make the drawings differ.
    ctx["joint_svg"] = templating::markup(sketch_svg(1));
    ctx["sequence_svg"] = templating::markup(sketch_svg(2));
    return ctx;
}

}  // namespace

int main(int argc, char** argv) try {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Text that is not a number makes atoi return 0, which the lower bound raises to 5, so the
    // percentiles always have samples.
    int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 50;
    // Constructed once ahead of the loops, so the template figures cover render() alone.
    templating::Template tmpl("bench_wps.html", kTemplate);
    Value ctx = context();

    std::vector<double> tpl_ms;
    std::string html;
    // The html of the last pass is kept and becomes the input of the cold render below.
    for (int i = 0; i < 2000; ++i) {
        auto t0 = Clock::now();
        html = tmpl.render(ctx);
        tpl_ms.push_back(ms_since(t0));
    }
    std::printf("template: %zu bytes of HTML, p50 %.3f ms, p99 %.3f ms\n", html.size(), percentile(tpl_ms, 0.5),
                percentile(tpl_ms, 0.99));

    // The renderer is constructed before the clock starts, so the cold figure covers just the
    // first render_pdf call, on HTML that is already rendered.
    Renderer renderer;
    auto t0 = Clock::now();
    std::string pdf = renderer.render_pdf(html);
    double cold = ms_since(t0);
    std::printf("render: cold %.1f ms (browser start included), %d pages, %zu bytes\n", cold, pdf_page_count(pdf), pdf.size());

    std::vector<double> warm;
    for (int i = 0; i < iterations; ++i) {
        t0 = Clock::now();
        // A warm sample includes rendering the template again, unlike the cold one. The template
        // p50 printed above tells how much of it that is.
        pdf = renderer.render_pdf(tmpl.render(ctx));
        warm.push_back(ms_since(t0));
    }
    std::printf("render: warm p50 %.1f ms, p99 %.1f ms over %d runs\n", percentile(warm, 0.5), percentile(warm, 0.99), iterations);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "pdf_render_bench: %s\n", e.what());
    return 1;
}
