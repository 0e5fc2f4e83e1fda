// Named engine parameters: string keys to numbers or texts, kept in insertion order because
// the prefixed-key pass walks the map in that order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::joint {

using ParamValue = std::variant<double, std::string>;

class ParamMap {
public:
    using Entry = std::pair<std::string, ParamValue>;

    ParamMap() = default;
    ParamMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries) set(e.first, e.second);
    }

    // Replaces the value of an existing key in place, otherwise appends.
    void set(std::string key, ParamValue value) {
        for (auto& e : entries_)
            if (e.first == key) { e.second = std::move(value); return; }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    const ParamValue* find(std::string_view key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

// Shortest text that reads back to the same double, always with a fractional part
// (5 -> "5.0", 4.5 -> "4.5"), as numeric labels are printed.
std::string format_number(double v);
// A text as it is, a number through format_number.
std::string param_to_text(const ParamValue& v);
// The number, or std::invalid_argument naming `name` when the value is a text.
double param_to_number(const ParamValue& v, std::string_view name);

}  // namespace tavrin::joint
