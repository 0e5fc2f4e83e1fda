#pragma once
// The range of qualification of a welder's (ISO 9606-1) or operator's (ISO 14732) test piece,
// worked out from the test conditions by the standards' tables. Pure: no settings, no database.
#include <nlohmann/json.hpp>

namespace tavrin::qualifications {

// `test_data` uses the keys of the qualification record (process, product_type, joint_type,
// filler_group, filler_type, thickness, deposit_thickness, diameter, welding_position,
// second_welding_position, weld_details, single_or_multi_layer, ...).
// The answer holds process, product_type, joint_type, material_group, filler_type (lists of what is
// qualified), thickness and diameter ({min, max} in mm, max null for no upper limit, or null where
// the limit does not apply), welding_positions, weld_details, single_or_multi_layer (lists) and
// notes (texts for what the rules leave to the examiner or cannot decide from the data).
// Butt weld tests also carry fillet_welding_positions: the fillet positions the butt weld covers.
// Never fails: what the data does not say is left empty and explained in the notes.
nlohmann::ordered_json range_of_qualification(const nlohmann::ordered_json& standard,
                                              const nlohmann::ordered_json& sub_standard,
                                              const nlohmann::ordered_json& test_data);

}  // namespace tavrin::qualifications
