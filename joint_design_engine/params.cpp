/*
 * Converts parameter values to label text or to plain numbers, and refuses to read a text as a
 * number.
 */
#include "joint_design_engine/params.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace tavrin::joint {

std::string format_number(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", v);
    // The shortest form of 5.0 is "5", so it becomes "5.0"; "4.5" and "1e+20" already hold a '.'
    // or 'e' and stay.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string param_to_text(const ParamValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return format_number(std::get<double>(v));
}

double param_to_number(const ParamValue& v, std::string_view name) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    throw std::invalid_argument(
        fmt::format("Parameter {} needs a number, got '{}'", name, std::get<std::string>(v)));
}

}  // namespace tavrin::joint
