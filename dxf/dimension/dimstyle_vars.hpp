// Internal: the dimension variables known to DimStyle, with their DXF group codes.
#pragma once

#include <string_view>
#include <vector>

namespace dxf::detail {

struct DimVarInfo {
    std::string_view name;
    int code;
    bool integer;
    double default_value;
};

// In DIMSTYLE record writing order.
const std::vector<DimVarInfo>& dim_var_table();
const DimVarInfo* find_dim_var(std::string_view name);

}  // namespace dxf::detail
