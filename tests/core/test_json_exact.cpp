// The exact JSON reader: the same values and the same errors as the library's own parser, with
// integers beyond 64 bits in list items kept as their digits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/core/json_exact.hpp"

namespace core = tavrin::core;
using json = nlohmann::ordered_json;

namespace {

TEST(JsonExact, ParsesAsTheLibraryDoes) {
    // Value, types and key order must match: the answers are written from what this parser built.
    const char* texts[] = {
        "null", "true", "false", "0", "-0", "18446744073709551615", "-9223372036854775808", "1.5e300", "-0.0",
        "\"\"", R"("a\u00e4\n\"\\")", "[]", "{}", "[[[]],{}]",
        R"({"b": 1, "a": [1, 2.5, "x", null, true], "c": {"z": {}, "y": []}})",
        // A key given twice keeps its first place and takes its last value, at every depth.
        R"({"k": 1, "j": 2, "k": 3})",
        R"([{"a": {"x": 1, "x": [2]}, "b": 0, "a": "last"}])",
        R"({"many": [{"raupe": "1", "n": 1}, {"raupe": "2", "n": 2}, {"raupe": "3", "n": 3, "extra": {"deep": [1]}}]})",
        // Numbers beyond 64 bits outside list items read as doubles, as the library reads them.
        R"({"big": 123456789012345678901234, "list": [123456789012345678901234]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto ours = core::parse_json_exact(text);
        auto theirs = json::parse(text);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours.dump(), theirs.dump());
        EXPECT_EQ(ours.type(), theirs.type());
    }
    // Objects with many members (the library's object grows by copying) stay whole and in order.
    json wide = json::object();
    for (int i = 0; i < 200; ++i) wide["k" + std::to_string(199 - i)] = json::array({i, std::string(40, 'x')});
    EXPECT_EQ(core::parse_json_exact(wide.dump()).dump(), wide.dump());
}

TEST(JsonExact, RefusesWhatTheLibraryRefusesWithTheSameError) {
    const char* texts[] = {"", "{", "[1,]", R"({"a" 1})", "{\"a\": 1} x", "nul", "\"\xff\"", "1E400", "[1, 2", "{\"a\":}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string theirs, ours;
        int their_id = 0, our_id = 0;
        try {
            (void)json::parse(text);
        } catch (const json::exception& e) {
            theirs = e.what();
            their_id = e.id;
        }
        try {
            (void)core::parse_json_exact(text);
        } catch (const json::exception& e) {
            ours = e.what();
            our_id = e.id;
        }
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(our_id, their_id);
    }
    EXPECT_THROW(core::parse_json_exact("[1,]"), json::parse_error);
    EXPECT_THROW(core::parse_json_exact("1E400"), json::out_of_range);
}

TEST(JsonExact, KeepsTheDigitsOfLongIntegersInListItems) {
    const std::string text = R"({"lagen":[{"strom":123456789012345678901234567890,"n":-99999999999999999999,"f":1.5,"i":7}],)"
                             R"("top":123456789012345678901234})";
    auto v = core::parse_json_exact(text);
    EXPECT_EQ(core::exact_integer_text(v["lagen"][0]["strom"]), "123456789012345678901234567890");
    EXPECT_EQ(core::exact_integer_text(v["lagen"][0]["n"]), "-99999999999999999999");
    EXPECT_FALSE(core::exact_integer_text(v["lagen"][0]["f"]));
    EXPECT_TRUE(v["top"].is_number_float());
    EXPECT_EQ(core::dump_json_exact(v),
              R"({"lagen":[{"strom":123456789012345678901234567890,"n":-99999999999999999999,"f":1.5,"i":7}],)"
              R"("top":1.2345678901234569e+23})");
}

}  // namespace
