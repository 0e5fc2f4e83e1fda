#pragma once
// Status badge of a printed document: its colour and translated label.
#include <map>
#include <string>

#include "backend/pdf_export/translations.hpp"

namespace tavrin::pdf {

extern const std::map<std::string, std::string> STATUS_COLORS;

// Badge colour of a status; "#999" for any status outside the four.
std::string get_status_color(const std::string& status);
// The translated label of the four statuses (all four labels are read at every call, so a
// translation file without one of them fails); any other status is returned as it is.
std::string get_status_label(const std::string& status, const DotDict& t);
// The record's status as text: "draft" when the key is absent or null.
std::string status_text(const Json& record);

}  // namespace tavrin::pdf
