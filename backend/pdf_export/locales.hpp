#pragma once
// The locales a PDF can be printed in (the translation files shipped with the program).
#include "backend/http/validation.hpp"

namespace tavrin::pdf {

inline constexpr const char* PDF_LOCALE_PATTERN = "^(bs|cs|de|en|es|fr|hr|hu|it|pt|ro|ru|sk|sv|tr)$";

// The query check of every PDF endpoint's `locale`.
const http::PatternValidator& pdf_locale_validator();

}  // namespace tavrin::pdf
