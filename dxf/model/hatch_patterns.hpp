#pragma once
// Standard hatch patterns known by name: the ANSI31 family, which weld sections are hatched
// with, for files that name a pattern without its definition lines.
#include <string_view>
#include <vector>

#include "dxf/model/entities.hpp"

namespace dxf {

// The definition lines of a named pattern rotated by `angle` (degrees) and scaled, in inches or,
// for a metric drawing, in millimetres (the inch values times 25.4). Empty for unknown names.
std::vector<HatchPatternLine> standard_pattern(std::string_view name, double angle, double scale, bool metric);

}  // namespace dxf
