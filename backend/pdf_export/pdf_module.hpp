#pragma once
// The PDF module's shared state: process metadata, template environment and renderer, set up on
// the first PDF request (not at server start) and read-only afterwards. A failed set-up is tried
// again by the next request.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::pdf {

namespace templating {
class Environment;
}

// Set-up failed. what() is the complete answer detail of the EN ISO endpoints:
// "PDF-Modul konnte nicht geladen werden: <error>"; cause() is the error alone (the ASME and AWS
// endpoints word their own detail around it).
class PdfModuleError : public std::runtime_error {
public:
    explicit PdfModuleError(const std::string& cause);
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// A document could not be produced. what() is "PDF generation failed: <error>".
class PdfGenerationError : public std::runtime_error {
public:
    explicit PdfGenerationError(const std::string& cause);
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// Loads processMetadata.json, creates the template environment and starts the renderer, once.
// Throws PdfModuleError.
void ensure_pdf_module();

// The environment over TEMPLATE_DIR (created on first use; templates reload when changed).
templating::Environment& pdf_environment();

// Renders a template of the environment to HTML and the HTML to PDF bytes.
std::string render_template_pdf(const std::string& template_name, const nlohmann::ordered_json& context);
// Renders a template to HTML only.
std::string render_template_html(const std::string& template_name,
                                 const nlohmann::ordered_json& context);

}  // namespace tavrin::pdf
