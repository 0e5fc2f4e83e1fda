// Ranges of qualification worked out from test pieces: dimensions at each limit, positions,
// joint, product and weld-detail cross-qualification, filler groups and types.
#include <gtest/gtest.h>

#include "backend/qualifications/range_of_qualification.hpp"

namespace tavrin::qualifications {
namespace {

using json = nlohmann::ordered_json;

// Takes the base by value, so a row's changes never reach the shared test pieces. A key in changes
// replaces the one in the base or is added. Nothing is removed, which is why rows that need a
// field to count as missing set it to an empty string.
json piece(json base, const json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) base[it.key()] = it.value();
    return base;
}

// The deposit of 10 lies between the limits 3 and 12, so this piece gives 3 to 2 x 10 = 20 mm. It
// has no material thickness, and the bad-deposit checks further down count on that: with one
// present, the range would fall back to it instead of staying null.
const json kPlateButt = {{"process", "135"},          {"product_type", "P"},   {"joint_type", "BW"},
                         {"filler_group", "FM1"},     {"filler_type", "S"},    {"deposit_thickness", "10"},
                         {"welding_position", "PA"},  {"weld_details", "ss nb"}, {"single_or_multi_layer", "ml"}};
// Built from kPlateButt during static initialisation, which runs in order of definition within one
// source file, so it has to stay below it.
const json kPipeButt = piece(kPlateButt, {{"product_type", "T"}, {"diameter", "60"}, {"welding_position", "PH"}});
// Carries the material thickness in place of a deposit thickness, since the fillet rows are judged
// by it. It has no weld details, so the range is expected to show an empty list for them.
const json kPlateFillet = {{"process", "135"}, {"product_type", "P"}, {"joint_type", "FW"}, {"filler_group", "FM1"},
                           {"filler_type", "S"}, {"thickness", "10"}, {"welding_position", "PB"},
                           {"single_or_multi_layer", "ml"}};

json mm(double min, json max) { return json{{"min", min}, {"max", max}}; }

// Rows stand close on both sides of a limit. For butt welds a deposit of 2.9 gives 2.9 to 5.8, 3
// gives 3 to 6, 11.9 gives 3 to 23.8, and 12 gives 5 with no upper limit. Moving a limit, or
// changing which side the limit itself belongs to, therefore fails a row.
TEST(RangeOfQualification, TestPiecesAndTheirRanges) {
    // The pipe rows test diameters the same way: 25 gives 25 to 50, 26 gives 25 upwards because
    // half of 26 is only 13, and 168.3 gives 84.15 upwards because the half now exceeds 25.
    struct Case {
        const char* what;
        // Values come as numbers or text, with a decimal point or comma and in either letter case,
        // such as 2, "2,9" and "fm4". The mix is part of the test, so don't tidy it into one form.
        json test_data;
        // Lists compare in order, not as sets. The tested process comes first: a 135 piece expects
        // 135, 138 and a 138 piece expects 138, 135.
        json expected;  // the keys of the range that this piece shows
    } cases[] = {
        {"plate butt weld, the worked example", kPlateButt,
         {{"process", {"135", "138"}},
          {"product_type", {"P", "T"}},
          {"joint_type", {"BW", "FW"}},
          {"material_group", {"FM1", "FM2"}},
          {"filler_type", {"S", "M"}},
          {"thickness", mm(3, 20)},
          {"diameter", mm(500, nullptr)},
          {"welding_positions", {"PA"}},
          {"fillet_welding_positions", {"PA"}},
          {"weld_details", {"ss nb", "ss mb", "bs"}},
          {"single_or_multi_layer", {"sl", "ml"}}}},
        // Butt weld thickness at each limit, by the deposited thickness.
        {"butt s 2", piece(kPlateButt, {{"deposit_thickness", 2}}), {{"thickness", mm(2, 4)}}},
        {"butt s 2.9", piece(kPlateButt, {{"deposit_thickness", "2,9"}}), {{"thickness", mm(2.9, 5.8)}}},
        {"butt s 3", piece(kPlateButt, {{"deposit_thickness", "3"}}), {{"thickness", mm(3, 6)}}},
        {"butt s 11.9", piece(kPlateButt, {{"deposit_thickness", 11.9}}), {{"thickness", mm(3, 23.8)}}},
        {"butt s 12", piece(kPlateButt, {{"deposit_thickness", "12"}}), {{"thickness", mm(5, nullptr)}}},
        {"butt s 30", piece(kPlateButt, {{"deposit_thickness", "30"}}), {{"thickness", mm(5, nullptr)}}},
        {"butt: deposit before material thickness", piece(kPlateButt, {{"thickness", "20"}, {"deposit_thickness", "8"}}),
         {{"thickness", mm(3, 16)}}},
        {"butt: material thickness when no deposit", piece(kPlateButt, {{"thickness", "8"}, {"deposit_thickness", ""}}),
         {{"thickness", mm(3, 16)}}},
        // Gas welding: 1.5t in place of 2t, qualified by parent material group.
        {"gas s 2", piece(kPlateButt, {{"process", "311"}, {"deposit_thickness", "2"}, {"material_group", "1.1"}}),
         {{"process", {"311"}}, {"thickness", mm(2, 3)}, {"material_group", {"1.1"}}}},
        {"gas s 10", piece(kPlateButt, {{"process", 311}, {"deposit_thickness", "10"}}), {{"thickness", mm(3, 15)}}},
        {"gas s 12", piece(kPlateButt, {{"process", "311"}, {"deposit_thickness", "12"}}),
         {{"thickness", mm(5, nullptr)}}},
        // Fillet welds: material thickness, fillet only, layers.
        {"fillet t 2", piece(kPlateFillet, {{"thickness", "2"}}), {{"thickness", mm(2, 3)}}},
        {"fillet t 2.99", piece(kPlateFillet, {{"thickness", 2.99}}), {{"thickness", mm(2.99, 3)}}},
        {"fillet t 3", piece(kPlateFillet, {{"thickness", "3"}}), {{"thickness", mm(3, nullptr)}}},
        {"fillet PB ml", kPlateFillet,
         {{"joint_type", {"FW"}},
          {"welding_positions", {"PA", "PB"}},
          {"weld_details", json::array()},
          {"single_or_multi_layer", {"sl", "ml"}}}},
        {"fillet PD sl", piece(kPlateFillet, {{"welding_position", "PD"}, {"single_or_multi_layer", "sl"}}),
         {{"welding_positions", {"PA", "PB", "PC", "PD", "PE"}}, {"single_or_multi_layer", {"sl"}}}},
        {"fillet PF plate", piece(kPlateFillet, {{"welding_position", "PF"}}), {{"welding_positions", {"PA", "PB", "PF"}}}},
        {"fillet PG plate", piece(kPlateFillet, {{"welding_position", "pg"}}), {{"welding_positions", {"PG"}}}},
        {"fillet pipe PH", piece(kPlateFillet, {{"product_type", "T"}, {"diameter", 60}, {"welding_position", "PH"}}),
         {{"welding_positions", {"PA", "PB", "PD", "PE", "PF", "PH"}}, {"diameter", mm(30, nullptr)}}},
        // Pipe diameters at each limit.
        {"pipe D 20", piece(kPipeButt, {{"diameter", "20"}}), {{"diameter", mm(20, 40)}}},
        {"pipe D 25", piece(kPipeButt, {{"diameter", 25}}), {{"diameter", mm(25, 50)}}},
        {"pipe D 26", piece(kPipeButt, {{"diameter", "26"}}), {{"diameter", mm(25, nullptr)}}},
        {"pipe D 50", piece(kPipeButt, {{"diameter", "50"}}), {{"diameter", mm(25, nullptr)}}},
        {"pipe D 168.3", piece(kPipeButt, {{"diameter", "168.3"}}), {{"diameter", mm(84.15, nullptr)}}},
        // Butt weld positions, plate and pipe.
        {"butt PC", piece(kPlateButt, {{"welding_position", "PC"}}),
         {{"welding_positions", {"PA", "PC"}}, {"fillet_welding_positions", {"PA", "PB", "PC"}}}},
        {"butt PE", piece(kPlateButt, {{"welding_position", "PE"}}), {{"welding_positions", {"PA", "PC", "PE"}}}},
        {"butt PF plate", piece(kPlateButt, {{"welding_position", "PF"}}), {{"welding_positions", {"PA", "PF"}}}},
        {"butt PG plate", piece(kPlateButt, {{"welding_position", "PG"}}), {{"welding_positions", {"PG"}}}},
        {"butt pipe PH", kPipeButt,
         {{"product_type", {"P", "T"}},
          {"welding_positions", {"PA", "PE", "PF", "PH"}},
          {"fillet_welding_positions", {"PA", "PB", "PD", "PE", "PF", "PH"}}}},
        {"butt pipe PF read as PH", piece(kPipeButt, {{"welding_position", "PF"}}),
         {{"welding_positions", {"PA", "PE", "PF", "PH"}}}},
        {"butt pipe PJ", piece(kPipeButt, {{"welding_position", "PJ"}}), {{"welding_positions", {"PE", "PG", "PJ"}}}},
        {"butt pipe H-L045", piece(kPipeButt, {{"welding_position", "H-L045"}}),
         {{"welding_positions", {"PA", "PC", "PE", "PF", "PH", "H-L045"}}}},
        {"butt pipe PH and PC cover H-L045", piece(kPipeButt, {{"second_welding_position", "PC"}}),
         {{"welding_positions", {"PA", "PC", "PE", "PF", "PH", "H-L045"}}}},
        {"butt plate PF and PC: union only", piece(kPlateButt, {{"welding_position", "PF"}, {"second_welding_position", "PC"}}),
         {{"welding_positions", {"PA", "PC", "PF"}}}},
        // Weld details.
        {"ss mb", piece(kPlateButt, {{"weld_details", "ss mb"}}), {{"weld_details", {"ss mb", "bs"}}}},
        {"bs gg", piece(kPlateButt, {{"weld_details", "bs gg"}}), {{"weld_details", {"ss mb", "bs"}}}},
        {"bs", piece(kPlateButt, {{"weld_details", "BS"}}), {{"weld_details", {"ss mb", "bs"}}}},
        {"layer read from weld details", piece(kPlateButt, {{"weld_details", "ss nb sl"}, {"single_or_multi_layer", ""}}),
         {{"weld_details", {"ss nb", "ss mb", "bs"}}, {"single_or_multi_layer", {"sl"}}}},
        // Filler material groups and types.
        {"FM2", piece(kPlateButt, {{"filler_group", "FM2"}}), {{"material_group", {"FM1", "FM2"}}}},
        {"FM3", piece(kPlateButt, {{"filler_group", "FM3"}}), {{"material_group", {"FM1", "FM2", "FM3"}}}},
        {"FM4", piece(kPlateButt, {{"filler_group", "fm4"}}), {{"material_group", {"FM1", "FM2", "FM3", "FM4"}}}},
        {"FM5", piece(kPlateButt, {{"filler_group", "FM5"}}), {{"material_group", {"FM5"}}}},
        {"FM6", piece(kPlateButt, {{"filler_group", "FM6"}}), {{"material_group", {"FM5", "FM6"}}}},
        {"111 basic", piece(kPlateButt, {{"process", "111"}, {"filler_type", "B"}}),
         {{"process", {"111"}}, {"filler_type", {"A", "RA", "RB", "RC", "RR", "R", "B"}}}},
        {"111 rutile", piece(kPlateButt, {{"process", 111}, {"filler_type", "RB"}}),
         {{"filler_type", {"A", "RA", "RB", "RC", "RR", "R"}}}},
        {"111 cellulosic", piece(kPlateButt, {{"process", "111"}, {"filler_type", "C"}}), {{"filler_type", {"C"}}}},
        {"141 solid rod covers welding without filler", piece(kPipeButt, {{"process", "141"}}),
         {{"process", {"141"}}, {"filler_type", {"S", "M", "nm"}}}},
        {"138 metal-cored", piece(kPlateButt, {{"process", "138"}, {"filler_type", "M"}}),
         {{"process", {"138", "135"}}, {"filler_type", {"S", "M"}}}},
        {"136 flux-cored: tested type only", piece(kPlateButt, {{"process", "136"}, {"filler_type", "P"}}),
         {{"process", {"136"}}, {"filler_type", {"P"}}}},
        {"142 by parent material group", piece(kPlateButt, {{"process", "142"}, {"material_group", "8.1"}, {"filler_type", ""}}),
         {{"material_group", {"8.1"}}, {"filler_type", json::array()}}},
        {"combined processes", piece(kPlateButt, {{"process", "141"}, {"second_process", "135"}}),
         {{"process", {"141", "135", "138"}}}},
    };
    for (const auto& c : cases) {
        // The range must stay non-const. Reading a missing key with [] then yields null, which no
        // row expects, so a lost key shows as a failed comparison; on a const object the same
        // access is undefined.
        json range = range_of_qualification("ISO 9606-1", 1, c.test_data);
        // Only the keys named in the row are compared, so a row says nothing about the rest of the
        // range, and a key added to the output later breaks none of them.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(range[it.key()], it.value()) << c.what << ": " << it.key();
    }
}

// Here the data is too thin, malformed or under a standard that isn't worked out. The call must
// still return an object, with null for a range of dimensions and an empty array for a list.
TEST(RangeOfQualification, MissingDataAndOtherStandards) {
    // What the data leaves open is null or empty and said in the notes, never guessed.
    json open = range_of_qualification("ISO 9606-1", 0, {{"process", "135"}, {"joint_type", "BW"}});
    EXPECT_TRUE(open["thickness"].is_null());
    EXPECT_TRUE(open["diameter"].is_null());
    // An empty array and null are different json values, so this also fixes the type: a caller can
    // loop over the positions without testing for null first.
    EXPECT_EQ(open["welding_positions"], json::array());
    EXPECT_EQ(open["weld_details"], json::array());
    // A lower bound, so more notes may be added. The four fields checked above are open, and the
    // piece also leaves out the filler and the layers.
    EXPECT_GE(open["notes"].size(), 4u);
    for (const char* key : {"process", "product_type", "joint_type", "material_group", "filler_type", "thickness",
                            "diameter", "welding_positions", "weld_details", "single_or_multi_layer", "notes"})
        EXPECT_TRUE(open.contains(key)) << key;

    // Text, zero, a negative number and null must each give no range. A zero let through would
    // otherwise come out as 0 to 0. Round brackets matter here: json{"x"} with braces would build
    // an array holding the text.
    for (json bad : {json("x"), json("0"), json(-3), json(nullptr)}) {
        json r = range_of_qualification("ISO 9606", 1, piece(kPlateButt, {{"deposit_thickness", bad}}));
        EXPECT_TRUE(r["thickness"].is_null()) << bad.dump();
    }
    // An unreadable pipe diameter leaves the range null; it must not fall back to the 500 mm
    // minimum that a plate gets.
    EXPECT_TRUE(range_of_qualification("ISO 9606", 1, piece(kPipeButt, {{"diameter", "sixty"}}))["diameter"].is_null());
    // Null in place of the whole test data counts as no data: the call returns normally and the
    // thickness is open.
    EXPECT_TRUE(range_of_qualification("ISO 9606", 1, nullptr)["thickness"].is_null());

    // For operators the layers come from a key of their own, mech_single_or_multi_run, and "multi"
    // covers single runs as well. The process stays as tested.
    json op = range_of_qualification("ISO 14732", 0, {{"process", "121"}, {"mech_single_or_multi_run", "multi"}});
    EXPECT_EQ(op["process"], json::array({"121"}));
    EXPECT_EQ(op["single_or_multi_layer"], json::array({"sl", "ml"}));
    EXPECT_TRUE(op["thickness"].is_null());
    // An exact count, unlike the lower bound above: the missing thickness must not add a note of
    // its own under this standard.
    EXPECT_EQ(op["notes"].size(), 1u);

    // The second argument takes part in the choice: "ISO 9606" with 1 is worked out in the checks
    // above, while the same name with 2 is not. The piece itself is complete, so the empty result
    // comes from the standard alone.
    for (auto [standard, sub] : {std::pair{"EN 287-1", 0}, std::pair{"ISO 9606", 2}}) {
        json r = range_of_qualification(standard, sub, kPlateButt);
        EXPECT_EQ(r["process"], json::array()) << standard;
        EXPECT_TRUE(r["thickness"].is_null()) << standard;
        // The note is looked up by position, so the one that sends the reader to work the range
        // out by hand has to come first. Only that phrase is fixed; the rest of the wording may
        // change.
        EXPECT_NE(r["notes"][0].get<std::string>().find("by hand"), std::string::npos) << standard;
    }
}

}  // namespace
}  // namespace tavrin::qualifications
