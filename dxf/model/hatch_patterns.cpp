/*
 * Looks up one of the built-in ANSI patterns and returns its line definitions turned, scaled and
 * converted to drawing units. The table is built once on the first call and then only read. Each
 * entry gives a line's angle, base point, spacing and dashes in inches, and every call computes a
 * fresh result from it, so callers own what they get.
 */
#include "dxf/model/hatch_patterns.hpp"

#include <cctype>
#include <cmath>
#include <cstddef>

namespace dxf {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

struct PatLine {
    double angle;
    double base_x, base_y;
    double dx, dy;  // offset of the next line: dx along the line, dy across it
    std::vector<double> dashes;
};

struct NamedPattern {
    const char* name;
    std::vector<PatLine> lines;  // in inches, as the pattern files define them
};

// The function-local static is built on first use and outlives every call, so pointers into it
// stay valid.
const std::vector<NamedPattern>& ansi_patterns() {
    static const std::vector<NamedPattern> patterns = {
        {"ANSI31", {{45, 0, 0, 0, 0.125, {}}}},
        {"ANSI32", {{45, 0, 0, 0, 0.375, {}}, {45, 0.176776695, 0, 0, 0.375, {}}}},
        {"ANSI33", {{45, 0, 0, 0, 0.25, {}}, {45, 0.176776695, 0, 0, 0.25, {0.125, -0.0625}}}},
        {"ANSI34",
         {{45, 0, 0, 0, 0.75, {}},
          {45, 0.176776695, 0, 0, 0.75, {}},
          {45, 0.353553391, 0, 0, 0.75, {}},
          {45, 0.530330086, 0, 0, 0.75, {}}}},
        {"ANSI35", {{45, 0, 0, 0, 0.25, {}}, {45, 0.176776695, 0, 0, 0.25, {0.3125, -0.0625, 0, -0.0625}}}},
        {"ANSI36", {{45, 0, 0, 0.21875, 0.125, {0.3125, -0.0625, 0, -0.0625}}}},
        {"ANSI37", {{45, 0, 0, 0, 0.125, {}}, {135, 0, 0, 0, 0.125, {}}}},
        {"ANSI38", {{45, 0, 0, 0, 0.125, {}}, {135, 0, 0, 0.25, 0.125, {0.3125, -0.1875}}}},
    };
    return patterns;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter because toupper is undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

std::vector<HatchPatternLine> standard_pattern(std::string_view name, double angle, double scale, bool metric) {
    const NamedPattern* named = nullptr;
    for (const auto& p : ansi_patterns())
        if (iequals(p.name, name)) named = &p;
    if (!named) return {};
    const double unit = metric ? 25.4 : 1.0;
    // One factor covers unit and scale: 0.125 inch at scale 2 in a metric drawing becomes 0.125 *
    // 25.4 * 2 = 6.35. A zero, negative or non-finite scale counts as 1.
    const double k = unit * (scale > 0 && std::isfinite(scale) ? scale : 1.0);
    const double rot = std::isfinite(angle) ? std::fmod(angle, 360.0) : 0.0;
    std::vector<HatchPatternLine> out;
    for (const auto& l : named->lines) {
        HatchPatternLine line;
        line.angle = l.angle + rot;
        const double a = line.angle * kDeg, r = rot * kDeg;
        // The base point turns by the hatch rotation alone, while the offset below turns by the
        // line's full angle: at 45 degrees, dx 0 and dy 0.125 give about (-0.088, 0.088).
        line.base = {k * (l.base_x * std::cos(r) - l.base_y * std::sin(r)),
                     k * (l.base_x * std::sin(r) + l.base_y * std::cos(r))};
        // The offset is given in the line's own axes; the file stores it in the hatch's.
        line.offset = {k * (l.dx * std::cos(a) - l.dy * std::sin(a)), k * (l.dx * std::sin(a) + l.dy * std::cos(a))};
        for (double d : l.dashes) line.dashes.push_back(d * k);
        out.push_back(std::move(line));
    }
    return out;
}


}  // namespace dxf
