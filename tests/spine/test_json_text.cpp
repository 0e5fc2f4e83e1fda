// Answers written piece by piece read exactly like the same values written by Response::json.
#include <gtest/gtest.h>

#include "backend/db/connection.hpp"
#include "backend/http/json_text.hpp"
#include "backend/http/response.hpp"

namespace tavrin::test {
namespace {

using json = nlohmann::ordered_json;

TEST(JsonText, WritesValuesAsTheAnswerSerializerDoes) {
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
    const std::string sql = "SELECT 7, -3.25, 'a\"b\\c', NULL, X'00ff', 'Ä' || char(1), '12', 1e400";
    auto expected = c.query(sql).at(0);
    c.each(sql, {}, [&](const db::RowView& row) {
        int i = 0;
        for (auto it = expected.begin(); it != expected.end(); ++it, ++i) {
            http::JsonText out;
            out.column(row, i);
            EXPECT_EQ(out.str(), http::dump_json(it.value())) << "column " << i;
        }
    });
    http::JsonText obj;
    obj.raw("{");
    obj.key("a", true);
    obj.raw("1");
    obj.key("b\"", false);
    obj.raw("2}");
    EXPECT_EQ(obj.str(), http::dump_json(json{{"a", 1}, {"b\"", 2}}));
}

}  // namespace
}  // namespace tavrin::test
