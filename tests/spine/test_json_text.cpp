// Answers written piece by piece read exactly like the same values written by Response::json.
#include <gtest/gtest.h>

#include "backend/db/connection.hpp"
#include "backend/http/json_text.hpp"
#include "backend/http/response.hpp"
#include "backend/http/validation.hpp"

namespace tavrin::test {
namespace {

using json = nlohmann::ordered_json;

TEST(JsonText, WritesValuesAsTheAnswerSerializerDoes) {
    // The integer 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through
    // double would change it. The strings from "stray" to "beyond" are invalid UTF-8 in different
    // ways, and both writers must treat them alike.
    const std::vector<json> values = {
        "", "plain", "quote \" and back\\slash", "tab\tnew\nline\r\x01\x1f", "del \x7f", "Müller Öztürk Straße",
        "emoji \xf0\x9f\x94\xa5", "stray \xff byte", "cut \xc3", "overlong \xc0\xaf", "surrogate \xed\xa0\x80",
        "beyond \xf4\x90\x80\x80", 0, -42, 9007199254740993LL, 1.5, 0.1, 1e300, nullptr, true,
        json::array({"a", 1, json::object({{"k", "v\n"}})}),
    };
    for (const auto& v : values) {
        http::JsonText out;
        out.value(v);
        EXPECT_EQ(out.str(), http::dump_json(v)) << http::dump_json(v);
    }
}

TEST(JsonText, WritesColumnsAsQueryGivesThem) {
    db::Connection c(":memory:", "");
    // One column for each kind of value: integer, real, text that needs escaping, NULL, blob and
    // text with a control character. '12' must stay a string although it looks like a number, and
    // SQLite reads 1e400 as infinity.
    const std::string sql = "SELECT 7, -3.25, 'a\"b\\c', NULL, X'00ff', 'Ä' || char(1), '12', 1e400";
    auto expected = c.query(sql).at(0);
    c.each(sql, {}, [&](const db::RowView& row) {
        int i = 0;
        // ordered_json keeps the members in select order, so the iterator and the column index i
        // advance together.
        for (auto it = expected.begin(); it != expected.end(); ++it, ++i) {
            http::JsonText out;
            out.column(row, i);
            EXPECT_EQ(out.str(), http::dump_json(it.value())) << "column " << i;
        }
    });
    // The flag of key says whether the member is the first: true writes no comma, false puts one
    // in front. The quote in the second key must be escaped.
    http::JsonText obj;
    obj.raw("{");
    obj.key("a", true);
    obj.raw("1");
    obj.key("b\"", false);
    obj.raw("2}");
    EXPECT_EQ(obj.str(), http::dump_json(json{{"a", 1}, {"b\"", 2}}));
}


// A stored JSON text is answered as what it parses to (the text itself when it does not parse);
// the plain path must write exactly that, and leave every other text to the parser.
TEST(JsonText, PlainTextsReadAsTheirParsedValue) {
    // Parses without error, but 70 levels are more than the plain path takes on.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {R"([{"date":"01.02.2024","confirming_body":"IWE"}])", true},
        {" [ {\"date\" : \"01.02.2024\", \"n\": 12} ,\n\t{} ] ", true},
        {R"({"a":[1,-2,true,false,null,{"b":[]}],"c":"Müller 🔥 \u"})", false},
        {R"({"a":[1,-2,true,false,null,{"b":[]}],"c":"Müller 🔥 x y"})", true},
        {"[]", true},
        {"{}", true},
        {"\"x\"", true},
        {"5", true},
        {"123456789012345678", true},
        {R"([{"a":1,"a":2}])", false},
        {R"(["a\"b"])", false},
        {R"(["\u00fc"])", false},
        {"[1.5]", false},
        {"[1e3]", false},
        {"[-0]", false},
        {"[0123]", false},
        {"[1234567890123456789]", false},
        {R"([{"n":12345678901234567890123}])", false},
        {"[\"\xff\"]", false},
        {"[\"a\x01\"]", false},
        {"", false},
        {"   ", false},
        {"[1,]", false},
        {"[1] x", false},
        {"\xef\xbb\xbf[1]", false},
        {"[tru]", false},
        {"[", false},
        {"{\"a\" 1}", false},
        {deep, false},
    };
    // Whichever path is taken, the output must equal the parsed value as value() writes it.
    // {"a":1,"a":2}, for instance, parses to a single member, so copying the text would differ.
    for (const auto& c : cases) {
        auto parsed = http::parse_json_text(c.text);
        json value = parsed ? *parsed : json(c.text);
        http::JsonText expected;
        expected.value(value);
        http::JsonText out;
        // The "<" stands for output already written. When plain refuses a text, nothing of it may
        // remain behind the "<", so that the caller can go on with value().
        out.raw("<");
        bool plain = out.plain(c.text);
        EXPECT_EQ(plain, c.plain) << c.text;
        if (!plain) {
            EXPECT_EQ(out.str(), "<") << c.text;
            out.value(value);
        }
        EXPECT_EQ(out.str(), "<" + expected.str()) << c.text;
    }
}

TEST(JsonText, PlainReportsTheScalarMembersOfListItems) {
    std::vector<std::string> seen;
    auto note = [&](std::string_view key, std::string_view value) { seen.push_back(std::string(key) + "=" + std::string(value)); };
    http::JsonText out;
    // Only scalar members of objects directly in the outer list are reported, with the value as
    // JSON text, hence the quotes around 1.2.2024. The members x and l hold containers, "inner"
    // and "deep" lie a level too low, and "s" has no key.
    ASSERT_TRUE(out.plain(R"([{"date": "1.2.2024", "x": {"date": "inner"}, "l": [1]}, {"date": 5}, "s", [{"date": "deep"}]])", note));
    EXPECT_EQ(seen, (std::vector<std::string>{"date=\"1.2.2024\"", "date=5"}));
    seen.clear();
    // A top-level object is not a list item, so even its own scalar member goes unreported.
    ASSERT_TRUE(out.plain(R"({"date": "top", "o": {"date": "nested"}})", note));
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace tavrin::test
