#pragma once
// Page-level PDF operations (qpdf).
#include <string>

namespace tavrin::pdf {

// All pages of `second` after those of `first`, as one PDF. Throws std::runtime_error on input
// that is not a readable PDF.
std::string append_pdf(const std::string& first, const std::string& second);

// The PDF with Author and Subject set in its document information (texts in UTF-8; an empty one
// is left out). Everything else, the tagged structure included, is kept.
std::string set_pdf_author_subject(const std::string& pdf, const std::string& author,
                                   const std::string& subject);

// Number of pages; throws std::runtime_error on input that is not a readable PDF.
int pdf_page_count(const std::string& pdf);

}  // namespace tavrin::pdf
