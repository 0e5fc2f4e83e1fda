#pragma once
// The PDF answer shared by the document families: module first (a broken module answers before
// an unknown id does), then the record, then the generator; generator failures answer 500.
#include <functional>

#include "backend/http/response.hpp"
#include "backend/pdf_export/wps_pdf.hpp"

namespace tavrin::routers {

pdf::CompanyPdfSettings company_pdf_settings();
void ensure_module();
http::Response produce(const std::function<pdf::PdfDocument()>& fn);

}  // namespace tavrin::routers
