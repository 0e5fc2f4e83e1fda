// Internal: number formatting of measured dimension values.
#pragma once

#include <string>

namespace dxf::detail {

// `value` rounded to a multiple of `round_to` (when > 0), written with `decimals` places and the
// decimal separator `sep`; trailing zeros (and a bare separator) removed when `strip_zeros`.
std::string format_measurement(double value, double round_to, int decimals, bool strip_zeros,
                               char sep = '.');

// The dimension text: "" or "<>" give `measured`; otherwise every "<>" in `text` is replaced.
std::string dimension_text(const std::string& text, const std::string& measured);

}  // namespace dxf::detail
