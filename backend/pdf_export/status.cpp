/*
 * Turns a record's stored status into the text, colour and translated label of its printed badge:
 * the text read from the record serves as the key of both lookups, and each has an answer for a
 * key outside its table.
 */
#include "backend/pdf_export/status.hpp"

namespace tavrin::pdf {

const std::map<std::string, std::string> STATUS_COLORS = {
    {"draft", "#6b7280"},
    {"created", "#2563eb"},
    {"reviewed", "#f59e0b"},
    {"approved", "#16a34a"},
};

std::string get_status_color(const std::string& status) {
    auto it = STATUS_COLORS.find(status);
    return it == STATUS_COLORS.end() ? "#999" : it->second;
}

std::string get_status_label(const std::string& status, const DotDict& t) {
    const std::map<std::string, std::string> labels = {
        {"draft", t.text("app.status.draft")},
        {"created", t.text("app.status.created")},
        {"reviewed", t.text("app.status.reviewed")},
        {"approved", t.text("app.status.approved")},
    };
    auto it = labels.find(status);
    return it == labels.end() ? status : it->second;
}

std::string status_text(const Json& record) {
    if (!record.is_object()) return "draft";
    auto it = record.find("status");
    if (it == record.end() || it->is_null()) return "draft";
    // A status that is not a string is given as its JSON text, so the number 3 becomes "3".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace tavrin::pdf
