// The exact JSON reader: the same values and the same errors as the library's own parser, with
// integers beyond 64 bits in list items kept as their digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "backend/core/json_exact.hpp"

namespace core = tavrin::core;
using json = nlohmann::ordered_json;

namespace {

// Holds core::parse_json_exact against nlohmann's own json::parse: value, dump and type for
// accepted input, message and id for refused input. Fixed texts cover chosen cases, while
// random_value builds documents that are dumped in four layouts, read by both parsers and compared
// by same_shape. The last test covers the one intended difference, long integers in list items,
// read back through exact_integer_text and dump_json_exact. The documents are ordered_json, so key
// order counts in the comparisons.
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
        // type() sees only the outermost value; deeper down it is the dump that tells 1 from 1.0.
        EXPECT_EQ(ours.type(), theirs.type());
    }
    // Objects with many members (the library's object grows by copying) stay whole and in order.
    json wide = json::object();
    // The keys run from k199 down to k0, so a parser that sorted them would fail the dump
    // comparison.
    for (int i = 0; i < 200; ++i) wide["k" + std::to_string(199 - i)] = json::array({i, std::string(40, 'x')});
    EXPECT_EQ(core::parse_json_exact(wide.dump()).dump(), wide.dump());
}

// Same types, keys and order all the way down (== alone takes 1 and 1u, or 1.0, for equal).
bool same_shape(const json& a, const json& b) {
    // Equal sizes must be settled before the loops below, which step through both values but test
    // only the end of a. The dump also tells -0.0 from 0.0, which compare equal as numbers.
    if (a.type() != b.type() || a.size() != b.size() || a.dump() != b.dump()) return false;
    if (a.is_object()) {
        // Both objects are walked in stored order, so the same members in another order count as
        // different.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same_shape(x.value(), y.value())) return false;
    } else if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_shape(a[i], b[i])) return false;
    }
    return true;
}

// Builds a value by recursion, with depth counting the containers around it. The generator is
// passed by reference, so nested calls continue one sequence instead of repeating the same draws.
json random_value(std::mt19937_64& rng, int depth) {
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f", "\xc3\xa4", "\xe2\x82\xac",
                            "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "0", "-", "{", "]"};
    // Kinds 6 and 7 are the array and the object. Beyond depth 3 the draw stops at 5, so a value
    // at depth 4 is a scalar and the recursion ends. Strings hold two kinds, 4 and 5, and come up
    // twice as often as the others.
    switch (depth > 3 ? pick(6) : pick(8)) {
        case 0: return nullptr;
        case 1: return pick(2) == 0;
        case 2: {
            uint64_t bits = rng();
            switch (pick(4)) {
                case 0: return static_cast<int64_t>(bits);
                case 1: return bits;
                // Small integers of both signs: the remainder 0 to 999 becomes -500 to 499.
                case 2: return static_cast<int64_t>(bits % 1000) - 500;
                default: return pick(2) ? -0.0 : 0.0;
            }
        }
        case 3: {
            double d;
            uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);
            // Random bits can form an infinity or NaN, which JSON cannot express; dump would write
            // null and the number would go untested.
            if (!std::isfinite(d)) d = 1.5e-300;
            return pick(2) ? d : static_cast<double>(pick(100000)) / 8;
        }
        case 4:
        case 5: {
            std::string s;
            // Each piece is a whole UTF-8 sequence, so any joining of them stays valid; dump
            // throws on broken UTF-8.
            for (int n = pick(8); n > 0; --n) s += pieces[pick(std::size(pieces))];
            return s;
        }
        case 6: {
            json a = json::array();
            for (int n = pick(5); n > 0; --n) a.push_back(random_value(rng, depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            // Only the first five pieces end a key, among them the quote and the backslash, so
            // some keys need escapes. A key drawn twice overwrites its value, so the object can
            // have fewer than n members.
            for (int n = pick(6); n > 0; --n) o[std::string(1, static_cast<char>('a' + pick(26))) + pieces[pick(5)]] = random_value(rng, depth + 1);
            return o;
        }
    }
}

TEST(JsonExact, ReadsRandomDocumentsAsTheLibraryDoes) {
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 2000; ++i) {
        json v = random_value(rng, 0);
        // Compact, indented (white space between tokens) and all-ASCII (\u escapes, surrogate pairs).
        for (const auto& text : {v.dump(), v.dump(2), v.dump(-1, ' ', true), " \r\n\t" + v.dump(1, '\t') + "\n "}) {
            SCOPED_TRACE(text);
            auto ours = core::parse_json_exact(text);
            ASSERT_TRUE(same_shape(ours, json::parse(text)));
        }
    }
    // Edges of the grammar, side by side with the library.
    const std::string edges[] = {"\xef\xbb\xbf{\"bom\": 1}", R"("\u0000\u00e4\u20ac\ud83d\ude00\/")", "[1e5, 1E+2, -0, -0.0, 0.5e-3]",
                           "[-9223372036854775808, -9223372036854775809, 18446744073709551615, 18446744073709551616]",
                           R"([{"a": {"b": [1, {"c": 2}]}}])", std::string(70, '[') + std::string(70, ']')};
    for (const auto& text : edges) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(same_shape(core::parse_json_exact(text), json::parse(text)));
    }
}

