#pragma once
// Conversion of outside values (JSON body fields, query and path texts) to the kinds the
// program works with, answering the same error entries for the same faults everywhere.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/db/schema.hpp"
#include "backend/http/errors.hpp"

namespace tavrin::http {

using json = nlohmann::ordered_json;

// Coerces a JSON value to a kind in the lax way web clients expect ("5" is an integer, 1 is
// true). On failure adds an entry at loc to errors and returns nothing.
std::optional<json> coerce(const json& value, db::Kind kind, const json& loc, ValidationError& errors);
// Whether coerce gives the value back unchanged (no conversion, no error): a caller that owns
// the value may then move it instead of having it copied.
bool coerces_as_is(const json& value, db::Kind kind);

// JSON from outside nests at most this deep; deeper texts are refused before they are parsed,
// because building, copying and printing a value recurse over its depth.
inline constexpr size_t kMaxJsonDepth = 256;
bool json_nesting_exceeds(std::string_view text, size_t max_depth = kMaxJsonDepth);
// Parses outside JSON text; nothing when it is no JSON, nests too deep or holds a number out of
// range.
std::optional<json> parse_json_text(std::string_view text);

// Query/path text conversions.
std::optional<long long> parse_int(const std::string& text);
std::optional<double> parse_float(const std::string& text);
std::optional<bool> parse_bool(const std::string& text);

// A query value restricted by a pattern (the PDF locale, for example).
// The compiled expression stays in validation.cpp: <regex> is too heavy for a header this many
// files include.
class PatternValidator {
public:
    explicit PatternValidator(std::string pattern);
    ~PatternValidator();
    PatternValidator(const PatternValidator&) = delete;
    PatternValidator& operator=(const PatternValidator&) = delete;

    bool matches(const std::string& value) const;
    const std::string pattern;

private:
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
};

}  // namespace tavrin::http
