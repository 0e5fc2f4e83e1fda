#pragma once
// JSON text appended piece by piece, exactly as Response::json would write the same values: for
// long answers written straight from the rows, without building a document first.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/db/connection.hpp"

namespace tavrin::http {

class JsonText {
public:
    void raw(std::string_view text) { out_.append(text); }
    void string(std::string_view text);
    void value(const nlohmann::ordered_json& v);
    // A column as query() would have given it.
    void column(const db::RowView& row, int column);
    // "key": (with a comma before it unless it is the first member)
    void key(std::string_view name, bool first);
    std::string& str() { return out_; }

private:
    std::string out_;
};

}  // namespace tavrin::http
