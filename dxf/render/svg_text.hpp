#pragma once
// Text content codes of DXF: the %% specials of TEXT, the \U+ escapes of older files and the
// inline formatting of MTEXT. Shared by the reader (which stores plain text) and the SVG
// renderer (which draws it).
#include <string>
#include <string_view>
#include <vector>

namespace dxf::text {

// %%d -> degree sign, %%p -> plus-minus, %%c -> diameter sign, %%% -> %, %%nnn -> character nnn;
// the underline/overline/strike toggles %%u %%o %%k are dropped.
std::string decode_special_codes(std::string_view text);

// \U+XXXX (and the multibyte \M+nXXXX, shown as '?') of files older than R2007, to UTF-8.
std::string decode_unicode_escapes(std::string_view text);

// MTEXT content as lines of plain text: formatting codes removed, stacked fractions shown as
// "a/b", paragraphs (\P, \X, \N, ^J) and literal newlines split lines.
std::vector<std::string> mtext_plain_lines(std::string_view text);

// The same, as one text whose paragraphs are joined with "\P" and whose remaining backslashes and
// braces are escaped, so that the result is again valid MTEXT content with the same plain lines.
std::string strip_mtext_formatting(std::string_view text);

}  // namespace dxf::text
