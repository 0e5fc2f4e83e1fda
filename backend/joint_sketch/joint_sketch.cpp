/*
 * Builds joint drawings from query parameters, renders DXF documents to SVG and imports uploaded
 * drawings. For a generated sketch, collect_params gives the query texts their types,
 * build_joint_doc checks the design and makes the DXF document, and render_joint_svg turns that
 * into SVG. import_drawing sends an uploaded DXF through the same renderer and wraps a picture in
 * a data URL. The flag g_fonts_done is shared by all calls and lets the font registration run once
 * per process.
 */
#include "backend/joint_sketch/joint_sketch.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"
#include "backend/http/errors.hpp"
#include "dxf/render/font.hpp"
#include "dxf/io/reader.hpp"
#include "dxf/render/svg.hpp"
#include "joint_design_engine/engine.hpp"

namespace tavrin::joint_sketch {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return tavrin::log::get("tavrin.joint_sketch"); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Changes doc in place: each text style is pointed at the font file that ensure_fonts looks for,
// whatever font the drawing named.
void set_font_on_styles(dxf::Document& doc) {
    for (auto& style : doc.text_styles) {
        try {
            style.font = "DejaVuSans.ttf";
        } catch (const std::exception&) {
            // A style that refuses the change keeps its font.
        }
    }
}

// Removes the first ` width="…" height="…"` pair (blanks before each attribute).
void remove_first_size_pair(std::string& svg) {
    std::size_t pos = 0;
    while ((pos = svg.find("width=\"", pos)) != std::string::npos) {
        std::size_t b = pos;
        while (b > 0 && is_blank(svg[b - 1])) --b;
        // This passes over longer names such as stroke-width="2", where a hyphen and not a blank
        // comes before the match.
        if (b == pos) {  // no blank before the attribute
            pos += 7;
            continue;
        }
        std::size_t wend = svg.find('"', pos + 7);
        if (wend == std::string::npos) return;
        std::size_t h = wend + 1;
        std::size_t hb = h;
        while (h < svg.size() && is_blank(svg[h])) ++h;
        // A width not directly followed by a height belongs to no pair, so the search goes on
        // behind its closing quote.
        if (h == hb || svg.compare(h, 8, "height=\"") != 0) {
            pos = wend + 1;
            continue;
        }
        std::size_t hend = svg.find('"', h + 8);
        if (hend == std::string::npos) return;
        // The erased part starts at the blanks before width and ends with the closing quote of
        // height: `<svg width="80" height="60" viewBox=` becomes `<svg viewBox=`.
        svg.erase(b, hend + 1 - b);
        return;
    }
}

// Removes the first <rect …> element whose fill is "#FFFFFF" (the page background).
void remove_background_rect(std::string& svg) {
    std::size_t pos = 0;
    while ((pos = svg.find("<rect", pos)) != std::string::npos) {
        std::size_t end = svg.find('>', pos);
        if (end == std::string::npos) return;
        std::string_view tag(svg.data() + pos, end + 1 - pos);
        // The colour has to match options.background in render_joint_svg letter for letter, or the
        // background stays in the picture.
        if (tag.find("fill=\"#FFFFFF\"") != std::string_view::npos) {
            std::size_t stop = end + 1;
            // A tag that does not end in "/>" has a separate closing tag, which must go too or the
            // SVG is no longer well-formed.
            if (tag.size() < 2 || tag[tag.size() - 2] != '/') {
                std::size_t close = svg.find("</rect>", stop);
                if (close != std::string::npos) stop = close + 7;
            }
            svg.erase(pos, stop - pos);
            return;
        }
        pos = end;
    }
}

// The padded box rounded outward on a grid fine enough for the drawing: whole units from 100
// units across, a decimal more for every tenfold smaller drawing, so that a drawing in metres or
// inches keeps its shape and nothing is cut off at the edges.
std::string outward_box(double x, double y, double w, double h) {
    // The larger side sets the grid: 250 units give 0 decimals, 5 give 2 and 0.5 give 3. The clamp
    // keeps large drawings at 0 and tiny ones at 9, and an empty box skips the logarithm of zero.
    const double span = std::max(w, h);
    int decimals = 0;
    if (span > 0) decimals = std::clamp(2 - static_cast<int>(std::floor(std::log10(span))), 0, 9);
    const double step = std::pow(10.0, -decimals);
    // Edges are counted in whole grid steps. With x 0.123, a width of 5 as the larger side and
    // step 0.01, x0 is 12 and x1 is 513, which prints as start 0.12 and width 5.01.
    const double x0 = std::floor(x / step), y0 = std::floor(y / step);
    const double x1 = std::ceil((x + w) / step), y1 = std::ceil((y + h) / step);
    auto text = [&](double units) {
        std::string out = fmt::format("{:.{}f}", units * step, decimals);
        // Zeros are stripped only behind a decimal point; without this test "100" would shrink to
        // "1".
        if (out.find('.') != std::string::npos) {
            while (out.back() == '0') out.pop_back();
            if (out.back() == '.') out.pop_back();
        }
        // A tiny negative or negative zero value prints as "-0".
        if (out == "-0") out = "0";
        return out;
    };
    // The size is the difference of the rounded edges, not the rounded size, so the right and
    // bottom edges still cover the drawing.
    return text(x0) + " " + text(y0) + " " + text(x1 - x0) + " " + text(y1 - y0);
}

// Widens the first viewBox by 5% of its larger side all round. "0 0 200 100" has a padding of 10
// and becomes "-10 -10 220 120". A value that is not four plain finite numbers is left as it was.
void pad_viewbox(std::string& svg) {
    const std::string key = "viewBox=\"";
    std::size_t pos = svg.find(key);
    if (pos == std::string::npos) return;
    std::size_t vb = pos + key.size();
    std::size_t end = svg.find('"', vb);
    if (end == std::string::npos) return;
    std::string_view value(svg.data() + vb, end - vb);
    std::vector<double> nums;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (is_blank(value[i]) || value[i] == ',')) ++i;
        if (i >= value.size()) break;
        std::size_t j = i;
        while (j < value.size() && !is_blank(value[j]) && value[j] != ',') ++j;
        std::string_view part = value.substr(i, j - i);
        // from_chars takes no leading plus.
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        double d = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), d);
        if (ec != std::errc() || p != part.data() + part.size()) return;  // not a plain viewBox
        nums.push_back(d);
        i = j;
    }
    if (nums.size() != 4) return;
    for (double n : nums)
        if (!std::isfinite(n) || std::abs(n) > 1e15) return;  // nothing sensible to pad
    const double p = std::max(nums[2], nums[3]) * 0.05;
    svg.replace(vb, end - vb, outward_box(nums[0] - p, nums[1] - p, nums[2] + 2 * p, nums[3] + 2 * p));
}

