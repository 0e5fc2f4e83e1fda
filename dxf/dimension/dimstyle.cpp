// Dimension style variables and their defaults for a new style (metric drawing units).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "dxf/dimension/dimstyle_vars.hpp"
#include "dxf/model/document.hpp"

namespace dxf {
namespace detail {

// Built on first use and not changed afterwards. The position of a row is also the index of its
// value in every DimStyle, so rows must not be added or moved at run time. The reader takes the
// first row with a matching group code, which is why codes must stay unique.
const std::vector<DimVarInfo>& dim_var_table() {
    static const std::vector<DimVarInfo> table = {
        {"DIMSCALE", 40, false, 1.0},
        {"DIMASZ", 41, false, 2.5},
        {"DIMEXO", 42, false, 0.625},
        {"DIMDLI", 43, false, 3.75},
        {"DIMEXE", 44, false, 1.25},
        {"DIMRND", 45, false, 0.0},
        {"DIMDLE", 46, false, 0.0},
        {"DIMTP", 47, false, 0.0},
        {"DIMTM", 48, false, 0.0},
        {"DIMTXT", 140, false, 2.5},
        {"DIMCEN", 141, false, 2.5},
        {"DIMTSZ", 142, false, 0.0},
        {"DIMALTF", 143, false, 0.03937007874},
        {"DIMLFAC", 144, false, 1.0},
        {"DIMTVP", 145, false, 0.0},
        {"DIMTFAC", 146, false, 1.0},
        {"DIMGAP", 147, false, 0.625},
        {"DIMALTRND", 148, false, 0.0},
        {"DIMTOL", 71, true, 0},
        {"DIMLIM", 72, true, 0},
        {"DIMTIH", 73, true, 0},
        {"DIMTOH", 74, true, 0},
        {"DIMSE1", 75, true, 0},
        {"DIMSE2", 76, true, 0},
        {"DIMTAD", 77, true, 1},
        {"DIMZIN", 78, true, 8},
        {"DIMAZIN", 79, true, 2},
        {"DIMALT", 170, true, 0},
        {"DIMALTD", 171, true, 3},
        {"DIMTOFL", 172, true, 1},
        {"DIMSAH", 173, true, 0},
        {"DIMTIX", 174, true, 0},
        {"DIMSOXD", 175, true, 0},
        {"DIMCLRD", 176, true, 0},
        {"DIMCLRE", 177, true, 0},
        {"DIMCLRT", 178, true, 0},
        {"DIMADEC", 179, true, -1},
        {"DIMDEC", 271, true, 4},
        {"DIMTDEC", 272, true, 4},
        {"DIMALTU", 273, true, 2},
        {"DIMALTTD", 274, true, 3},
        {"DIMAUNIT", 275, true, 0},
        {"DIMFRAC", 276, true, 0},
        {"DIMLUNIT", 277, true, 2},
        {"DIMDSEP", 278, true, 46},
        {"DIMTMOVE", 279, true, 0},
        {"DIMJUST", 280, true, 0},
        {"DIMSD1", 281, true, 0},
        {"DIMSD2", 282, true, 0},
        {"DIMTOLJ", 283, true, 1},
        {"DIMTZIN", 284, true, 8},
        {"DIMALTZ", 285, true, 0},
        {"DIMALTTZ", 286, true, 0},
        {"DIMUPT", 288, true, 0},
        {"DIMATFIT", 289, true, 3},
        {"DIMLWD", 371, true, -2},
        {"DIMLWE", 372, true, -2},
    };
    return table;
}

// Ignores the case of the requested name only, so names in the table must be written in capitals.
// Returns null for an unknown name; other results point into the static table and stay valid.
const DimVarInfo* find_dim_var(std::string_view name) {
    const auto& t = dim_var_table();
    auto upper_eq = [&](std::string_view a) {
        return a.size() == name.size() &&
               std::equal(a.begin(), a.end(), name.begin(), [](char x, char y) {
                   return x == std::toupper(static_cast<unsigned char>(y));
               });
    };
    for (const auto& v : t)
        if (upper_eq(v.name)) return &v;
    return nullptr;
}

}  // namespace detail

namespace {

// The distance of the found row from the start of the table is the index into values_. Unknown
// names throw, so get() and set() cannot index out of range.
std::size_t index_of(std::string_view var) {
    const auto* info = detail::find_dim_var(var);
    if (!info) throw std::invalid_argument(fmt::format("unknown dimension variable {}", var));
    return static_cast<std::size_t>(info - detail::dim_var_table().data());
}

}  // namespace

// Adds one value per row in table order, which is what index_of relies on.
DimStyle::DimStyle(std::string n) : name(std::move(n)) {
    for (const auto& v : detail::dim_var_table()) values_.push_back(v.default_value);
}

double DimStyle::get(std::string_view var) const { return values_[index_of(var)]; }

void DimStyle::set(std::string_view var, double value) {
    const std::size_t i = index_of(var);
    // Checked before the store, so a refused value leaves the old one in place.
    if (!std::isfinite(value))
        throw std::invalid_argument(fmt::format("{} must be a finite number", var));
    // Whole-number variables are rounded, halves away from zero: 1.6 is stored as 2 and -0.5 as
    // -1.
    if (detail::dim_var_table()[i].integer) value = std::round(value);
    values_[i] = value;
}

const std::vector<std::string_view>& DimStyle::variable_names() {
    // Filled once from the table, in the same order. The views point to string literals, so
    // callers may keep them.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const auto& v : detail::dim_var_table()) n.push_back(v.name);
        return n;
    }();
    return names;
}

bool DimStyle::is_known(std::string_view var) { return detail::find_dim_var(var) != nullptr; }

}  // namespace dxf
