// The WPQ and WOPQ certificate contexts: the record under its own name, and JSON members that are
// null or of another kind handed to the template as empty objects or lists.
#include <gtest/gtest.h>

#include "backend/pdf_export/asme_wpq_pdf.hpp"

namespace tavrin::pdf {
namespace {

using Json = nlohmann::ordered_json;

TEST(AsmeWpqContext, MembersAndDefaults) {
    Json wpq = {{"certificate_number", "W-1"}, {"testing_variables", {{"process", "SMAW"}}}, {"results", nullptr},
                {"validity_extensions", "not a list"}, {"wps_followed", Json::array({"WPS-1"})}};
    Json welder = {{"name", "Ana"}};
    Json c = asme_wpq_context(wpq, welder, "en", std::nullopt);
    EXPECT_EQ(c["wpq"], wpq);
    EXPECT_EQ(c["welder"], welder);
    EXPECT_EQ(c["kind"], "wpq");
    EXPECT_EQ(c["testing_variables"], (Json{{"process", "SMAW"}}));
    EXPECT_EQ(c["results"], Json::object());
    EXPECT_EQ(c["certification"], Json::object());
    EXPECT_EQ(c["validity_extensions"], Json::array());
    EXPECT_EQ(c["wps_followed"], Json::array({"WPS-1"}));
    EXPECT_TRUE(c["company_logo"].is_null());
    EXPECT_TRUE(c["t"].is_object());

    Json wopq = {{"auto_variables", {{"a", 1}}}, {"positions", nullptr}};
    Json o = asme_wopq_context(wopq, welder, "de", std::string("data:image/png;base64,AA"));
    EXPECT_EQ(o["wopq"], wopq);
    EXPECT_EQ(o["kind"], "wopq");
    EXPECT_EQ(o["auto_variables"], (Json{{"a", 1}}));
    EXPECT_EQ(o["manual_variables"], Json::object());
    for (auto key : {"positions", "filler_metal_sfa", "filler_metal_classification", "validity_extensions"})
        EXPECT_EQ(o[key], Json::array()) << key;
    EXPECT_EQ(o["company_logo"], "data:image/png;base64,AA");
    EXPECT_FALSE(o.contains("testing_variables"));
}

}  // namespace
}  // namespace tavrin::pdf
