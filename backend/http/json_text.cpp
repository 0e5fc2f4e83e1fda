#include "backend/http/json_text.hpp"

#include <fmt/format.h>

#include "backend/core/text.hpp"
#include "backend/http/response.hpp"

namespace tavrin::http {

void JsonText::string(std::string_view text) {
    // UTF-8 passes as it is, with quotes and backslashes escaped; control characters and broken
    // UTF-8 go through the serializer of every answer.
    bool plain = true;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c >= 0x20 && c < 0x80 ? 1 : c >= 0x80 ? core::utf8_char_length(text, i) : 0;
        if (len == 0) {
            out_.append(dump_json(nlohmann::ordered_json(std::string(text))));
            return;
        }
        plain = plain && c != '"' && c != '\\';
        i += len;
    }
    out_.push_back('"');
    if (plain) {
        out_.append(text);
    } else {
        for (char c : text) {
            if (c == '"' || c == '\\') out_.push_back('\\');
            out_.push_back(c);
        }
    }
    out_.push_back('"');
}

void JsonText::value(const nlohmann::ordered_json& v) {
    if (v.is_string()) string(v.get_ref<const std::string&>());
    else out_.append(dump_json(v));
}

void JsonText::column(const db::RowView& row, int column) {
    if (row.is_null(column)) out_.append("null");
    else if (row.is_integer(column)) fmt::format_to(std::back_inserter(out_), "{}", row.integer(column));
    else if (row.is_text(column)) string(row.text(column));
    else value(row.value(column));
}

void JsonText::key(std::string_view name, bool first) {
    if (!first) out_.push_back(',');
    string(name);
    out_.push_back(':');
}

}  // namespace tavrin::http