TEST(JsonExact, RefusesWhatTheLibraryRefusesWithTheSameError) {
    // A 1 with 400 zeros exceeds the largest double, about 1.8e308. It sits in a list item, where
    // long integers keep their digits, and must still be refused as the library refuses it.
    const std::string huge_in_item = "[{\"n\": 1" + std::string(400, '0') + "}]";
    const char* texts[] = {"", "{", "[1,]", R"({"a" 1})", "{\"a\": 1} x", "nul", "\"\xff\"", "1E400", "[1, 2", "{\"a\":}",
                           "01", "[1.]", "-", "\"\t\"", R"("\x")", R"("\u12")", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "truex",
                           "[true false]", huge_in_item.c_str()};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string theirs, ours;
        int their_id = 0, our_id = 0;
        try {
            (void)json::parse(text);
        } catch (const json::exception& e) {
            // A parse error's message names line and column, so equal messages also mean the same
            // reported position.
            theirs = e.what();
            their_id = e.id;
        }
        try {
            (void)core::parse_json_exact(text);
        } catch (const json::exception& e) {
            ours = e.what();
            our_id = e.id;
        }
        // Both strings start empty, so a text accepted by both parsers would pass the comparison
        // below; this makes sure the library did refuse it.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(our_id, their_id);
    }
    // The loop catches the common base class; these two lines check the exact exception type.
    EXPECT_THROW(core::parse_json_exact("[1,]"), json::parse_error);
    EXPECT_THROW(core::parse_json_exact("1E400"), json::out_of_range);
}

TEST(JsonExact, KeepsTheDigitsOfLongIntegersInListItems) {
    const std::string text = R"({"lagen":[{"strom":123456789012345678901234567890,"n":-99999999999999999999,"f":1.5,"i":7}],)"
                             R"("top":123456789012345678901234})";
    auto v = core::parse_json_exact(text);
    // "strom" belongs to an object inside an array, which is where the digits are kept. "top" lies
    // outside any array and becomes a double.
    EXPECT_EQ(core::exact_integer_text(v["lagen"][0]["strom"]), "123456789012345678901234567890");
    EXPECT_EQ(core::exact_integer_text(v["lagen"][0]["n"]), "-99999999999999999999");
    EXPECT_FALSE(core::exact_integer_text(v["lagen"][0]["f"]));
    EXPECT_TRUE(v["top"].is_number_float());
    // The kept integers are written back as bare numbers without quotes, while "top" shows the
    // digits lost in the double: ...901234 has become 1.2345678901234569e+23.
    EXPECT_EQ(core::dump_json_exact(v),
              R"({"lagen":[{"strom":123456789012345678901234567890,"n":-99999999999999999999,"f":1.5,"i":7}],)"
              R"("top":1.2345678901234569e+23})");
}

}  // namespace
