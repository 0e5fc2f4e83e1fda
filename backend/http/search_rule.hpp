#pragma once
// The one search rule of every document list: a row matches when one of its search fields
// contains the text, as SQL LIKE with the text between two wildcards (so % and _ in the text
// are wildcards too; ASCII letters compare without regard to case).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::http {

struct SearchClause {
    std::string sql;                               // "(a LIKE ? OR b LIKE ?)"; empty: no filter
    std::vector<nlohmann::ordered_json> params;    // one bound pattern per field
};

// Field names are the caller's constants, never outside input; the text is only ever bound.
// An empty text filters nothing. A text with a NUL matches nothing: SQLite would cut the
// pattern at the NUL, and "\0" would match every row.
SearchClause search_clause(const std::vector<std::string>& fields, const std::string& text);

}  // namespace tavrin::http
