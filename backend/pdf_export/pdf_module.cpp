/*
 * Sets up what printing needs and takes a template to PDF bytes: the environment turns template
 * and context into HTML, and the shared renderer prints it. Set-up runs metadata, environment and
 * renderer in turn and counts as done once all three have succeeded. g_mutex guards the ready flag
 * and the creation of the environment, not the rendering.
 */
#include "backend/pdf_export/pdf_module.hpp"

#include <memory>
#include <mutex>

#include "backend/core/log.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/pdf_export/process_metadata.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/templating/template.hpp"

namespace tavrin::pdf {

PdfModuleError::PdfModuleError(const std::string& cause)
    : std::runtime_error("PDF-Modul konnte nicht geladen werden: " + cause), cause_(cause) {}

PdfGenerationError::PdfGenerationError(const std::string& cause)
    : std::runtime_error("PDF generation failed: " + cause), cause_(cause) {}

namespace {
core::Mutex g_mutex;
bool g_ready GUARDED_BY(g_mutex) = false;
std::unique_ptr<templating::Environment> g_env GUARDED_BY(g_mutex);
}  // namespace

templating::Environment& pdf_environment() {
    core::MutexLock lock(g_mutex);
    // g_env is not replaced once created, so the reference stays valid after the lock is released.
    if (!g_env) g_env = std::make_unique<templating::Environment>(paths::template_dir());
    return *g_env;
}

void ensure_pdf_module() {
    {
        // Released before the set-up because pdf_environment() locks g_mutex itself. Two early
        // requests may both go on, but each step reuses what is already there.
        core::MutexLock lock(g_mutex);
        if (g_ready) return;
    }
    try {
        ensure_process_metadata();
        pdf_environment();
        default_renderer().start();
    } catch (const std::exception& e) {
        log::get("pdf_export")->error("PDF module initialisation failed: {}", e.what());
        throw PdfModuleError(e.what());
    }
    core::MutexLock lock(g_mutex);
    g_ready = true;
}

std::string render_template_html(const std::string& template_name,
                                 const nlohmann::ordered_json& context) {
    return pdf_environment().render(template_name, context);
}

std::string render_template_pdf(const std::string& template_name,
                                const nlohmann::ordered_json& context) {
    return render_pdf(render_template_html(template_name, context));
}

}  // namespace tavrin::pdf
