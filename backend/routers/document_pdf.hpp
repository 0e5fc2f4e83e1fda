#pragma once
// The PDF answer shared by the document families: module first (a broken module answers before
// an unknown id does), then the record, then the generator; generator failures answer 500.
#include <functional>

#include "backend/http/response.hpp"
#include "backend/pdf_export/wps_pdf.hpp"

namespace tavrin::routers {

pdf::CompanyPdfSettings company_pdf_settings();
// The 500 detail of a module that cannot be set up; default: the error's own text.
using ModuleErrorDetail = std::function<std::string(const pdf::PdfModuleError&)>;
void ensure_module(const ModuleErrorDetail& detail = {});
http::Response produce(const std::function<pdf::PdfDocument()>& fn, const ModuleErrorDetail& detail = {});

}  // namespace tavrin::routers
