/*
 * Reduces a status text to one comparable word, which both the equality test and the permission
 * look-up use, so the two cannot disagree on spelling.
 */
#include "backend/records/status_rules.hpp"

#include <cctype>

namespace tavrin::records {

std::string status_word(std::string_view status) {
    size_t b = 0, e = status.size();
    while (b < e && std::isspace(static_cast<unsigned char>(status[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(status[e - 1]))) --e;
    std::string out(status.substr(b, e - b));
    // The cast matters because tolower is undefined for negative char values, such as UTF-8 bytes
    // where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool same_status(std::string_view a, std::string_view b) { return status_word(a) == status_word(b); }

std::string permission_for_status(std::string_view target) {
    auto word = status_word(target);
    if (word == "reviewed") return "documents.review";
    if (word == "approved") return "documents.approve";
    return {};
}

}  // namespace tavrin::records
