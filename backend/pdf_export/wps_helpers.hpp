#pragma once
// Layer-dependent building blocks of the EN ISO WPS PDF: blank tests, option translation, the
// further-information table (normal and one line per layer) and the nested current rows.
// Layers are the objects of a WPS's `lagen` array; process codes are always compared as text.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backend/pdf_export/process_metadata.hpp"
#include "backend/pdf_export/translations.hpp"

namespace tavrin::pdf {

// Python-like truth of a JSON value: null, false, 0, "", [] and {} are false.
bool truthy(const Json& v);
// The text form of a value: a text as it is, null as "", anything else as its JSON form.
std::string text_form(const Json& v);
// A layer's process code as text ("" when absent).
std::string process_code(const Json& layer);

// The table's entry for the value; a value not in the table is returned as it is, null as "".
Json get_wb_label(const Json& value, const std::map<std::string, std::string>& table);
// True for null and for a value whose text form is empty after trimming white space.
bool is_blank(const Json& v);
// True if some layer has a non-blank value in one of the fields.
bool any_value(const Json& layers, const std::vector<std::string>& fields);
// Blank: ""; else t.doc.config.<section>[value], or the value itself without an entry.
Json translate_option(const DotDict& t, const std::string& section, const Json& value);
// "Strichraupe"/"Pendelraupe" translated; other values as they are; null or absent "".
Json translate_weaving(const DotDict& t, const Json& value);
Json further_param_value(const DotDict& t, const Json& layer, const std::string& field,
                          const std::optional<std::string>& type);
// Rows {is_first, param_count, lage, param_label, param_value, pendelart}.
Json compute_further_info_rows(const Json& layers, const DotDict& t, bool hide_empty = false,
                                const ProcessMetadata& meta = process_metadata());
// {columns: [{field, label}], rows: [{raupe, values, pendelart}], show_pendel}.
Json compute_further_info_compact(const Json& layers, const DotDict& t, bool hide_empty,
                                   const ProcessMetadata& meta = process_metadata());
// Rows {label, value} of the nested current table of one layer.
Json compute_strom_nested_rows(const Json& layer, const DotDict& t,
                                const ProcessMetadata& meta = process_metadata());
bool any_lage_has_process(const Json& layers, const ProcessSet& processes);

}  // namespace tavrin::pdf
