// Designation lines built from the test conditions, edition years, and the dates of certificates.
#include <gtest/gtest.h>

#include "backend/qualifications/dates.hpp"
#include "backend/qualifications/designation.hpp"

namespace tavrin::qualifications {
namespace {

using json = nlohmann::ordered_json;

// Checks complete designation lines. In the first case deposit_thickness 3 becomes s3 and diameter
// 60 becomes D60, and the parts are joined by blanks in a fixed order.
TEST(Designation, RulesOfEveryStandard) {
    const json editions = DEFAULT_EDITIONS();
    // In part 1 a butt weld prints only the deposit thickness and a fillet weld only the plain
    // thickness, while part 2 and EN 287-1 print t for a butt weld too. Processes 311 and 142 drop
    // the filler group and show the material group if there is one.
    struct Case {
        const char* standard;
        // Kept as JSON values because the type matters: a thickness of number 0 is left out, the
        // text "0" gives t0, and 3.0 gives t3.0. Null, false and empty text are left out as well.
        json sub_standard;
        json test_data;
        const char* designation;
    } cases[] = {
        {"ISO 9606", 1,
         {{"process", "141"}, {"product_type", "T"}, {"joint_type", "BW"}, {"filler_group", "FM1"}, {"filler_type", "S"},
          {"deposit_thickness", "3"}, {"diameter", "60"}, {"welding_position", "PH"}, {"weld_details", "ml"}},
         "ISO 9606-1:2017 141 T BW FM1 S s3 D60 PH ml"},
        {"ISO 9606-1", 1,
         {{"process", "135"}, {"product_type", "P"}, {"joint_type", "FW"}, {"filler_group", "FM1"}, {"filler_type", "S"},
          {"thickness", "10"}, {"welding_position", "PB"}},
         "ISO 9606-1:2017 135 P FW FM1 S t10 PB"},
        {"ISO 9606", 1, {{"process", "311"}, {"material_group", "1.1"}, {"filler_group", "FM1"}}, "ISO 9606-1:2017 311 1.1"},
        {"ISO 9606", 2, {{"process", "141"}, {"joint_type", "BW"}, {"material_group", "21"}, {"thickness", "4"}},
         "ISO 9606-2:2004 141 BW 21 t4"},
        {"EN 287-1", 0, {{"process", "111"}, {"joint_type", "BW"}, {"thickness", "8"}}, "EN 287-1:2011 111 BW t8"},
        {"ISO 14732", 0, {{"process", "121"}, {"mech_single_or_multi_run", "multi"}}, "ISO 14732:2013 121 Mech: multi-run"},
        {"ISO 14732", 0, {{"process", 12}, {"auto_single_or_multi_run", "single"}}, "ISO 14732:2013 12 Auto: single-run"},
        // Empty test data, the second process, part 0 as part 1, the thickness rules.
        {"ISO 9606", 1, nullptr, ""},
        {"ISO 9606", 1, json::object(), ""},
        {"ISO 9606", 0, {{"process", "135"}, {"second_process", "136"}}, "ISO 9606-1:2017 135/136"},
        {"ISO 9606", 0, {{"process", "135"}, {"joint_type", "FW"}, {"deposit_thickness", "3"}}, "ISO 9606-1:2017 135 FW"},
        {"ISO 9606", 1, {{"process", "135"}, {"joint_type", "BW"}, {"thickness", "3"}}, "ISO 9606-1:2017 135 BW"},
        {"ISO 9606", 1, {{"process", "142"}, {"filler_group", "FM1"}}, "ISO 9606-1:2017 142"},
        {"ISO 9606", 1, {{"process", 142}, {"material_group", "8.1"}, {"filler_group", "FM5"}}, "ISO 9606-1:2017 142 8.1"},
        {"ISO 9606", 1, {{"process", "141"}, {"joint_type", "FW"}, {"thickness", 0}}, "ISO 9606-1:2017 141 FW"},
        {"ISO 9606", 1, {{"process", "141"}, {"joint_type", "FW"}, {"thickness", "0"}}, "ISO 9606-1:2017 141 FW t0"},
        {"ISO 9606", 1, {{"process", "141"}, {"joint_type", "FW"}, {"thickness", 3.0}}, "ISO 9606-1:2017 141 FW t3.0"},
        {"ISO 9606", 1, {{"process", "141"}, {"joint_type", "FW"}, {"thickness", 2.5}, {"diameter", 60}},
         "ISO 9606-1:2017 141 FW t2.5 D60"},
        {"EN 287-1", 0, {{"process", "111"}, {"joint_type", "FW"}, {"thickness", "8"}}, "EN 287-1:2011 111 FW t8"},
        {"EN 287-1", 0, {{"process", "111"}, {"product_type", ""}, {"weld_details", false}, {"welding_position", nullptr}},
         "EN 287-1:2011 111"},
        // An absent process still takes its place between blanks.
        {"ISO 9606", 1, {{"joint_type", "BW"}}, "ISO 9606-1:2017  BW"},
        {"ISO 9606", 7, {{"process", "141"}}, "ISO 9606-7: 141"},
        {"Any other", 3, {{"process", "131"}, {"single_or_multi_layer", "ml"}}, "ISO 9606-3:1999 131 ml"},
    };
    // The message repeats standard and input, since the loop alone would not tell which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(build_designation(c.standard, c.sub_standard, c.test_data, &editions), c.designation)
            << c.standard << " " << c.test_data.dump();

    // Works on a copy. An empty year removes the colon too, unlike part 7 in the table, which has
    // no edition and keeps its colon.
    json no_year = editions;
    no_year["ISO 9606-1"] = "";
    EXPECT_EQ(build_designation("ISO 9606", 1, cases[0].test_data, &no_year),
              "ISO 9606-1 141 T BW FM1 S s3 D60 PH ml");
    json other = editions;
    other["ISO 9606-1"] = "2013";
    // cases[3] is the row for part 2, and cases[0] above is the first row for part 1. Rows put in
    // before them would shift these indexes. Changing the year of part 1 must not touch part 2.
    EXPECT_EQ(build_designation("ISO 9606", 2, cases[3].test_data, &other), "ISO 9606-2:2004 141 BW 21 t4");
    // A standard without an entry among the editions is returned unchanged.
    EXPECT_EQ(standard_label("ISO 15614-1", &editions), "ISO 15614-1");
}

// The second line takes process and joint type from the main data, but the dimensions only from
// second_piece. Here s3 becomes s12, and D60 disappears because the second piece gives no
// diameter.
TEST(Designation, SecondPieceOfADoubleCertificate) {
    const json editions = DEFAULT_EDITIONS();
    json data = {{"process", "141"}, {"joint_type", "BW"}, {"deposit_thickness", "3"}, {"diameter", "60"},
                 {"is_double", true}, {"second_piece", {{"deposit_thickness", "12"}}}};
    EXPECT_EQ(second_designation("ISO 9606", 1, data, &editions), "ISO 9606-1:2017 141 BW s12");
    // second_piece is still filled, so the flag alone switches the second line off.
    data["is_double"] = false;
    EXPECT_FALSE(second_designation("ISO 9606", 1, data, &editions).has_value());
    data["is_double"] = true;
    // The reverse case: the flag is set, but an empty second piece yields no line.
    data["second_piece"] = json::object();
    EXPECT_FALSE(second_designation("ISO 9606", 1, data, &editions).has_value());
    EXPECT_FALSE(second_designation("ISO 9606", 1, nullptr, &editions).has_value());
}

TEST(QualificationDates, ParsingAndLastConfirmation) {
    using std::chrono::day;
    using std::chrono::month;
    using std::chrono::year;
    // Day and month may have one digit, but the date must exist: 29.02. passes in 2024 and fails
    // in 2023. Leading blanks, a missing or fourth part, and JSON values other than text are
    // refused.
    struct Case {
        json text;
        bool parses;
    } cases[] = {{"01.02.2024", true}, {"1.2.2024", true}, {"29.02.2024", true}, {"29.02.2023", false},
                 {"31.04.2024", false}, {"2024-02-01", false}, {"01.02", false}, {"01.02.2024.1", false},
                 {"a.02.2024", false}, {" 1.02.2024", false}, {"", false}, {nullptr, false}, {20240201, false},
                 {"..", false}, {"00.01.2024", false}};
    for (const auto& c : cases) EXPECT_EQ(parse_qual_date(c.text).has_value(), c.parses) << c.text.dump();
    // Formatting pads to two digits, so text read in the short form comes back in the long one.
    EXPECT_EQ(format_qual_date(*parse_qual_date("1.2.2024")), "01.02.2024");

    // The latest date is neither the first nor the last entry, so the result must come from
    // comparing dates, not positions. The string and the unreadable date are skipped.
    json confirmations = json::array({{{"date", "10.01.2024"}}, "not an object", {{"date", "bad"}},
                                      {{"date", "5.3.2024"}, {"confirming_body", "TÜV"}}, {{"date", "01.02.2024"}}});
    EXPECT_EQ(format_qual_date(*last_confirmation_date(confirmations, "01.01.2020")), "05.03.2024");
    // With no usable confirmation the second argument is taken instead. If that cannot be read
    // either, as in the next check, there is no date.
    EXPECT_EQ(format_qual_date(*last_confirmation_date(json::array({"x"}), "01.01.2020")), "01.01.2020");
    EXPECT_FALSE(last_confirmation_date(nullptr, "never").has_value());
    // The keys are written as year-month-day, a form in which comparing text also compares dates.
    EXPECT_EQ(due_keys(confirmations, nullptr, "31.12.2025"),
              (json{{"last_confirmed_on", "2024-03-05"}, {"expires_on", "2025-12-31"}}));
    // A missing confirmation date is stored as "none" and an unreadable expiry as an empty text.
    // Neither is null, which the API tests use for rows whose keys were never filled in.
    EXPECT_EQ(due_keys(nullptr, nullptr, "unbefristet"), (json{{"last_confirmed_on", "none"}, {"expires_on", ""}}));
}

}  // namespace
}  // namespace tavrin::qualifications
