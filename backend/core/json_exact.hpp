#pragma once
// JSON whose list items keep integers beyond 64 bits exactly as sent.
//
// The keys of a record's list items (runs, fillers, gases) are the user's own and stored as sent
// with any value. The JSON library holds a number either as a 64-bit integer or as a double, so
// 123456789012345678901234 would come back as 1.2345678901234568e+23. In an object that is an
// item of an array such an integer is kept as its digits instead, in a value JSON text cannot
// produce (a binary value of our own subtype), and written back as the same number. Everywhere
// else (typed fields, settings) the number reads as a double as before, so range checks hold.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::core {

// As nlohmann::ordered_json::parse (same exceptions), with exact integers in list items.
nlohmann::ordered_json parse_json_exact(std::string_view text);

// The digits of an integer kept by parse_json_exact, or nullopt for any other value.
std::optional<std::string> exact_integer_text(const nlohmann::ordered_json& v);

// JSON text as dump(indent) with invalid UTF-8 replaced; exact integers as their digits (a value
// holding one is written compact).
std::string dump_json_exact(const nlohmann::ordered_json& v, int indent = -1);

}  // namespace tavrin::core
