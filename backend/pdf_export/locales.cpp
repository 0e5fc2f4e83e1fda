/*
 * Builds the validator on the first call and shares it afterwards.
 */
#include "backend/pdf_export/locales.hpp"

namespace tavrin::pdf {

const http::PatternValidator& pdf_locale_validator() {
    static const http::PatternValidator v(PDF_LOCALE_PATTERN);
    return v;
}

}  // namespace tavrin::pdf
