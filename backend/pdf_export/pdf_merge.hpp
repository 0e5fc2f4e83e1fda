#pragma once
// Page-level PDF operations (qpdf).
#include <string>

namespace tavrin::pdf {

// All pages of `second` after those of `first`, as one PDF. Throws std::runtime_error on input
// that is not a readable PDF.
std::string append_pdf(const std::string& first, const std::string& second);

// Number of pages; throws std::runtime_error on input that is not a readable PDF.
int pdf_page_count(const std::string& pdf);

}  // namespace tavrin::pdf
