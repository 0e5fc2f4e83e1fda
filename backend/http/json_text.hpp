#pragma once
// JSON text appended piece by piece, exactly as Response::json would write the same values: for
// long answers written straight from the rows, without building a document first.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"

namespace tavrin::http {

class JsonText {
public:
    // The scalar members of the objects that are items of a list: key and value as written
    // (a string with its quotes).
    using ItemMemberFn = std::function<void(std::string_view key, std::string_view value)>;

    void raw(std::string_view text) { out_.append(text); }
    void string(std::string_view text);
    void value(const nlohmann::ordered_json& v);
    // A column as query() would have given it.
    void column(const db::RowView& row, int column);
    // "key": (with a comma before it unless it is the first member)
    void key(std::string_view name, bool first);
    // A stored JSON text written as the serializer writes what it parses to, when that is the
    // text without its white space: strings without escapes in valid UTF-8, integers of up to
    // 18 digits, literals, no key twice in an object, modest nesting. Anything else writes nothing
    // and gives false (the caller parses the text); item_member may have been called by then.
    bool plain(std::string_view text, const ItemMemberFn& item_member = {});
    // The same test alone, for a text without white space: true when the serializer writes
    // exactly this text for what it parses to.
    static bool written_as_parsed(std::string_view text);
    std::string& str() { return out_; }

private:
    std::string out_;
};

}  // namespace tavrin::http
