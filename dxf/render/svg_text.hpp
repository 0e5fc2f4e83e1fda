#pragma once
// Text content codes of DXF: the %% specials of TEXT, the \U+ escapes of older files and the
// inline formatting of MTEXT. Shared by the reader and the SVG renderer.
#include <string>
#include <string_view>
#include <vector>

namespace dxf::text {

// %%d -> degree sign, %%p -> plus-minus, %%c -> diameter sign, %%% -> %, %%nnn -> character nnn;
// the underline/overline/strike toggles %%u %%o %%k are dropped.
std::string decode_special_codes(std::string_view text);

// \U+XXXX (and the multibyte \M+nXXXX, shown as '?') of files older than R2007, to UTF-8.
std::string decode_unicode_escapes(std::string_view text);

// Caret encoding of control characters in DXF text values: ^J line feed, ^I tab, ^M carriage
// return (^@ .. ^_ in general), "^ " a literal caret. Other carets stay as they are.
std::string decode_carets(std::string_view text);

// One piece of MTEXT in one format. A stacked run has no `text` but a numerator and
// denominator, `stack` being '/' (fraction bar), '#' (diagonal) or '^' (tolerance, no bar).
struct MTextRun {
    std::string text;
    int color = -1;          // ACI 1..255 from \C, -1 = the entity's colour
    long rgb = -1;           // true colour 0xRRGGBB from \c, -1 = none
    double height = 1.0;     // character height in drawing units (\H)
    double width = 1.0;      // width factor (\W)
    bool underline = false;  // \L ... \l
    bool overline = false;   // \O ... \o
    bool strike = false;     // \K ... \k
    char stack = 0;
    std::string numerator, denominator;
};

// Paragraphs (split at \P, \X, \N and line feeds) of formatted runs; braces scope formats.
std::vector<std::vector<MTextRun>> mtext_paragraphs(std::string_view text, double char_height);

// MTEXT content as lines of plain text: formatting codes removed, stacked fractions shown as
// "a/b", paragraphs (\P, \X, \N, ^J) and literal newlines split lines.
std::vector<std::string> mtext_plain_lines(std::string_view text);

// The same, as one text whose paragraphs are joined with "\P" and whose remaining backslashes and
// braces are escaped, so that the result is again valid MTEXT content with the same plain lines.
std::string strip_mtext_formatting(std::string_view text);

}  // namespace dxf::text
