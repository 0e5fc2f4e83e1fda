/*
 * Builds an OR of LIKE tests over the given fields, keeping the patterns apart for binding.
 */
#include "backend/http/search_rule.hpp"

namespace tavrin::http {

SearchClause search_clause(const std::vector<std::string>& fields, const std::string& text) {
    SearchClause out;
    if (text.empty() || fields.empty()) return out;
    if (text.find('\0') != std::string::npos) {
        // Constant false without a placeholder, so params rightly stays empty.
        out.sql = "(0)";
        return out;
    }
    std::string sql(1, '(');
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) sql.append(" OR ");
        // Each placeholder pairs with one params entry in the same order: fields a, b and text x
        // bind "%x%" twice.
        sql.append(fields[i]).append(" LIKE ?");
        std::string pattern;
        pattern.reserve(text.size() + 2);
        pattern.append(1, '%').append(text).append(1, '%');
        out.params.emplace_back(std::move(pattern));
    }
    sql.append(1, ')');
    out.sql = std::move(sql);
    return out;
}

}  // namespace tavrin::http
