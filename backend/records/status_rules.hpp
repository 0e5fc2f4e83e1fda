#pragma once
// Status words in permission decisions. Some families keep their status as free text, so
// "Approved" or " approved " must weigh exactly as "approved" wherever a right depends on it.
#include <string>
#include <string_view>

namespace tavrin::records {

// The word a status text stands for: surrounding white space removed, ASCII letters in lower case.
std::string status_word(std::string_view status);
bool same_status(std::string_view a, std::string_view b);
// The permission that moving a document to this status needs beyond editing it ("" for none).
std::string permission_for_status(std::string_view target);

}  // namespace tavrin::records