// Goes from false to true once and is never reset, so a failed registration is not tried again
// before a restart.
std::atomic<bool> g_fonts_done{false};

}  // namespace

const char* const EMPTY_DXF_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">"
    "<text x=\"50\" y=\"50\" text-anchor=\"middle\" font-size=\"8\" fill=\"#999\">Empty DXF</text></svg>";

// Keeps both forms of a range: the midpoint to calculate with and the trimmed text as the user
// wrote it.
std::optional<ParsedRange> parse_range(std::string_view value) {
    auto range = core::parse_range(value);
    if (!range) return std::nullopt;
    return ParsedRange{range->midpoint(), core::trim(value)};
}

std::optional<double> parse_number(std::string_view value) {
    std::string text = core::trim(value);
    // A decimal comma is read as a point, so "3,5" gives 3.5. "1,234.5" turns into "1.234.5" and
    // is refused below, because from_chars stops at the second point.
    for (auto& c : text)
        if (c == ',') c = '.';
    std::string_view t = text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    // "inf" and "nan" would reach the geometry as numbers; as texts they fail cleanly.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Each text is tried as a range, then as a number, and is kept as text when both fail. Keys in
// _KNOWN_KEYS are left out of the result.
joint::ParamMap collect_params(const std::vector<std::pair<std::string, std::string>>& items) {
    joint::ParamMap params;
    for (const auto& [key, value] : items) {
        bool known = false;
        for (auto k : _KNOWN_KEYS)
            if (key == k) known = true;
        if (known) continue;
        if (auto range = parse_range(value)) {
            params.set(key, range->midpoint);
            // A range fills two entries: for a key "gap" the midpoint goes under "gap" and the
            // written form under "gap_text".
            params.set(key + "_text", range->text);
        } else if (auto number = parse_number(value)) {
            params.set(key, *number);
        } else {
            params.set(key, value);
        }
    }
    return params;
}

void ensure_fonts() {
    // Set before the attempt: a failing registration is logged once, not on every request.
    if (g_fonts_done.exchange(true)) return;
    auto log = logger();
    try {
        const fs::path dir = paths::fonts_dir();
        // Passing ec makes the two path checks answer false on an error instead of throwing.
        std::error_code ec;
        if (fs::is_directory(dir, ec)) {
            dxf::font::FontManager::instance().scan(dir);
            log->info("Joint SVG: bundled font registered from {}", dir.string());
        } else {
            log->warn("Bundled fonts dir not found: {} \xE2\x80\x94 using system fonts", dir.string());
        }
        const fs::path font = dir / "DejaVuSans.ttf";
        if (!fs::exists(font, ec)) {
            log->warn("FONT SELFTEST: {} missing", font.string());
        } else {
            // The self-test has its own try so that its failure is logged as such; it does not
            // undo the scan above.
            try {
                auto r = dxf::font::self_test(font);
                log->info("FONT SELFTEST OK: glyph '{}' of {} ({} glyphs), {} drawing operations", r.glyph_name,
                          font.filename().string(), r.glyph_count, r.operations);
            } catch (const std::exception& e) {
                log->warn("FONT SELFTEST FAILED for {}\n{}", font.filename().string(), e.what());
            }
        }
    } catch (const std::exception& e) {
        log->warn("Could not register bundled fonts for DXF rendering\n{}", e.what());
    }
}

// Without width and height the SVG takes its size from where it is shown, and its shape from the
// viewBox padded here.
std::string postprocess_svg(std::string svg) {
    remove_first_size_pair(svg);
    remove_background_rect(svg);
    pad_viewbox(svg);
    return svg;
}

// Changes the fonts in doc. The fonts are registered before anything is rendered, and a failure
// there is logged but does not stop the drawing.
std::string render_joint_svg(dxf::Document& doc) {
    ensure_fonts();
    try {
        set_font_on_styles(doc);
    } catch (const std::exception&) {
        logger()->warn("Could not force bundled font on text styles");
    }
    // With nothing to draw, the placeholder is returned as it stands, without postprocessing.
    if (doc.modelspace().empty()) return EMPTY_DXF_SVG;
    dxf::svg::RenderOptions options;
    options.background = "#FFFFFF";
    options.page_width = 0;
    options.page_height = 0;
    // Sketches are shown in boxes of about this size (the PDFs print them 85 mm wide): line
    // weights keep their share of the picture whatever the drawing's units and size.
    options.print_size = 85.0;
    return postprocess_svg(dxf::svg::render_modelspace(doc, options));
}

namespace {

// The query key that set parameter `name` of component `number`: the shared key wins over the
// prefixed one (it is applied last), angles arrive with "_deg".
std::string query_key_of(const joint::ParamMap& params, int number, std::string_view name) {
    // For component 2 and the name "angle" the keys are tried as angle, angle_deg, c2_angle,
    // c2_angle_deg, and then thickness and c2_thickness.
    const std::string n(name), prefixed = fmt::format("c{}_{}", number, name);
    for (const std::string& key : {n, n + "_deg", prefixed, prefixed + "_deg"})
        if (params.contains(key)) return key;
    // A default that no longer fits: the thickness given for the plate is what broke it.
    for (const std::string& key : {std::string("thickness"), fmt::format("c{}_thickness", number)})
        if (params.contains(key)) return key;
    // No key was given at all; the caller then finds no value for this name and reports the input
    // as null.
    return n;
}

}  // namespace

// Creates the design and asks both components whether they can be drawn. Faults are collected
// first, so one ValidationError names those of both components; a design is returned only when
// there are none.
std::unique_ptr<joint::DesignBase> configure_drawable(std::string_view design_type, std::string_view component1,
                                                      std::string_view component2, const joint::ParamMap& params) {
    auto design = joint::create_configured_design(design_type, component1, component2, params);
    http::ValidationError errors;
    int number = 0;
    for (const joint::ComponentBase* c : {design->component1(), design->component2()}) {
        // Counted before the null check, so the second component stays number 2 even when the
        // first is absent.
        ++number;
        if (c == nullptr) continue;
        const char* bad = c->invalid_parameter();
        if (bad == nullptr) continue;
        const std::string key = query_key_of(params, number, bad);
        nlohmann::ordered_json input = nullptr;
        if (const joint::ParamValue* v = params.find(key))
            input = std::holds_alternative<double>(*v) ? nlohmann::ordered_json(std::get<double>(*v))
                                                       : nlohmann::ordered_json(std::get<std::string>(*v));
        errors.add("value_error", nlohmann::ordered_json::array({"query", key}),
                   fmt::format("Value error, {} cannot be drawn: component {} ({}) has no valid outline with it", key,
                               number, c->name()),
                   std::move(input));
    }
    if (!errors.empty()) throw errors;
    return design;
}

// Faults in the parameters leave configure_drawable as a ValidationError, outside the try, and are
// not retried.
dxf::Document build_joint_doc(std::string_view design_type, std::string_view component1,
                              std::string_view component2, const joint::ParamMap& params,
                              bool display_dimensions) {
    auto design = configure_drawable(design_type, component1, component2, params);
    try {
        return joint::create_dxf_document(*design, display_dimensions);
    } catch (const dxf::DivisionByZero&) {
        // Only the dimensions can be given up. When they were not asked for, a second attempt
        // would repeat the first, so the error goes to the caller.
        if (!display_dimensions) throw;
        return joint::create_dxf_document(*design, false);
    }
}

// Taken from the DXF reader's default limits, so there is no second number here to keep in step.
std::size_t max_import_bytes() { return dxf::ReadLimits{}.max_bytes; }

// The file name's extension alone picks the path: a DXF is parsed and rendered, a picture is
// passed on undecoded. Unsupported extensions and DXF files that cannot be read or drawn end as
// HttpError 400.
nlohmann::ordered_json import_drawing(std::string_view filename, std::string_view bytes) {
    std::string ext;
    if (!filename.empty()) {
        // Without a dot the whole name counts as the extension, so a file called "DXF" is read as
        // one. An empty name leaves ext empty and ends at the unsupported format error.
        std::size_t dot = filename.rfind('.');
        ext = std::string(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == "dxf") {
        std::optional<dxf::Document> doc;
        try {
            // Bytes that are not valid UTF-8 are taken as Latin-1, in which every byte is a
            // character, so the conversion has a result for any input.
            if (dxf::is_valid_utf8(bytes)) doc.emplace(dxf::read(bytes));
            else doc.emplace(dxf::read(dxf::latin1_to_utf8(bytes)));
        } catch (const dxf::StructureError&) {
            // Only a structural fault gets a second attempt with the recovering reader, which
            // receives the bytes as uploaded, not the converted text.
            try {
                doc.emplace(dxf::read_recover(bytes));
            } catch (const std::exception& e) {
                throw http::HttpError(400, fmt::format("Failed to read DXF (recover): {}", e.what()));
            }
        } catch (const std::exception& e) {
            throw http::HttpError(400, fmt::format("Failed to read DXF: {}", e.what()));
        }
        std::string svg;
        try {
            svg = render_joint_svg(*doc);
        } catch (const std::exception& e) {
            throw http::HttpError(400, fmt::format("Failed to render DXF: {}", e.what()));
        }
        nlohmann::ordered_json out;
        out["svg"] = std::move(svg);
        // The upload itself is returned, not the document whose fonts render_joint_svg has
        // changed.
        out["base64_data"] = core::base64_encode(bytes);
        out["mode"] = "custom_dxf";
        return out;
    }
    if (ext == "bmp" || ext == "png" || ext == "jpg" || ext == "jpeg") {
        // "jpg" is the one extension here that differs from its MIME subtype, so "photo.JPG" gives
        // "data:image/jpeg;base64,…".
        std::string mime = ext == "jpg" ? "image/jpeg" : "image/" + ext;
        nlohmann::ordered_json out;
        out["image_data_url"] = "data:" + mime + ";base64," + core::base64_encode(bytes);
        out["mode"] = "custom_image";
        return out;
    }
    throw http::HttpError(400, fmt::format("Unsupported file format: .{}. Use DXF, BMP, PNG, or JPG.", ext));
}

// Lists the component pairs each design type allows. The types keep the order of ALL_DESIGN_TYPES,
// because ordered_json preserves insertion order.
nlohmann::ordered_json joint_meta() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto type : joint::ALL_DESIGN_TYPES) {
        auto design = joint::create_design(type);
        // Starts as an array so that a type without combinations gives [] and not null.
        nlohmann::ordered_json combos = nlohmann::ordered_json::array();
        for (const auto& [a, b] : design->possible_combinations())
            combos.push_back({std::string(joint::to_string(a)), std::string(joint::to_string(b))});
        out[std::string(joint::to_string(type))] = {{"combinations", combos}};
    }
    return out;
}

}  // namespace tavrin::joint_sketch
